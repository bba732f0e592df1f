// cp -r over the real shell protocol of each release: what the copy asks the shell for along the
// way is freed as it goes, or asked once for each folder, so the list of the command line's
// returned buffers (freed only when the line ends) stays short through a copy of 1,000 files.
#include "ShellProtocolTestSupport.h"

#include <Protocol/ShellParameters.h>

#include "Level2CommandsInternal.h"

namespace {

using shellprotocoltest::ShellProtocolTest;
namespace fs = std::filesystem;

UINTN ReturnedBufferCount() {
  UINTN Count = 0;
  for (LIST_ENTRY *Link = ShellInfoObject.ReturnedBuffers.ForwardLink; Link != &ShellInfoObject.ReturnedBuffers;
       Link = Link->ForwardLink) {
    Count++;
  }
  return Count;
}

TEST_F(ShellProtocolTest, CopyOfAThousandFilesKeepsTheReturnedBuffersShort) {
  constexpr int kFolders = 10;
  constexpr int kFiles = 1000;
  for (int Index = 0; Index < kFiles; Index++) {
    WriteHost("tree/d" + std::to_string(Index % kFolders) + "/f" + std::to_string(Index) + ".txt",
              "file " + std::to_string(Index));
  }
  fs::create_directories(Top / "vol" / "copy");
  EnterFs0();
  // The shell library of the commands bound to this shell, as in a command the shell runs.
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_HANDLE Program = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Program, &gEfiShellProtocolGuid, &ShellProtocolInstance,
                                                   &gEfiShellParametersProtocolGuid, &Parameters, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(ShellLibBind(Program), EFI_SUCCESS);
  UINTN Before = ReturnedBufferCount();
  SHELL_PROMPT_ANSWER *Answer = nullptr;
  EXPECT_EQ(CopyOneItem(u"FS0:\\tree", u"FS0:\\copy\\tree", &Answer, TRUE, u"cp"), SHELL_SUCCESS);
  UINTN Added = ReturnedBufferCount() - Before;
  EXPECT_LE(Added, static_cast<UINTN>(2 * (kFolders + 1))) << "a few for each folder, none for each file";
  if (Answer != nullptr) {
    FreePoolBuffer(Answer);
  }
  ShellLibRelease(Program);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Program, &gEfiShellProtocolGuid, &ShellProtocolInstance,
                                                     &gEfiShellParametersProtocolGuid, &Parameters, nullptr),
            EFI_SUCCESS);
  for (int Index = 0; Index < kFiles; Index += 97) {
    std::string Name = "d" + std::to_string(Index % kFolders) + "/f" + std::to_string(Index) + ".txt";
    EXPECT_EQ(ReadHost("copy/tree/" + Name), "file " + std::to_string(Index)) << Name;
  }
  size_t Copied = 0;
  for (const auto &Entry : fs::recursive_directory_iterator(Top / "vol" / "copy" / "tree")) {
    Copied += Entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(Copied, static_cast<size_t>(kFiles));
}

}  // namespace

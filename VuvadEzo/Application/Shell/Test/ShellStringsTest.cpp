// The shell's own string package: the ids other shells' documents and the shell's code name, and
// the texts exactly. The older release has no script-error and no not-an-application message, so
// its ids from the script-error message on are one lower.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include <string>

#include "Shell.h"

namespace {

// Loads the shell's string package into a small machine and reads every string back by its number,
// which pins both the numbering and the exact wording. The table carries the ids of two releases
// side by side, and QOR_RELEASE_OLDER picks the column. After the table, one id past the end must
// give nothing, and the STR_ names must agree with the same numbers. Narrow does not accept null,
// so the loop asserts each string before converting it.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; Text++) Out += (*Text < 0x80) ? static_cast<char>(*Text) : '?';
  return Out;
}

TEST(ShellStrings, IdsAndTextsOfThePackage) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 32ull << 20;
  Config.Console = testbed::ConsoleKind::Grid;
  ASSERT_TRUE(testbed::test::StartLibraryMachine(
      Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
               UefiHiiServicesLibConstructor}));
  // Needs the HII constructor from the start-up list above, since the package is added and read
  // through the HII services.
  EFI_HII_HANDLE Package = HiiAddPackageList(&gShellFileGuid, gImageHandle, ShellStrings, nullptr);
  ASSERT_NE(Package, nullptr);

  struct Row {
    UINT16 Current;  // id in the current release
    UINT16 Older;    // id in the older release (0: absent)
    const char *Text;
  } const Rows[] = {
      {1, 1, "English"},
      {2, 2, "%E%s\\> %N"},
      {3, 3, "The argument '%B%s%N' is incorrect.\r\n"},
      {4, 4, "%EShell> %N"},
      {5, 5, "%NPress %HESC%N in %d seconds to skip %Estartup.nsh%N or any other key to continue."},
      {6, 6, "%NPress ENTER to continue:%E"},
      {7, 7, "%NPress ENTER to continue or 'Q' break:%E"},
      {8, 8, "%N'%E%s%N' is not recognized as an internal or external command, operable program, or script file.\r\n"},
      {9, 9, "\r\n"},
      {10, 10, "%NCommand Error Status: %r\r\n"},
      {11, 0, "%NScript Error Status: %r (line number %d)\r\n"},
      {12, 11, "%N'%B%s%N' is not a valid mapping.\r\n"},
      {13, 12, "Invalid use of pipe (%B|%N).\r\n"},
      {14, 13, "Unable to redirect file.\r\n"},
      {15, 14, "Redundant redirection specified.\r\n"},
      {16, 15, "UEFI %s Shell v%d.%d\r\n"},
      {17, 16, "%s\r\n"},
      {18, 17, "UEFI v%d.%02d (%s, 0x%08x)\r\n"},
      {19, 18, "No SimpleTextInputEx was found. CTRL-based features are not usable.\r\n"},
      {20, 0, "The image is not an application.\r\n"},
      {21, 19,
       "%NNesting too deep: '%s' would run more than %d levels of scripts, pipes or commands inside one another.\r\n"},
  };
  for (const Row &R : Rows) {
    // The mapping message, for example, is looked up as 12 in the current release and as 11 in the
    // older one. An id of 0 skips the row, because that release has no such message.
    UINT16 Id = QOR_RELEASE_OLDER ? R.Older : R.Current;
    if (Id == 0) continue;
    EFI_STRING Text = HiiGetString(Package, Id, "en-US");
    ASSERT_NE(Text, nullptr) << Id;
    // The text is compared as stored: codes such as %s and %N are still in it, because nothing has
    // formatted it yet.
    EXPECT_EQ(Narrow(Text), R.Text) << "id " << Id;
    FreePoolBuffer(Text);
  }
  // Nothing beyond the table.
  UINT16 Last = QOR_RELEASE_OLDER ? 19 : 21;
  // Asks for id 22 in the current release and 20 in the older one, so a string added without a row
  // in the table fails here.
  EFI_STRING Beyond = HiiGetString(Package, Last + 1, "en-US");
  EXPECT_EQ(Beyond, nullptr);
  if (Beyond != nullptr) FreePoolBuffer(Beyond);

  // The names the code uses.
  EXPECT_EQ(STR_SHELL_PROMPT_DIR, 2);
  EXPECT_EQ(STR_SHELL_COMMAND_ERROR, 10);
  EXPECT_EQ(STR_SHELL_INVALID_MAPPING, QOR_RELEASE_OLDER ? 11 : 12);
  EXPECT_EQ(STR_SHELL_NO_TEXT_IN_EX, QOR_RELEASE_OLDER ? 18 : 19);
#if !QOR_RELEASE_OLDER
  // Only checked for the current release, as the rows for 11 and 20 have no older id.
  EXPECT_EQ(STR_SHELL_SCRIPT_ERROR, 11);
  EXPECT_EQ(STR_SHELL_NOT_APPLICATION, 20);
#endif
  HiiRemovePackageList(Package);
}

}  // namespace

// Reading files line by line for the man-page reader and the script runner: man-file titles and
// sections (ASCII and UCS-2, comments, empty lines, a last line without a line feed, lines cut
// at the 1024-byte buffer) and a script's kept lines with their numbers. The files live on a
// testbed volume; the shell library is bound to a stand-in shell protocol whose file members are
// the file-handle library's.
#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/FileHandleLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Core.h>
#include <TestSupport/PoolGuard.h>
#include <TestSupport/PoolText.h>

#include "ShellManParser.h"
#include "ShellScript.h"

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace shellcore::test {
namespace {

using testbed::test::PoolGuard;
using testbed::test::TakeText;

// Gives files with known bytes to the man-page and script readers and compares what they return.
// SetUp builds a machine whose volume is a host folder and binds the shell library to a protocol
// that forwards to the file-handle library. Open writes a file into that folder and opens it
// through the volume, and the test passes the handle to the reader. For man pages the title call
// comes first, since it reports the encoding that the section call needs. TearDown then expects
// each pool buffer to have been freed.
EFI_FILE_INFO *EFIAPI FakeGetFileInfo(SHELL_FILE_HANDLE Handle) { return FileHandleGetInfo((EFI_FILE_HANDLE)Handle); }
// The cast holds because the handles the tests pass in are the EFI_FILE_PROTOCOL pointers that
// Open returns.
EFI_STATUS EFIAPI FakeReadFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return FileHandleRead((EFI_FILE_HANDLE)Handle, Size, Buffer);
}
EFI_STATUS EFIAPI FakeCloseFile(SHELL_FILE_HANDLE Handle) { return FileHandleClose((EFI_FILE_HANDLE)Handle); }
EFI_STATUS EFIAPI FakeGetPosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  return FileHandleGetPosition((EFI_FILE_HANDLE)Handle, Position);
}
EFI_STATUS EFIAPI FakeSetPosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  return FileHandleSetPosition((EFI_FILE_HANDLE)Handle, Position);
}

class LineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the folders of different tests apart, and removing the folder first
    // keeps files of an earlier run off the volume.
    Folder = testing::TempDir() + "linefile-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.FileSystems.push_back({Folder});
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    // The constructors set gBS and gRT, so they have to run before the protocol calls below.
    ASSERT_EQ(UefiBootServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()),
              EFI_SUCCESS);
    // The other members stay null from the initializer. A reader that starts to use another shell
    // call needs a forwarding function here, or it would call through a null pointer.
    Shell.GetFileInfo = FakeGetFileInfo;
    Shell.ReadFile = FakeReadFile;
    Shell.CloseFile = FakeCloseFile;
    Shell.GetFilePosition = FakeGetPosition;
    Shell.SetFilePosition = FakeSetPosition;
    EFI_HANDLE Handle = nullptr;
    // The null Handle makes this call create a new handle; the next call adds the second protocol
    // to the same one, which ShellLibBind then receives.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Shell), EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Parameters),
              EFI_SUCCESS);
    ASSERT_EQ(ShellLibBind(Handle), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, nullptr, (VOID **)&Volume), EFI_SUCCESS);
    // Installed last, so that the check in TearDown is about the test's own buffers and not those
    // of the set-up.
    PoolGuard::Install(gBS);
  }
  void TearDown() override {
    EXPECT_TRUE(PoolGuard::Live().empty()) << PoolGuard::Live().size() << " pool buffers were not freed";
  }

  // A file on the volume with exactly these bytes, opened for reading.
  EFI_FILE_PROTOCOL *Open(const std::string &Name, const std::string &Bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the volume opens the file. Binary mode keeps line ends and zero bytes as given.
    std::ofstream(Folder + "/" + Name, std::ios::binary) << Bytes;
    EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
    EXPECT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);
    std::u16string Wide(Name.begin(), Name.end());
    EXPECT_EQ(Root->Open(Root, &File, Wide.data(), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    // The file stays open after its root is closed; the caller has to close the returned handle.
    Root->Close(Root);
    return File;
  }

  // Writes the little-endian byte order mark, then each character as its byte and a zero: "ab"
  // becomes FF FE 61 00 62 00. This is right for ASCII text only.
  static std::string Ucs2(const std::string &Text) {
    std::string Out = "\xFF\xFE";
    for (char C : Text) {
      Out += C;
      Out += '\0';
    }
    return Out;
  }

  std::string Folder;
  // Installing a protocol stores a pointer to it, so both structures are members that last as long
  // as the test.
  EFI_SHELL_PROTOCOL Shell = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
};

// The second title has a NAME section too, and its text must not show up in the help for foo.
// Comment lines are dropped inside a section as well, while the empty line is kept. The blanks and
// the tab around the first .TH must not hide it.
constexpr const char *kPage =
    "# comment\r\n"
    "text before the title\r\n"
    "  .TH\tFOO  0 \"Foo\"\r\n"
    ".SH NAME\r\n"
    "foo - does foo\r\n"
    "\r\n"
    "# a comment inside\r\n"
    "more name\r\n"
    ".SH   SYNOPSIS\r\n"
    "foo [x]\r\n"
    ".TH bar 0 \"Bar\"\r\n"
    ".SH NAME\r\n"
    "bar's page\r\n";

TEST_F(LineFileTest, ManFileTitlesAndSections) {
  struct Case {
    const char *Command;
    // Null asks for the text of all sections up to the next title.
    const CHAR16 *Sections;
    // SectionStatus and Help are compared only when the title was found, so their values in the
    // "bar" row have no effect.
    EFI_STATUS TitleStatus, SectionStatus;
    const char16_t *Help;
  };
  const std::vector<Case> Cases = {
      {"foo", u"NAME", EFI_SUCCESS, EFI_SUCCESS, u"foo - does foo\r\n\r\nmore name\r\n"},
      {"fs0:\\FOO", u"SYNOPSIS", EFI_SUCCESS, EFI_SUCCESS, u"foo [x]\r\n"},
      {"foo", nullptr, EFI_SUCCESS, EFI_SUCCESS, u"foo - does foo\r\n\r\nmore name\r\nfoo [x]\r\n"},
      {"foo", u"EXAMPLES", EFI_SUCCESS, EFI_NOT_FOUND, u"<null>"},
      {"bar", u"NAME", EFI_NOT_FOUND, EFI_SUCCESS, u"<null>"},  // the first title decides
  };
  for (bool Wide : {false, true}) {
    for (const Case &C : Cases) {
      // The file is written and opened anew for each case, so that every title search starts at
      // its first byte.
      EFI_FILE_PROTOCOL *File = Open("foo.man", Wide ? Ucs2(kPage) : std::string(kPage));
      std::u16string Command(C.Command, C.Command + strlen(C.Command));
      // Starts as the opposite of the expected answer, so the check below fails unless the call
      // sets it, even when no title matches.
      BOOLEAN Ascii = Wide;
      EXPECT_EQ(ShellManFileTitle(File, Command.c_str(), &Ascii), C.TitleStatus) << C.Command;
      EXPECT_EQ(Ascii, !Wide);
      if (C.TitleStatus == EFI_SUCCESS) {
        CHAR16 *Help = nullptr;
        UINTN Size = 0;
        EXPECT_EQ(ShellManFileSections(File, C.Sections, &Help, &Size, Ascii), C.SectionStatus) << C.Command;
        // Nothing else here frees Help, so it has to go through TakeText before TearDown counts
        // the live buffers. "<null>" stands for a pointer that was never set.
        EXPECT_EQ(TakeText(Help), C.Help) << C.Command << (Wide ? " (UCS-2)" : " (ASCII)");
      }
      File->Close(File);
    }
  }
}

TEST_F(LineFileTest, ManFileEdges) {
  // A last line without a line feed is used; a line longer than the buffer is cut.
  std::string Long(700, 'L');
  EFI_FILE_PROTOCOL *File = Open("edge.man", Ucs2(".TH edge 0\n.SH NAME\n" + Long + "\nlast"));
  BOOLEAN Ascii = FALSE;
  ASSERT_EQ(ShellManFileTitle(File, u"edge", &Ascii), EFI_SUCCESS);
  CHAR16 *Help = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(ShellManFileSections(File, u"NAME", &Help, &Size, Ascii), EFI_SUCCESS);
  // 1024 bytes hold 512 characters, one of them the terminator, so 511 of the 700 remain. The
  // other 189 are dropped and do not come back as a line of their own. The output ends its lines
  // with CR LF although the file has bare line feeds.
  std::u16string Cut(SHELL_MAN_LINE_BUFFER_SIZE / sizeof(CHAR16) - 1, u'L');
  EXPECT_EQ(TakeText(Help), Cut + u"\r\nlast\r\n");
  File->Close(File);

  File = Open("none.man", "no title at all\n.SH NAME\nx\n");
  EXPECT_EQ(ShellManFileTitle(File, u"none", &Ascii), EFI_NOT_FOUND);
  File->Close(File);

  EXPECT_EQ(ShellManFileTitle(nullptr, u"x", &Ascii), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManFileSections(nullptr, nullptr, &Help, &Size, TRUE), EFI_INVALID_PARAMETER);
}

TEST_F(LineFileTest, ScriptLinesKeepTheirNumbers) {
  using Line = std::pair<UINTN, std::u16string>;
  struct Case {
    std::string Bytes;
    std::vector<Line> Expected;
  };
  const std::string Text = "# comment\r\n\r\necho a\r\n  # indented\r\n#\r\nlast";
  const std::vector<Line> Lines = {{3, u"echo a"}, {4, u"  # indented"}, {6, u"last"}};
  const std::vector<Case> Cases = {
      {Text, Lines},
      {Ucs2(Text), Lines},
      {"one\ntwo\n", {{1, u"one"}, {2, u"two"}}},
      {"", {}},
  };
  for (const Case &C : Cases) {
    EFI_FILE_PROTOCOL *File = Open("t.nsh", C.Bytes);
    SCRIPT_RECORD *Script = ShellScriptNewRecord(u"t.nsh", nullptr, 0);
    ASSERT_NE(Script, nullptr);
    EXPECT_EQ(ShellScriptReadLines(File, Script), EFI_SUCCESS);
    std::vector<Line> Got;
    for (LIST_LINK *Link = GetFirstNode(&Script->Lines); !IsHeadNode(&Script->Lines, Link);
         Link = GetNextNode(&Script->Lines, Link)) {
      SCRIPT_LINE *Kept = SCRIPT_LINE_FROM_LINK(Link);
      // Copies the text into a string of its own, because the script's lines go away with
      // ShellCommandFreeScript below, before the next case runs.
      Got.emplace_back(Kept->LineNumber, Kept->CommandLine);
    }
    EXPECT_EQ(Got, C.Expected) << testing::PrintToString(C.Bytes);
    ShellCommandFreeScript(Script);
    File->Close(File);
  }
}

}  // namespace
}  // namespace shellcore::test

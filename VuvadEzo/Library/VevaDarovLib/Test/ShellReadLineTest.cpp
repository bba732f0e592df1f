// Reading text files line by line through the bound shell: the encoding from the byte-order mark,
// line ends, the last line without a line feed, and small buffers with and without truncation.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Testbed/Core.h>

namespace shelllib::test {
namespace {

class ShellReadLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
  }
  SHELL_FILE_HANDLE OpenBytes(std::vector<uint8_t> Bytes) {
    MemoryFile File;
    File.Data = std::move(Bytes);
    return (SHELL_FILE_HANDLE)Shell.AddOpen(std::move(File));
  }
  // Every line ShellFileHandleReadLineAlloc gives until it returns NULL.
  std::vector<std::string> AllLines(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
    std::vector<std::string> Lines;
    for (int Guard = 0; Guard < 100; Guard++) {
      CHAR16 *Line = ShellFileHandleReadLineAlloc(Handle, Ascii);
      if (Line == nullptr) break;
      Lines.push_back(testbed::Utf8FromUcs2(Line));
      gBS->FreePool(Line);
    }
    return Lines;
  }

  FakeShell Shell;
};

struct LinesCase {
  const char *What;
  std::string Text;
  bool Ucs2, Mark;
  std::vector<std::string> Lines;
  bool Ascii;  // what the reader decided
};

const LinesCase kLinesCases[] = {
    {"ASCII lines", "one\ntwo\n", false, false, {"one", "two"}, true},
    {"UCS-2 with its mark", "one\ntwo\n", true, true, {"one", "two"}, false},
    {"CR CR LF", "abc\r\r\nd\n", false, false, {"abc", "d"}, true},
    {"last line without LF", "first\nlast", false, false, {"first", "last"}, true},
    {"UCS-2 last line without LF", "first\nlast", true, true, {"first", "last"}, false},
    {"blank lines stay", "a\n\nb\n", false, false, {"a", "", "b"}, true},
    {"empty file", "", false, false, {}, true},
    {"only the mark", "", true, true, {}, false},
    {"CR at the end of the file", "x\r", false, false, {"x"}, true},
};

TEST_F(ShellReadLineTest, LinesOfAFile) {
  for (const LinesCase &Case : kLinesCases) {
    SCOPED_TRACE(Case.What);
    BOOLEAN Ascii = !Case.Ascii;
    SHELL_FILE_HANDLE Handle = OpenBytes(FileBytes(Case.Text, Case.Ucs2, Case.Mark));
    EXPECT_EQ(AllLines(Handle, &Ascii), Case.Lines);
    EXPECT_EQ(Ascii, Case.Ascii);
  }
}

TEST_F(ShellReadLineTest, SmallBuffers) {
  // Without Truncate the line can be read again with the size asked for.
  SHELL_FILE_HANDLE Handle = OpenBytes(FileBytes("abcdef\nz\n", false, false));
  BOOLEAN Ascii = FALSE;
  CHAR16 Buffer[16];
  UINTN Size = 4 * sizeof(CHAR16);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 7 * sizeof(CHAR16));
  EXPECT_EQ(testbed::Utf8FromUcs2(Buffer), "abc");
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(testbed::Utf8FromUcs2(Buffer), "abcdef");

  // With Truncate the rest of the line is gone and the next call reads the next line.
  Handle = OpenBytes(FileBytes("abcdef\nz\n", false, false));
  Size = 4 * sizeof(CHAR16);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, TRUE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(testbed::Utf8FromUcs2(Buffer), "abc");
  Size = sizeof(Buffer);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, TRUE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(testbed::Utf8FromUcs2(Buffer), "z");
  Size = sizeof(Buffer);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, TRUE, &Ascii), EFI_END_OF_FILE);
  EXPECT_EQ(testbed::Utf8FromUcs2(Buffer), "");
}

TEST_F(ShellReadLineTest, Refusals) {
  SHELL_FILE_HANDLE Handle = OpenBytes(FileBytes("a\n", false, false));
  BOOLEAN Ascii = FALSE;
  CHAR16 Buffer[4];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(ShellFileHandleReadLine(nullptr, Buffer, &Size, FALSE, &Ascii), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, nullptr, FALSE, &Ascii), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, nullptr, &Size, FALSE, &Ascii), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileHandleReadLineAlloc(nullptr, &Ascii), nullptr);
}

}  // namespace
}  // namespace shelllib::test

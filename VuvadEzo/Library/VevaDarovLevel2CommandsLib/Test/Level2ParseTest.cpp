// parse over standard-format files: the block and row selection, columns, quotes and escapes,
// the column-index message, and (older release) the plain UCS-2 line reader of standard input.
#include "Level2CommandTestSupport.h"
#include "ParseCommand.h"

namespace level2::test {
namespace {

// Two ls blocks: the first with one VolumeInfo and three FileInfo rows of 11 columns.
const char kListing[] =
    "ShellCommand,\"ls\"\r\n"
    "VolumeInfo,\"DATA\",\"1048576\",\"FALSE\",\"512\",\"4096\"\r\n"
    "FileInfo,\"FS0:\\a.txt\",\"10\",\"16\",\"a\",\"01:02:03\",\"01.02.2024\",\"01:02:03\",\"01.02.2024\","
    "\"01:02:03\",\"01.02.2024\"\r\n"
    "FileInfo,\"FS0:\\b ^\"q^\".txt\",\"20\",\"24\",\"a\",\"01:02:03\",\"01.02.2024\",\"01:02:03\",\"01.02.2024\","
    "\"01:02:03\",\"01.02.2024\"\r\n"
    "FileInfo,\"FS0:\\c^x^^%H%N.txt\",\"30\",\"32\",\"a\",\"01:02:03\",\"01.02.2024\",\"01:02:03\",\"01.02.2024\","
    "\"01:02:03\",\"01.02.2024\"\r\n"
    "ShellCommand,\"ls\"\r\n"
    "VolumeInfo,\"OTHER\",\"2048\",\"TRUE\",\"512\",\"1024\"\r\n";

// The tests of this fixture start with the same rows stored under two names, so that one table of
// expectations can run over both files, and with a directory entry for the case where the name
// opens but is no file.
class Level2ParseTest : public Level2CommandTest {
 protected:
  void SetUp() override {
    Level2CommandTest::SetUp();
    AddFile(u"list.txt", kListing);
    AddFile(u"wide.txt", kListing, true);
    shelllib::test::MemoryFile Directory;
    // This flag sets the entry apart from a missing name: parse answers "is not a file" for it
    // instead of "Cannot open file".
    Directory.Directory = true;
    Shell.Files[u"dir"] = Directory;
  }
};

TEST_F(Level2ParseTest, ValuesOfRowsAndBlocks) {
  // The largest UINTN stands for all matching rows. A smaller TableInstance picks a single row,
  // counted from 1: instance 3 of FileInfo with column 3 gives just "30".
  constexpr UINTN kAll = static_cast<UINTN>(-1);
  struct Case {
    const char *What;
    const char16_t *Table;
    // All three count from 1. Column 1 is the row's type, TableInstance counts the rows of that
    // type inside the block, and CommandInstance counts the ShellCommand lines. CommandInstance 0
    // means the rows ahead of the first ShellCommand line, of which this listing has none.
    UINTN Column, TableInstance, CommandInstance;
    SHELL_STATUS Expected;
    // A column that is one too high is reported once for each matching row, so column 12 of the
    // three 11-column rows gives three messages and an error. Column 20 prints nothing and
    // succeeds.
    std::string Output;
  } const kCases[] = {
      {"volume label without quotes", u"VolumeInfo", 2, kAll, 1, SHELL_SUCCESS, "DATA\r\n"},
      {"every full name, escapes undone", u"FileInfo", 2, kAll, 1, SHELL_SUCCESS,
       "FS0:\\a.txt\r\nFS0:\\b \"q\".txt\r\nFS0:\\c^x^%H%N.txt\r\n"},
      {"the third file's size", u"FileInfo", 3, 3, 1, SHELL_SUCCESS, "30\r\n"},
      {"column 1 is the type", u"FileInfo", 1, kAll, 1, SHELL_SUCCESS, "FileInfo\r\nFileInfo\r\nFileInfo\r\n"},
      {"last column", u"FileInfo", 11, 1, 1, SHELL_SUCCESS, "01.02.2024\r\n"},
      {"one past the last column", u"FileInfo", 12, kAll, 1, SHELL_INVALID_PARAMETER,
       "parse: Missing argument for flag - 'Column Index'\r\n"
       "parse: Missing argument for flag - 'Column Index'\r\n"
       "parse: Missing argument for flag - 'Column Index'\r\n"},
      {"far past the last column", u"FileInfo", 20, kAll, 1, SHELL_SUCCESS, ""},
      {"column 0 selects nothing", u"FileInfo", 0, kAll, 1, SHELL_SUCCESS, ""},
      {"second block only", u"VolumeInfo", 2, kAll, 2, SHELL_SUCCESS, "OTHER\r\n"},
      {"no third block", u"VolumeInfo", 2, kAll, 3, SHELL_SUCCESS, ""},
      {"no such instance", u"FileInfo", 2, 4, 1, SHELL_SUCCESS, ""},
      {"no such table", u"Nothing", 2, kAll, 1, SHELL_SUCCESS, ""},
      {"block 0 stops at the first block's start", u"VolumeInfo", 3, kAll, 0, SHELL_SUCCESS, ""},
  };
  for (const char16_t *File : {u"list.txt", u"wide.txt"}) {
    for (const Case &C : kCases) {
      // Drops what was printed before this case, so that the comparison below sees the output of
      // this one call.
      TakeOutput();
      EXPECT_EQ(ParseStandardFormat(reinterpret_cast<const CHAR16 *>(File), reinterpret_cast<const CHAR16 *>(C.Table),
                                    C.Column, C.TableInstance, C.CommandInstance, FALSE),
                C.Expected)
          << C.What;
      EXPECT_EQ(TakeOutput(), C.Output) << C.What << " in "
                                        << testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(File));
    }
  }
}

TEST_F(Level2ParseTest, RowsWithoutBlock) {
  // No ShellCommand line here, so these rows belong to block 0. The row after the empty line holds
  // "X", which must not show up in the output.
  AddFile(u"rows.txt", "VolumeInfo,\"DATA\",\"1048576\"\r\nVolumeInfo,\"MORE\",\"2\"\r\n\r\nVolumeInfo,\"X\"\r\n");
  EXPECT_EQ(ParseStandardFormat(u"rows.txt", u"VolumeInfo", 2, static_cast<UINTN>(-1), 0, FALSE), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), "DATA\r\nMORE\r\n");  // an empty line ends the rows
  // Asking for block 1 of the same file finds no ShellCommand line to start at. That counts as
  // success with no output, not as an error.
  EXPECT_EQ(ParseStandardFormat(u"rows.txt", u"VolumeInfo", 2, static_cast<UINTN>(-1), 1, FALSE), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), "");
}

TEST_F(Level2ParseTest, FilesThatCannotBeParsed) {
  // A missing file and a directory give the same status, so the message is what tells the two
  // failures apart.
  EXPECT_EQ(ParseStandardFormat(u"nosuch.txt", u"FileInfo", 2, static_cast<UINTN>(-1), 1, FALSE), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), "parse: Cannot open file - 'nosuch.txt'\r\n");
  EXPECT_EQ(ParseStandardFormat(u"dir", u"FileInfo", 2, static_cast<UINTN>(-1), 1, FALSE), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), "parse: 'dir' is not a file.\r\n");
}

// Works on the text of one row, without the fixture's files. A column begins at a comma followed
// by a quote, which is why "a,b" stays one value.
TEST(Level2ParseText, Columns) {
  struct Case {
    const char16_t *Row;
    UINTN Column;
    // For a row of three columns, 4 is Missing while 5 and 0 are None. That is the difference seen
    // above between column 12, which prints a message, and column 20, which prints nothing.
    PARSE_COLUMN_RESULT Expected;
    // The value is nullptr where no column is found, and the pointer that comes back is then not
    // looked at.
    const char16_t *Value;
  } const kCases[] = {
      {u"T,\"a\",\"b\"", 1, ParseColumnFound, u"T"},
      {u"T,\"a\",\"b\"", 2, ParseColumnFound, u"a"},
      {u"T,\"a\",\"b\"", 3, ParseColumnFound, u"b"},
      {u"T,\"a\",\"b\"", 4, ParseColumnMissing, nullptr},
      {u"T,\"a\",\"b\"", 5, ParseColumnNone, nullptr},
      {u"T,\"a\",\"b\"", 0, ParseColumnNone, nullptr},
      {u"T,\"a,b\",\"c\"", 2, ParseColumnFound, u"a,b"},  // a comma without a quote separates nothing
      {u"T,\"  x\"", 2, ParseColumnFound, u"  x"},        // blanks inside the quotes stay
      {u"T,\"\"", 2, ParseColumnFound, u""},
      {u"T,\"", 2, ParseColumnFound, u""},
      {u"", 1, ParseColumnFound, u""},
  };
  for (const Case &C : kCases) {
    // ParseRowColumn takes writable text, so each case works on its own copy of the literal. The
    // copy has to live until Value has been compared.
    std::u16string Row = C.Row;
    CHAR16 *Value = nullptr;
    EXPECT_EQ(ParseRowColumn(reinterpret_cast<CHAR16 *>(Row.data()), C.Column, &Value), C.Expected)
        << testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(C.Row)) << " column " << C.Column;
    if (C.Value != nullptr) {
      // Has to end the test here, because building a string from a null pointer below is
      // undefined.
      ASSERT_NE(Value, nullptr);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Value)), C.Value);
    }
  }
}

// '^' is dropped just before a quote or another '^', and the character after it is then taken as
// it is. Traced on ^^^": the first pair gives ^, the next pair gives ", so the result is ^".
// Before another character, or at the end of the text, '^' stays.
TEST_F(Level2ParseTest, Unescaping) {
  struct Case {
    const char16_t *Text, *Expected;
  } const kCases[] = {
      {u"a^\"b", u"a\"b"}, {u"a^^b", u"a^b"}, {u"a^xb", u"a^xb"}, {u"^", u"^"}, {u"a^", u"a^"}, {u"^^^\"", u"^\""},
  };
  for (const Case &C : kCases) {
    CHAR16 *Plain = UnescapeValue(reinterpret_cast<const CHAR16 *>(C.Text));
    ASSERT_NE(Plain, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Plain)), C.Expected);
    // The unescaped text is a pool buffer that belongs to the caller, unlike the value from
    // ParseRowColumn, which is not freed.
    gBS->FreePool(Plain);
  }
  EXPECT_EQ(UnescapeValue(nullptr), nullptr);
}

#if QOR_RELEASE_OLDER
TEST_F(Level2ParseTest, OlderStandardInputReader) {
  shelllib::test::MemoryFile File;
  // As a pipe's memory file holds it: with the byte-order mark, which is passed over.
  File.Data = shelllib::test::FileBytes("one\r\ntwo\n\nlast", true, true);
  SHELL_FILE_HANDLE Handle = reinterpret_cast<SHELL_FILE_HANDLE>(Shell.AddOpen(File));
  std::vector<std::string> Lines;
  // The reader returns an empty line at the end of the data as well as for a blank line, so the
  // loop has no sure end of its own. The limit of 10 leaves room for the five expected lines and
  // stops a reader that makes no progress.
  for (int Guard = 0; Guard < 10; Guard++) {
    CHAR16 *Line = ReadUcs2LineAlloc(Handle);
    ASSERT_NE(Line, nullptr);
    Lines.push_back(testbed::Utf8FromUcs2(Line));
    bool End = *Line == 0 && Lines.size() > 3;
    gBS->FreePool(Line);
    if (End) break;
  }
  // Both "\r\n" and "\n" end a line and neither is kept. The last line needs no line end to be
  // returned.
  EXPECT_EQ(Lines, (std::vector<std::string>{"one", "two", "", "last", ""}));

  // A small buffer: the size needed comes back and the position stays at the line's start.
  File.Data = shelllib::test::FileBytes("abcdef\n", true, false);
  Handle = reinterpret_cast<SHELL_FILE_HANDLE>(Shell.AddOpen(File));
  // Filled with 'x' so that the zero found in the last element below must have been written by the
  // reader.
  CHAR16 Small[3] = {u'x', u'x', u'x'};
  // Sizes are in bytes and include the terminator: 6 go in for three characters, and 14 come back
  // for "abcdef" plus its zero.
  UINTN Size = sizeof(Small);
  EXPECT_EQ(ReadUcs2Line(Handle, Small, &Size, FALSE), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 7 * sizeof(CHAR16));
  EXPECT_EQ(Small[2], 0);  // stored characters stay inside the buffer, terminated
  // Exactly the size reported above. Reading the whole line from the same handle works only
  // because the failed call went back to the line's start.
  CHAR16 Enough[7];
  Size = sizeof(Enough);
  EXPECT_EQ(ReadUcs2Line(Handle, Enough, &Size, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Enough)), u"abcdef");
  // A null handle and a null size are each refused with a status.
  EXPECT_EQ(ReadUcs2Line(nullptr, Enough, &Size, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadUcs2Line(Handle, Enough, nullptr, FALSE), EFI_INVALID_PARAMETER);
}
#endif

}  // namespace
}  // namespace level2::test

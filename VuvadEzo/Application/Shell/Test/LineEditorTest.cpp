// The standard-input line editor over the grid console with key scripts: editing keys in insert
// and overwrite mode, lines that wrap at the screen edge, the history with Up, Down and F7, TAB
// completion, the page keys and Ctrl-C.
#include "ConsoleTestSupport.h"

namespace shellcore::test {
namespace {

// Feeds scripted keys to the line reader and checks the returned text, the rows on the screen and
// the history. Many tests go through Prompted, which queues the keys, prints the prompt and reads;
// others call StdInFile.Read themselves to choose the buffer size or the cursor position. The
// history list and the insert flag live in the global ShellInfoObject and outlast a read, so the
// tests that loop over cases with history keys empty the list first.
class LineEditorTest : public ConsoleTest {
 protected:
  // Prints a prompt, then reads one line.
  static std::u16string Prompted(const std::string &Script, EFI_STATUS *Status = nullptr) {
    // The keys are queued before the read starts, so a script has to include the key that ends the
    // line: {ENTER}, or {F7} in the history listing.
    Keys(Script);
    EXPECT_EQ(Out(u"> "), EFI_SUCCESS);
    return ReadLine(Status);
  }
  // Fills the history through actual reads; the last element becomes the newest line, which the
  // first {UP} recalls.
  static void Enter(const std::vector<std::string> &Lines) {
    for (const std::string &Line : Lines) {
      Prompted(Line + "{ENTER}");
    }
  }
};

// In the second case the cursor stands at 3 after "abc", two {LEFT} take it to 1, and X goes in
// between a and b. Keys with nothing to act on, such as {BS} at the start or {DEL} at the end,
// must leave both text and screen alone.
TEST_F(LineEditorTest, EditingKeys) {
  struct Case {
    const char *Keys;
    const char16_t *Line;
    const char *Screen;  // the prompt's row afterwards
  } const Cases[] = {
      {"abc{ENTER}", u"abc", "> abc"},
      {"abc{LEFT}{LEFT}X{ENTER}", u"aXbc", "> aXbc"},
      {"abc{HOME}X{END}Y{ENTER}", u"XabcY", "> XabcY"},
      {"abc{BS}{ENTER}", u"ab", "> ab"},
      {"abc{LEFT}{BS}{ENTER}", u"ac", "> ac"},
      {"abc{HOME}{DEL}{ENTER}", u"bc", "> bc"},
      {"abc{DEL}{ENTER}", u"abc", "> abc"},
      {"{BS}{LEFT}{HOME}a{ENTER}", u"a", "> a"},
      {"abc{RIGHT}{LEFT}{RIGHT}d{ENTER}", u"abcd", "> abcd"},
      {"abcdef{ESC}x{ENTER}", u"x", "> x"},
      {"ab{CTRL-C}c{TAB}{ENTER}", u"abc", "> abc"},
      {"{F1}{UP}{DOWN}q{ENTER}", u"q", "> q"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    // Without this, {UP} in the last case would recall a line from an earlier one. Clearing the
    // screen puts the prompt back on row 0, where Row(0) looks for it.
    ShellBufferListFree(&ShellInfoObject.History);
    gST->ConOut->ClearScreen(gST->ConOut);
    EFI_STATUS Status = EFI_NOT_STARTED;
    EXPECT_EQ(Prompted(C.Keys, &Status), C.Line);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Row(0), C.Screen);
    EXPECT_EQ(testbed::ConsoleScreen()->CursorRow(), 1u) << "Enter ends the line";
  }
}

// The three reads depend on their order. {INS} turns overwriting on, X and Y replace b and c, and
// Z is appended; the second read still overwrites, so Q replaces a; the third toggles back and
// inserts.
TEST_F(LineEditorTest, OverwriteModeReplacesAndStaysForTheNextRead) {
  EXPECT_EQ(Prompted("abc{INS}{LEFT}{LEFT}XYZ{ENTER}"), u"aXYZ");
  EXPECT_FALSE(ShellInfoObject.EditInsert);
  EXPECT_EQ(Prompted("abc{HOME}Q{ENTER}"), u"Qbc");
  EXPECT_EQ(Prompted("abc{HOME}{INS}Q{ENTER}"), u"Qabc");
  EXPECT_TRUE(ShellInfoObject.EditInsert);
}

TEST_F(LineEditorTest, SmallBuffersAndAFullLine) {
  CHAR16 Buffer[8];
  UINTN Size = 2;
  // Two bytes hold just the terminator, so the read is refused and Size comes back as the least it
  // accepts: 4 bytes, one character and the terminator.
  EXPECT_EQ(StdInFile.Read(&StdInFile, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);

  // A buffer of 4 characters holds a line of 3; further keys are refused in either mode.
  Keys("abcde{HOME}{INS}XYZW{ENTER}");
  // Sizes are in bytes: 8 gives 4 characters. "abc" fits and d and e are refused; after
  // {HOME}{INS}, XYZ overwrites abc and W is refused at the end. Size returns as 6, without the
  // terminator.
  Size = 8;
  ASSERT_EQ(StdInFile.Read(&StdInFile, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer, Size / 2), u"XYZ");
}

TEST_F(LineEditorTest, LinesWrapAtTheScreenEdge) {
  // The typed text continues on the next row; Left from column 0 goes to the end of the row above.
  gST->ConOut->SetCursorPosition(gST->ConOut, 75, 3);
  CHAR16 Buffer[64];
  UINTN Size = sizeof(Buffer);
  // From column 75, "abcde" fills the row and "fghij" starts the next. Five {LEFT} reach column 0
  // and the sixth lands on e in column 79, so X goes in before e and pushes it down a row.
  Keys("abcdefghij{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}X{END}Y{ENTER}");
  ASSERT_EQ(StdInFile.Read(&StdInFile, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer, Size / 2), u"abcdXefghijY");
  EXPECT_EQ(Row(3).substr(75), "abcdX");
  EXPECT_EQ(Row(4), "efghijY");
  EXPECT_EQ(testbed::ConsoleScreen()->CursorRow(), 5u);
}

TEST_F(LineEditorTest, TypingAtTheBottomRowScrollsTheScreen) {
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, 24);
  ASSERT_EQ(Out(u"> "), EFI_SUCCESS);
  // With the 2-column prompt, 85 characters pass the 80-column edge and scroll the screen once, so
  // {HOME} must find the start one row higher. Adding S gives 88 columns, 80 + 8, and Enter
  // scrolls again, leaving rows 22 and 23.
  std::string Long(85, 'x');
  Keys(Long + "{HOME}S{ENTER}");
  EXPECT_EQ(ReadLine(), u"S" + std::u16string(85, u'x'));
  EXPECT_EQ(Row(22), "> S" + std::string(77, 'x'));
  EXPECT_EQ(Row(23), std::string(8, 'x'));
}

// {UP} stops at the oldest line and {DOWN} at the newest. From a fresh prompt {DOWN} begins at the
// oldest, so a single {DOWN} gives "one".
TEST_F(LineEditorTest, HistoryUpAndDown) {
  struct Case {
    const char *Keys;
    const char16_t *Line;
  } const Cases[] = {
      {"{UP}", u"three"},       {"{UP}{UP}", u"two"},          {"{UP}{UP}{UP}{UP}", u"one"},
      {"{DOWN}", u"one"},       {"{DOWN}{DOWN}{DOWN}{DOWN}", u"three"},
      {"{UP}{UP}{DOWN}", u"three"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    // Lines left by the previous case would lie beyond "one", and a fourth {UP} would reach them.
    ShellBufferListFree(&ShellInfoObject.History);
    Enter({"one", "two", "three"});
    EXPECT_EQ(Prompted(std::string(C.Keys) + "{ENTER}"), C.Line);
  }
  ShellBufferListFree(&ShellInfoObject.History);
  EXPECT_EQ(Prompted("{UP}{DOWN}{ENTER}"), u"") << "an empty history shows nothing";
  EXPECT_TRUE(History().empty()) << "an empty line is never recorded";
}

TEST_F(LineEditorTest, ARecalledShorterLineWipesTheLongerOne) {
  Enter({"a much longer line", "short"});
  gST->ConOut->ClearScreen(gST->ConOut);
  // The recall goes short, long, short: 13 cells of the 18-character line must be blanked again.
  EXPECT_EQ(Prompted("{UP}{UP}{DOWN}{ENTER}"), u"short");
  EXPECT_EQ(Row(0), "> short");
}

TEST_F(LineEditorTest, HistoryKeepsTheLastLinesInOrder) {
  for (int Index = 1; Index <= 33; Index++) {
    std::u16string Line = u"line 00";
    Line[5] += Index / 10;
    Line[6] += Index % 10;
    ShellHistoryAdd(Line.c_str());
  }
  std::vector<std::u16string> Lines = History();
#if QOR_RELEASE_OLDER
  ASSERT_EQ(Lines.size(), 33u) << "the older release keeps every line";
  EXPECT_EQ(Lines.front(), u"line 01");
#else
  ASSERT_EQ(Lines.size(), 32u);
  EXPECT_EQ(Lines.front(), u"line 02");
#endif
  EXPECT_EQ(Lines.back(), u"line 33");
  ShellHistoryAdd(u"line 33");
  EXPECT_EQ(History().back(), u"line 33") << "duplicates stay";
}

TEST_F(LineEditorTest, F7ListsTheHistoryAndReturnsAnEmptyLine) {
  Enter({"first", "second"});
  gST->ConOut->ClearScreen(gST->ConOut);
  EFI_STATUS Status = EFI_NOT_STARTED;
  // {F7} ends the read by itself, so the script has no {ENTER}. The typed "par" is dropped and not
  // recorded, which keeps the history at two lines.
  EXPECT_EQ(Prompted("par{F7}", &Status), u"");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Row(1), " 1. first");
  EXPECT_EQ(Row(2), " 2. second");
  EXPECT_EQ(History().size(), 2u);
}

TEST_F(LineEditorTest, ALongF7ListPausesAtEveryScreen) {
  for (int Index = 1; Index <= 30; Index++) ShellHistoryAdd(u"entry");
  EXPECT_EQ(Prompted("{F7}{ENTER}"), u"");
  EXPECT_FALSE(testbed::KeysPending()) << "Enter answered the pause";
  // 24 rows fit below the prompt's line; the question comes before the 25th entry.
  std::u16string Rows(Logger()->Buffer, Logger()->BufferSize / sizeof(CHAR16));
  // The log buffer is searched instead of the screen, because 30 entries do not fit on 25 rows.
  EXPECT_NE(Rows.find(u"24. entry"), std::u16string::npos);
  size_t Question = Rows.find(u"Press ENTER to continue:");
  ASSERT_NE(Question, std::u16string::npos);
  EXPECT_LT(Rows.find(u"24. entry"), Question);
  EXPECT_GT(Rows.find(u"25. entry"), Question);
  EXPECT_NE(Rows.find(u"30. entry"), std::u16string::npos);
}

TEST_F(LineEditorTest, TabCompletionCyclesThroughTheMatches) {
  // The flag marks directories: after cd only "efi" is offered, and "." and ".." are skipped. A
  // name with a blank is quoted without its path. Another typed key ends the cycle, so the next
  // {TAB} searches for the new word, and it takes the whole word even when the cursor stands
  // inside it.
  FakeShell::Files() = {{u"efi", true}, {u"eftest.nsh"}, {u"ef space.txt"}, {u".", true}, {u"..", true}, {u"other"}};
  struct Case {
    const char *Keys;
    const char16_t *Line;
    const char16_t *Pattern;
  } const Cases[] = {
      {"ls fs0:\\ef{TAB}", u"ls fs0:\\efi", u"fs0:\\ef*"},
      {"ls fs0:\\ef{TAB}{TAB}", u"ls fs0:\\eftest.nsh", u"fs0:\\ef*"},
      {"ls fs0:\\ef{TAB}{TAB}{TAB}", u"ls fs0:\\\"ef space.txt\"", u"fs0:\\ef*"},
      {"ls fs0:\\ef{TAB}{TAB}{TAB}{TAB}", u"ls fs0:\\efi", u"fs0:\\ef*"},
      {"ls ef{TAB}", u"ls efi", u"fs0:\\ef*"},
      {"ls \\ef{TAB}", u"ls \\efi", u"fs0:\\ef*"},
      {"ls ef{TAB}x{TAB}", u"ls efix", u"fs0:\\efix*"},
      {"cd {TAB}{TAB}", u"cd efi", u"fs0:\\*"},
      {"  CD {TAB}", u"  CD efi", u"fs0:\\*"},
      {"type .{TAB}{TAB}", u"type .", u"fs0:\\.*"},
      {"ls zz{TAB}", u"ls zz", u"fs0:\\zz*"},
      {"ls fs0:\\ef{TAB}{LEFT}{LEFT}{TAB}", u"ls fs0:\\efi", u"fs0:\\efi*"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    gST->ConOut->ClearScreen(gST->ConOut);
    EXPECT_EQ(Prompted(std::string(C.Keys) + "{ENTER}"), C.Line);
    EXPECT_EQ(FakeShell::LastPattern(), C.Pattern);
    EXPECT_EQ(Row(0), "> " + Narrow(C.Line));
  }
}

// A plain word is searched for in the current directory, a word with a leading backslash at the
// root of the current mapping. The line keeps the path as typed; the completed path appears just
// in the pattern.
TEST_F(LineEditorTest, TabCompletionInADirectory) {
  FakeShell::Files() = {{u"notes.txt"}};
  FakeShell::CurrentDirectory() = u"fs0:\\work";
  EXPECT_EQ(Prompted("type no{TAB}{ENTER}"), u"type notes.txt");
  EXPECT_EQ(FakeShell::LastPattern(), u"fs0:\\work\\no*");
  EXPECT_EQ(Prompted("type \\no{TAB}{ENTER}"), u"type \\notes.txt");
  EXPECT_EQ(FakeShell::LastPattern(), u"fs0:\\no*");
  FakeShell::CurrentDirectory().clear();
  EXPECT_EQ(Prompted("type no{TAB}{ENTER}"), u"type notes.txt");
  EXPECT_EQ(FakeShell::LastPattern(), u"no*") << "no current directory: the word alone";
}

TEST_F(LineEditorTest, PageKeysLookBackAndAnyOtherKeyReturns) {
  for (int Index = 1; Index <= 40; Index++) {
    std::string Text = "out " + std::to_string(Index) + "\r\n";
    Out(std::u16string(Text.begin(), Text.end()));
  }
  Out(u"> ");
  CHAR16 Buffer[64];
  UINTN Size = sizeof(Buffer);
  // The c both leaves the look-back view and is typed, so it must turn up in the line.
  Keys("ab{PGUP}{PGUP}{PGDN}c{ENTER}");
  ASSERT_EQ(StdInFile.Read(&StdInFile, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer, Size / 2), u"abc");
  EXPECT_EQ(Logger()->CurrentStartRow, Logger()->OriginalStartRow);
  EXPECT_EQ(Row(23), "> abc");
}

}  // namespace
}  // namespace shellcore::test

// The text output protocol on the screen grid: wrapping, scrolling, attributes, cursor, modes,
// and the terminal rendering of the same grid.
#include <Testbed/MachineConfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "FakeBootServices.h"
#include "TerminalRenderer.h"
#include "TestbedConsole.h"
#include "TextOutput.h"

namespace testbed {
namespace {

// A grid console of Columns x Rows installed on a fake machine.
struct GridConsole {
  // The machine owns the system table, and Out is copied from its ConOut after the install. Row
  // does not go through either: it reads the global ConsoleScreen().
  FakeMachine Machine;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = nullptr;

  // With no TextModes given, the console offers its standard list; a list given here takes its
  // place.
  explicit GridConsole(unsigned Columns = 80, unsigned Rows = 25,
                       std::vector<std::pair<uint32_t, uint32_t>> TextModes = {}) {
    MachineConfig Config;
    Config.TextModes = std::move(TextModes);
    Config.Console = ConsoleKind::Grid;
    Config.GridColumns = Columns;
    Config.GridRows = Rows;
    // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(InstallConsoles(&Machine.St, Config), EFI_SUCCESS);
    Out = Machine.St.ConOut;
  }
  // The protocol takes a non-const string, hence the cast that lets literals be printed.
  EFI_STATUS Print(const char16_t *Text) { return Out->OutputString(Out, const_cast<CHAR16 *>(Text)); }
  std::string Row(unsigned Index) { return ConsoleScreen()->RowText(Index); }
};

// One row of the wrapping table. Cursor positions count from 0, and Screen has the form ScreenText
// gives: trailing spaces and empty rows are cut.
struct WrapCase {
  const char *What;
  unsigned Columns, Rows;
  const char16_t *Text;
  const char *Screen;           // the whole screen's text
  unsigned CursorColumn, CursorRow;
};

// Wrapping happens as soon as the last column is filled, not when the next character comes: "abcd"
// on 4 columns already leaves the cursor at column 0 of row 1. On a 4 x 2 screen the h of
// "abcdefghij" therefore scrolls at once, abcd is lost, and ij lands below efgh with the cursor at
// column 2.
const WrapCase kWrapCases[] = {
    {"plain line", 10, 3, u"hello", "hello", 5, 0},
    {"CR LF starts a new line", 10, 3, u"ab\r\ncd", "ab\ncd", 2, 1},
    {"LF alone keeps the column", 10, 3, u"ab\ncd", "ab\n  cd", 4, 1},
    {"CR returns to the left edge", 10, 3, u"abcd\rX", "Xbcd", 1, 0},
    {"wraps after the last column", 4, 3, u"abcdef", "abcd\nef", 2, 1},
    {"a full line puts the cursor on the next", 4, 3, u"abcd", "abcd", 0, 1},
    {"scrolls at the bottom", 4, 2, u"1\r\n2\r\n3", "2\n3", 1, 1},
    {"wrapping on the last line scrolls", 4, 2, u"abcdefghij", "efgh\nij", 2, 1},
    {"backspace moves back without erasing", 10, 3, u"abc\b\bX", "aXc", 2, 0},
    {"backspace stops at the left edge", 10, 3, u"\r\nab\b\b\bX", "\nXb", 1, 1},
    {"box drawing as UTF-8", 10, 3, u"\u250c\u2500\u2510", "\u250c\u2500\u2510", 3, 0},
};

class Wrap : public ::testing::TestWithParam<WrapCase> {};

// Each row gets a console of its own, so neither text nor cursor carries over from one case to the
// next.
TEST_P(Wrap, Screen) {
  const WrapCase &Case = GetParam();
  GridConsole Console(Case.Columns, Case.Rows);
  EXPECT_EQ(Console.Print(Case.Text), EFI_SUCCESS) << Case.What;
  EXPECT_EQ(ScreenText(), Case.Screen) << Case.What;
  // The Mode record holds signed INT32 values, so the unsigned expectations are cast to avoid a
  // mixed comparison.
  EXPECT_EQ(Console.Out->Mode->CursorColumn, INT32(Case.CursorColumn)) << Case.What;
  EXPECT_EQ(Console.Out->Mode->CursorRow, INT32(Case.CursorRow)) << Case.What;
}

// Every row of the table becomes a test of its own, and one failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Table, Wrap, ::testing::ValuesIn(kWrapCases));

TEST(Output, AttributesPerCellAndOnScroll) {
  // Eight columns and two rows: wide enough that "ab" and "c" do not wrap, and low enough that two
  // line ends scroll.
  GridConsole Console(8, 2);
  ASSERT_EQ(Console.Out->SetAttribute(Console.Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  Console.Print(u"ab");
  Console.Out->SetAttribute(Console.Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  Console.Print(u"c");
  EXPECT_EQ(Console.Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  // A reference to the live screen, so the checks further down see what later printing and
  // clearing have changed.
  const Screen &Grid = *ConsoleScreen();
  EXPECT_EQ(Grid.Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Grid.Cell(2, 0).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  EXPECT_EQ(Grid.Cell(3, 0).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)) << "untouched cells keep theirs";
  // The line a scroll brings in takes the current attribute.
  Console.Print(u"\r\n\r\n");
  // The cursor was on row 0: the first line end moves it to row 1, the second scrolls. The new row
  // 1 is filled with white on red, while the old, untouched row 1 has moved up and still has the
  // first colours.
  EXPECT_EQ(Grid.Cell(0, 1).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  EXPECT_EQ(Grid.Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  // ClearScreen fills with the current attribute and homes the cursor.
  ASSERT_EQ(Console.Out->ClearScreen(Console.Out), EFI_SUCCESS);
  // Column 7 of row 1 is the last cell of the 8 x 2 grid and was never printed on, so it shows
  // that the clear reaches the end.
  EXPECT_EQ(Grid.Cell(7, 1).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  EXPECT_EQ(Console.Out->Mode->CursorColumn, 0);
  // A text attribute has four foreground and three background bits, 0x7F at most, so 0x80 is
  // outside and must be refused.
  EXPECT_EQ(Console.Out->SetAttribute(Console.Out, 0x80), EFI_UNSUPPORTED);
}

TEST(Output, ModesCursorAndReset) {
  // 120 x 60 is larger than both standard sizes and equal to neither, so modes 0 and 1 are both
  // usable and the grid's own size comes third.
  GridConsole Console(120, 60);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Out;
  // MaxMode is the number of modes, not the highest one: valid numbers run from 0 to 2, and 3 is
  // the first refused.
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  EXPECT_EQ(Out->Mode->Mode, 2) << "starts in the grid's own size";
  const struct {
    UINTN Mode;
    EFI_STATUS Status;
    UINTN Columns, Rows;
  } kModes[] = {{0, EFI_SUCCESS, 80, 25}, {1, EFI_SUCCESS, 80, 50}, {2, EFI_SUCCESS, 120, 60}, {3, EFI_UNSUPPORTED, 0, 0}};
  for (const auto &M : kModes) {
    UINTN Columns = 0, Rows = 0;
    EXPECT_EQ(Out->QueryMode(Out, M.Mode, &Columns, &Rows), M.Status) << M.Mode;
    // Only a successful query has a size to compare; the zeros in the last row of the table are
    // placeholders.
    if (M.Status == EFI_SUCCESS) {
      EXPECT_EQ(Columns, M.Columns);
      EXPECT_EQ(Rows, M.Rows);
    }
  }
  EXPECT_EQ(Out->SetMode(Out, 3), EFI_UNSUPPORTED);
  // Something has to be on the screen, or the check for an empty one after the mode change would
  // prove nothing.
  Console.Print(u"text");
  ASSERT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 1);
  EXPECT_EQ(ConsoleScreen()->Rows(), 50u);
  EXPECT_EQ(ScreenText(), "") << "a mode change clears the screen";

  // In 80 x 50 the last cell is column 79, row 49. The two refused positions below are each
  // exactly one past an edge.
  EXPECT_EQ(Out->SetCursorPosition(Out, 79, 49), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->CursorColumn, 79);
  EXPECT_EQ(Out->Mode->CursorRow, 49);
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 50), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Out->Mode->CursorVisible);

  // Mode 1, a hidden cursor and now a green attribute are all in force, so Reset has each of its
  // three defaults to bring back.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_GREEN, EFI_BLACK));
  ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 0);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_TRUE(Out->Mode->CursorVisible);
  EXPECT_EQ(ConsoleScreen()->Columns(), 80u);
}

TEST(Output, UnknownGlyphsAndTestString) {
  GridConsole Console(10, 2);
  // 0x0001 is a control character and 0xD800 half of a surrogate pair, neither of which has a
  // glyph. TestString refuses the string, while OutputString still prints all of it with a '?' for
  // each of the two and returns a warning, not an error.
  CHAR16 Bad[] = {u'a', 0x0001, 0xD800, u'b', 0};
  EXPECT_EQ(Console.Out->TestString(Console.Out, Bad), EFI_UNSUPPORTED);
  EXPECT_EQ(Console.Out->OutputString(Console.Out, Bad), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(ScreenText(), "a??b");
  // CR and LF count as printable for TestString, as does the box drawing character.
  CHAR16 Good[] = u"ok \u2550\r\n";
  EXPECT_EQ(Console.Out->TestString(Console.Out, Good), EFI_SUCCESS);
}

TEST(Output, StandardModesOfSmallerDevices) {
  {
    // At 80 x 25 the grid's own size is mode 0 already, so no third mode is added. Mode 1 is still
    // counted, which makes MaxMode 2.
    GridConsole Console;
    EXPECT_EQ(Console.Out->Mode->MaxMode, 2);
    EXPECT_EQ(Console.Out->Mode->Mode, 0);
    // Standard error is the same record as standard output, not a second console.
    EXPECT_EQ(Console.Machine.St.StdErr, Console.Out);
  }
  // Fewer than 50 rows: 80 x 50 is listed but not offered.
  GridConsole Console(100, 31);
  UINTN Columns, Rows;
  EXPECT_EQ(Console.Out->Mode->MaxMode, 3);
  // The grid's own 100 x 31 keeps number 2 although mode 1 cannot be used: the unusable mode
  // leaves a gap in the numbering instead of moving the later ones down.
  EXPECT_EQ(Console.Out->Mode->Mode, 2);
  EXPECT_EQ(Console.Out->QueryMode(Console.Out, 1, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Console.Out->SetMode(Console.Out, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Console.Out->QueryMode(Console.Out, 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
}

TEST(Output, TheMachineNamesTheModes) {
  // With a list from the machine there is no 80 x 50 slot: mode 1 is simply the second entry, 100
  // x 31.
  GridConsole Console(80, 25, {{80, 25}, {100, 31}});
  UINTN Columns, Rows;
  EXPECT_EQ(Console.Out->Mode->MaxMode, 2);
  EXPECT_EQ(Console.Out->Mode->Mode, 0);
  ASSERT_EQ(Console.Out->QueryMode(Console.Out, 1, &Columns, &Rows), EFI_SUCCESS);
  // Both sizes in one check: 100 * 100 + 31 = 10031.
  EXPECT_EQ(Columns * 100 + Rows, 10031u);
  // The listed mode is larger than the 80 x 25 grid the console began with, and the screen grows
  // to it.
  ASSERT_EQ(Console.Out->SetMode(Console.Out, 1), EFI_SUCCESS);
  EXPECT_EQ(ConsoleScreen()->Columns(), 100u);
  EXPECT_EQ(ConsoleScreen()->Rows(), 31u);
  EXPECT_EQ(Console.Out->QueryMode(Console.Out, 2, &Columns, &Rows), EFI_UNSUPPORTED);
  GridConsole Larger(100, 31, {{80, 25}, {100, 31}});
  EXPECT_EQ(Larger.Out->Mode->Mode, 1);  // the grid's size chooses the first mode
}

TEST(Output, DumpScreenWritesTextAndAttributes) {
  GridConsole Console(4, 2);
  // 0x1F is white (0xF) on blue (1), which the dump has to show as "1f" for the cells printed from
  // here on.
  Console.Out->SetAttribute(Console.Out, 0x1F);
  Console.Print(u"hi");
  // The process id keeps test runs going on at the same time from writing to one file.
  std::string Path = ::testing::TempDir() + "/screen-dump-" + std::to_string(getpid()) + ".txt";
  ASSERT_EQ(DumpScreen(Path), EFI_SUCCESS);
  std::ifstream In(Path);
  std::string Dump((std::istreambuf_iterator<char>(In)), {});
  // Both text rows are written, the empty second one too, which gives the blank line. Each
  // attribute row has four cells of two digits: 1f1f for "hi", then 07, light grey on black, for
  // the cells never touched.
  EXPECT_EQ(Dump, "hi\n\n--- attributes ---\n1f1f0707\n07070707\n");
}

// Everything the renderer writes for a screen, read back from a pipe.
std::string Rendered(TerminalRenderer &Renderer, int ReadFd, const Screen &Grid) {
  Renderer.Render(Grid, true);
  char Buffer[65536];
  // One read takes the frame, up to the buffer's size. The write end stays open, so if the
  // renderer wrote nothing this would block instead of returning 0.
  ssize_t Got = read(ReadFd, Buffer, sizeof(Buffer));
  return Got > 0 ? std::string(Buffer, size_t(Got)) : std::string();
}

TEST(Output, TerminalRendersOnlyChangedCellsInAnsiColours) {
  EXPECT_EQ(AnsiAttribute(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)), "\x1b[0;37;40m");
  // The firmware's colour numbers have red and blue the other way round from ANSI: EFI_BLUE is 1
  // and becomes 4 in 44, EFI_RED is 4 and becomes 1 in 31. Bright foregrounds such as yellow count
  // from 90 instead of 30, hence 93.
  EXPECT_EQ(AnsiAttribute(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), "\x1b[0;93;44m");
  EXPECT_EQ(AnsiAttribute(EFI_TEXT_ATTR(EFI_RED, EFI_CYAN)), "\x1b[0;31;46m");
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  TerminalRenderer Renderer(Pipe[1]);
  Screen Grid;
  Grid.Resize(3, 2);
  // Reading the first frame also empties the pipe, so that the second read below returns the
  // second frame alone.
  std::string First = Rendered(Renderer, Pipe[0], Grid);
  EXPECT_NE(First.find("\x1b[2J"), std::string::npos) << "the first frame clears the terminal";
  // Only cell (1, 1) changes between the two frames, so the second may hold just that cell.
  Grid.SetCursor(1, 1);
  Grid.SetAttribute(EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  Grid.Put(0x2500);
  // Terminal positions count from 1, so cell (1, 1) is addressed as 2;2. After the one character
  // the cursor is put at its new place, column 2 of row 1, sent as 2;3, and made visible.
  EXPECT_EQ(Rendered(Renderer, Pipe[0], Grid), "\x1b[2;2H\x1b[0;97;44m\u2500\x1b[2;3H\x1b[?25h");
  close(Pipe[0]);
  close(Pipe[1]);
}

}  // namespace
}  // namespace testbed

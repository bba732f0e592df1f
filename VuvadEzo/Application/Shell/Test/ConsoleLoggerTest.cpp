// The console logger over the 80 x 25 grid: installation in the system table, the history of three
// screens and scrolling through it, the page break with 'Q' and the reset before the next prompt,
// the Ctrl-S hold and the refusal without console output.
#include "ConsoleTestSupport.h"

#include <Protocol/SimpleTextOut.h>

namespace shellcore::test {
namespace {

// Writes through the system table's console output and compares two results: the logger's history
// buffer, read with HistoryRow, and the visible grid, read with Row or ScreenText. The fixture
// starts a fresh logger for each test, so row numbers can be worked out from the lines written.
// The history has 75 rows, and OriginalStartRow is the history row at which the live screen
// begins. The paging tests build on the same helpers but need page break switched on and keys
// queued before they write.
class ConsoleLoggerTest : public ConsoleTest {
 protected:
  // Lines "line 1" to "line Count", each ended by CR LF.
  static void WriteLines(int First, int Count) {
    // An ASSERT in a helper returns only from the helper, which is why it is void; a failed write
    // ends this loop, but the calling test goes on.
    for (int Index = First; Index < First + Count; Index++) {
      std::string Text = "line " + std::to_string(Index) + "\r\n";
      ASSERT_EQ(Out(std::u16string(Text.begin(), Text.end())), EFI_SUCCESS);
    }
  }
  std::string HistoryRow(UINTN Row) {
    // A history row takes two characters more than the screen is wide, 82 here, so row 3 starts at
    // character 246. For a blank row find_last_not_of gives npos, adding 1 wraps it to 0, and the
    // erase leaves an empty string.
    std::u16string Text(Logger()->Buffer + Row * (Logger()->ColumnsPerScreen + 2), Logger()->ColumnsPerScreen);
    Text.erase(Text.find_last_not_of(u' ') + 1);
    return Narrow(Text);
  }
  static bool CrcValid() {
    // The header checksum is defined over the table with its own CRC field set to zero, so the
    // field is cleared for the calculation and then put back.
    UINT32 Saved = gST->Hdr.CRC32, Crc = 0;
    gST->Hdr.CRC32 = 0;
    gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
    gST->Hdr.CRC32 = Saved;
    return Crc == Saved;
  }
};

TEST_F(ConsoleLoggerTest, StartsInFrontOfTheConsoleAndStopsCleanly) {
  // Kept in a local because the logger record is freed before the last comparisons.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Wrapped = Logger()->OldConOut;
  EXPECT_EQ(gST->ConOut, &Logger()->LogConOut);
  EXPECT_EQ(gST->ConsoleOutHandle, gImageHandle);
  // Both protocols point to the same mode record, so a cursor or attribute change in the wrapped
  // console shows through the logger too.
  EXPECT_EQ(gST->ConOut->Mode, Wrapped->Mode);
  EXPECT_TRUE(CrcValid());
  VOID *Installed = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiSimpleTextOutProtocolGuid, &Installed), EFI_SUCCESS);
  EXPECT_EQ(Installed, &Logger()->LogConOut);
  // Text is 2 bytes x 82 characters x 75 rows = 12300 bytes; attributes are 4 bytes x 80 cells x
  // 75 rows = 24000, without the two extra characters per row.
  EXPECT_EQ(Logger()->BufferSize, 2u * 82 * 25 * 3);
  EXPECT_EQ(Logger()->AttribSize, 4u * 80 * 25 * 3);

  EFI_HANDLE PriorHandle = Logger()->PriorConOutHandle;
  EXPECT_EQ(ConsoleLogStop(Logger()), EFI_SUCCESS);
  // Stopping does not release the record, so it is freed here. Clearing the pointer keeps TearDown
  // from stopping and freeing it a second time.
  FreePoolBuffer(Logger());
  ShellInfoObject.ConsoleInfo = nullptr;
  EXPECT_EQ(gST->ConOut, Wrapped);
  EXPECT_EQ(gST->ConsoleOutHandle, PriorHandle);
  EXPECT_TRUE(CrcValid());
  // The image handle is still valid and only the protocol has gone from it, hence EFI_UNSUPPORTED
  // and not EFI_INVALID_PARAMETER.
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiSimpleTextOutProtocolGuid, &Installed), EFI_UNSUPPORTED);
}

TEST_F(ConsoleLoggerTest, HistoryRecordsTextAttributesAndWraps) {
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
  ASSERT_EQ(Out(u"hi\r\n"), EFI_SUCCESS);
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  std::u16string Wide(80, u'w');
  // The 80 letters fill row 1 and move the cursor to row 2; the CR LF then moves it to row 3.
  // There the back space lets 'c' replace 'b', giving "ac", and the carriage return lets 'X'
  // replace 'a'.
  ASSERT_EQ(Out(Wide + u"\r\n" + u"ab\bc\rX"), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(0), "hi");
  EXPECT_EQ(Logger()->Attributes[0], EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
  EXPECT_EQ(HistoryRow(1), std::string(80, 'w'));
  EXPECT_EQ(HistoryRow(2), "") << "a line as wide as the screen wraps, and its line end makes one more row";
  EXPECT_EQ(HistoryRow(3), "Xc");
  // Attributes are indexed with 80 cells per row, unlike the text with its 82 characters.
  EXPECT_EQ(Logger()->Attributes[3 * 80], EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_EQ(testbed::ScreenText(), "hi\n" + std::string(80, 'w') + "\n\nXc");
}

TEST_F(ConsoleLoggerTest, ThreeScreensOfHistoryScrollHalfAScreenAtATime) {
  struct Step {
    const char *Action;
    BOOLEAN Forward;
    UINTN Rows;
    const char *TopRow;
  };
  // 100 lines leave lines 77-100 and an empty row on the live screen; the history's 75 rows start
  // with line 27 (the oldest rows moved out).
  WriteLines(1, 100);
  ASSERT_EQ(Logger()->OriginalStartRow, 50u);
  EXPECT_EQ(HistoryRow(0), "line 27");
  EXPECT_EQ(HistoryRow(74), "");
  const Step Steps[] = {
      {"back half a screen", FALSE, 0, "line 65"},
      {"back a whole screen", FALSE, MAX_UINTN, "line 40"},
      {"back 100 rows stops at the start", FALSE, 100, "line 27"},
      {"back at the start does nothing", FALSE, 0, "line 27"},
      {"forward 3 rows", TRUE, 3, "line 30"},
      {"forward 100 rows stops at the live screen", TRUE, 100, "line 77"},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Action);
    EXPECT_EQ(ConsoleLogPageUp(S.Forward, S.Rows, Logger()), EFI_SUCCESS);
    EXPECT_EQ(Row(0), S.TopRow);
  }
  // Scrolls away from the live screen first, so that the page down has something to undo.
  EXPECT_EQ(ConsoleLogPageUp(FALSE, 0, Logger()), EFI_SUCCESS);
  EXPECT_EQ(ConsoleLogPageDown(Logger()), EFI_SUCCESS);
  EXPECT_EQ(Row(0), "line 77");
  EXPECT_EQ(Row(23), "line 100");
  EXPECT_EQ(testbed::ConsoleScreen()->CursorRow(), 24u) << "the cursor is back where output left it";
  EXPECT_EQ(testbed::ConsoleScreen()->CursorColumn(), 0u);
  EXPECT_EQ(ConsoleLogPageDown(Logger()), EFI_SUCCESS) << "on the live screen it does nothing";
  EXPECT_EQ(Row(0), "line 77");
}

// The history after the lines of Text went out one call per line, or in one call.
struct HistorySnapshot {
  std::u16string Text;
  std::vector<INT32> Attributes;
  INT32 CursorColumn, CursorRow;
  UINTN OriginalStartRow, CurrentStartRow;
  // Compares member by member, so a single differing cell, attribute or cursor value makes two
  // snapshots unequal.
  bool operator==(const HistorySnapshot &) const = default;
};

TEST_F(ConsoleLoggerTest, OneStringFillsTheHistoryAsItsLinesOneByOne) {
  auto Snapshot = [&] {
    // Takes the buffer by its size in bytes and not up to a terminator, so the two extra
    // characters of each row and the rows below the cursor are compared as well.
    return HistorySnapshot{std::u16string(Logger()->Buffer, Logger()->BufferSize / sizeof(CHAR16)),
                           std::vector<INT32>(Logger()->Attributes, Logger()->Attributes + Logger()->AttribSize / 4),
                           Logger()->HistoryMode.CursorColumn, Logger()->HistoryMode.CursorRow,
                           Logger()->OriginalStartRow, Logger()->CurrentStartRow};
  };
  // Line counts around the 75 rows of history and past twice as many, with wrapped rows, a back
  // space and a bare carriage return among them; the history already holds 30 coloured lines.
  for (int Count : {10, 44, 45, 46, 119, 120, 121, 200}) {
    // Counting one row per line, 30 + 45 lines reach 75 rows and 30 + 120 reach 150, so the list
    // has counts on both sides of each. The wrapped lines push the real row count higher.
    SCOPED_TRACE(Count);
    std::vector<std::u16string> Lines;
    for (int Index = 0; Index < Count; Index++) {
      std::string Text = "row " + std::to_string(Index);
      // Index 3 gives "row 3" and 103 letters, 108 characters, which take two rows; index 199
      // gives 306 characters and takes four.
      if (Index % 7 == 3) Text += std::string(100 + Index, 'x');
      // Index 5 writes "row 5ab", turns the 'b' into 'c', then goes back to column 0 and
      // overwrites four characters, leaving "over5ac".
      if (Index % 11 == 5) Text += "ab\bc\rover";
      Text += "\r\n";
      Lines.emplace_back(Text.begin(), Text.end());
    }
    HistorySnapshot Expected, Actual;
    for (bool Whole : {false, true}) {
      // Empties the history, so both passes start from the same state. The 30 lines are then
      // written in yellow and the rest in light gray, so a row moved without its attributes would
      // show up in the comparison.
      gST->ConOut->SetMode(gST->ConOut, 0);
      gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
      WriteLines(1, 30);
      gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
      std::u16string All;
      for (const std::u16string &Line : Lines) {
        if (Whole) {
          All += Line;
        } else {
          ASSERT_EQ(Out(Line), EFI_SUCCESS);
        }
      }
      if (Whole) {
        ASSERT_EQ(Out(All), EFI_SUCCESS);
      }
      (Whole ? Actual : Expected) = Snapshot();
    }
    EXPECT_TRUE(Actual == Expected);
  }
}

TEST_F(ConsoleLoggerTest, TheHistoryKeepsItsColoursWhenDrawnBack) {
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  ASSERT_EQ(Out(u"yellow\r\n"), EFI_SUCCESS);
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  WriteLines(1, 30);
  // 32 rows are in use, so the live screen starts at row 7; going back a whole screen stops at row
  // 0, where the yellow line is.
  ASSERT_EQ(ConsoleLogPageUp(FALSE, MAX_UINTN, Logger()), EFI_SUCCESS);
  ASSERT_EQ(Row(0), "yellow");
  EXPECT_EQ(testbed::ConsoleScreen()->Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(testbed::ConsoleScreen()->Cell(0, 1).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
}

TEST_F(ConsoleLoggerTest, ClearScreenKeepsTheEarlierHistoryAndWritesOnTheLiveScreen) {
  WriteLines(1, 40);
  // 40 lines and the empty row use 41 rows, so the live screen starts at history row 16. The clear
  // empties the history from there on and puts the cursor back at that row.
  ASSERT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
  ASSERT_EQ(Out(u"after\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Row(0), "after");
  EXPECT_EQ(HistoryRow(Logger()->OriginalStartRow), "after");
  // Lines 17 to 40 were on the cleared screen; the rows above it are still there.
  ASSERT_EQ(ConsoleLogPageUp(FALSE, MAX_UINTN, Logger()), EFI_SUCCESS);
  EXPECT_EQ(Row(0), "line 1");
  EXPECT_EQ(Row(15), "line 16");
  EXPECT_EQ(Row(16), "after");
  EXPECT_EQ(Row(17), "");
  // Drawing the live screen again must also remove the older lines that scrolling back had put on
  // the grid.
  ASSERT_EQ(ConsoleLogPageDown(Logger()), EFI_SUCCESS);
  EXPECT_EQ(testbed::ScreenText(), "after");
}

TEST_F(ConsoleLoggerTest, CursorPositionsMapOntoTheLiveScreen) {
  WriteLines(1, 30);
  ASSERT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 6, 2), EFI_SUCCESS);
  EXPECT_EQ(Logger()->HistoryMode.CursorRow, static_cast<INT32>(Logger()->OriginalStartRow + 2));
  ASSERT_EQ(Out(u"X"), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(Logger()->OriginalStartRow + 2), "line 9X");
  // Columns run from 0 to 79, so 80 is the first one refused. The history cursor stays at column
  // 7, where writing 'X' left it.
  EXPECT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Logger()->HistoryMode.CursorColumn, 7) << "a refused move leaves the history cursor";
}

TEST_F(ConsoleLoggerTest, ModeChangeEmptiesTheHistory) {
  WriteLines(1, 30);
  ASSERT_EQ(gST->ConOut->SetMode(gST->ConOut, 0), EFI_SUCCESS);
  EXPECT_EQ(Logger()->OriginalStartRow, 0u);
  EXPECT_EQ(testbed::ScreenText(), "");
  EXPECT_EQ(HistoryRow(0), "");
  EXPECT_EQ(gST->ConOut->SetMode(gST->ConOut, 7), EFI_UNSUPPORTED);
}

TEST_F(ConsoleLoggerTest, NoConsoleOutRefusesOutputClearAndCursorMoves) {
  ASSERT_EQ(Out(u"before"), EFI_SUCCESS);
  // From here the three calls must fail and leave the grid alone; the text written earlier shows
  // that neither the clear nor the hidden string got through.
  ShellConsoleOutSetRefused(TRUE);
  EXPECT_EQ(Out(u"hidden"), EFI_UNSUPPORTED);
  EXPECT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_UNSUPPORTED);
  EXPECT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(testbed::ScreenText(), "before");
  ShellConsoleOutSetRefused(FALSE);
}

TEST_F(ConsoleLoggerTest, CtrlSHoldsOutputUntilAnotherKey) {
  struct Case {
    const char *Keys;
    const char *Why;
  } const Cases[] = {
      {"x", "any key lifts the hold"},
      {"{CTRL-S}{CTRL-S}x", "Ctrl-S keeps it"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Why);
    Keys(C.Keys);
    // The hold is set directly instead of by a Ctrl-S key press. The output call itself reads the
    // queued keys, drops each further Ctrl-S, and writes its text once another key arrives.
    ShellInfoObject.OutputHalted = TRUE;
    EXPECT_EQ(Out(u"go"), EFI_SUCCESS);
    EXPECT_FALSE(ShellInfoObject.OutputHalted);
    EXPECT_FALSE(testbed::KeysPending()) << "every key up to the releasing one was read";
  }
  // Both cases write to the same row without a line end, so the two texts stand side by side.
  EXPECT_EQ(testbed::ScreenText(), "gogo");
}

class PageBreakTest : public ConsoleLoggerTest {
 protected:
  void SetUp() override {
    // Must run first: the base SetUp resets ShellInfoObject and would clear the page break flag
    // again.
    ConsoleLoggerTest::SetUp();
    ShellInfoObject.PageBreakEnabled = TRUE;
  }
  // Must match the text in the shell's string package, which the base fixture registers.
  static constexpr const char *kQuestion = "Press ENTER to continue or 'Q' break:";
};

TEST_F(PageBreakTest, PausesAfterEveryScreenUntilAKeyOtherThanQ) {
  // One key for each of the two pauses; the 'x' shows that ENTER is not the only key that
  // continues.
  Keys("{ENTER}x");
  WriteLines(1, 60);
  EXPECT_FALSE(testbed::KeysPending()) << "two pauses: after rows 24 and 48";
  EXPECT_EQ(Row(23), "line 60");
  // The questions have scrolled into the history: after line 24 and after line 48.
  std::vector<std::string> Rows;
  // 60 lines, two questions and the empty row make 63 rows, so nothing has moved out of the 75 and
  // both questions can be found.
  for (UINTN Index = 0; Index < 75; Index++) Rows.push_back(HistoryRow(Index));
  auto Question = std::find(Rows.begin(), Rows.end(), kQuestion);
  ASSERT_NE(Question, Rows.end()) << testing::PrintToString(Rows);
  EXPECT_EQ(Question[-1], "line 24");
  EXPECT_EQ(Question[1], "line 25");
  EXPECT_EQ(std::count(Rows.begin(), Rows.end(), kQuestion), 2);
  EXPECT_EQ(Question[25], kQuestion) << "the second pause comes 24 rows after the first";
  // Counting starts again at each pause, so 60 - 48 = 12 rows remain.
  EXPECT_EQ(Logger()->RowsSincePause, 12u);
  EXPECT_TRUE(Logger()->ShowOutput);
}

TEST_F(PageBreakTest, QuitStopsTheCommandsOutputUntilThePagingStateIsReset) {
  Keys("q");
  for (int Index = 1; Index <= 30; Index++) {
    std::string Text = "line " + std::to_string(Index) + "\r\n";
    EFI_STATUS Status = Out(std::u16string(Text.begin(), Text.end()));
    ASSERT_EQ(Status, Index < 24 ? EFI_SUCCESS : EFI_DEVICE_ERROR) << Index;
  }
  EXPECT_EQ(gBS->CheckEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak), EFI_SUCCESS)
      << "the running command sees a break";
  EXPECT_EQ(testbed::ScreenText().find("line 25"), std::string::npos);

  // Before the next prompt: output flows again, and the row count starts afresh.
  ConsoleLogResetPaging(Logger());
  ShellInfoObject.PageBreakEnabled = FALSE;
  EXPECT_EQ(Out(u"prompt> "), EFI_SUCCESS);
  EXPECT_EQ(Logger()->RowsSincePause, 0u);
  EXPECT_NE(testbed::ScreenText().find("prompt>"), std::string::npos);
}

TEST_F(PageBreakTest, OneLongTextIsPagedToo) {
  Keys("{ENTER}");
  std::u16string Text;
  for (int Index = 1; Index <= 30; Index++) Text += u"row\r\n";
  EXPECT_EQ(Out(Text), EFI_SUCCESS);
  EXPECT_FALSE(testbed::KeysPending());
  // The pause falls inside the string after row 24, and the remaining 30 - 24 = 6 rows are counted
  // afresh.
  EXPECT_EQ(Logger()->RowsSincePause, 6u);
}

}  // namespace
}  // namespace shellcore::test

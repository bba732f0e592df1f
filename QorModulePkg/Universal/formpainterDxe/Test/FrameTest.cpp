// The page frame, key help and status marks, the footer, moving the highlight and the help
// column with its pages.
#include "FormPainterTestSupport.h"

namespace formpainter::test {
namespace {

// Checks what the display engine draws and returns for small forms built in memory. A test adds
// opcodes, values and hot keys to a TestForm, then passes a key script to Display, which runs the
// engine on the test console. The assertions that follow read the screen text and colours by
// column and row, and the chosen action and statement from F.Input. They have to stand directly
// after the Display they belong to, because a later Display of the same form draws and reports
// anew.
class FrameTest : public EngineTest {
 protected:
  // A form of every common kind with the browser's two hot keys.
  void Fill(TestForm &F) {
    // Hot keys fill the footer from the right, so F10, added first, stands to the right of F9.
    F.HotKey(SCAN_F10, BROWSER_ACTION_SUBMIT, 0, u"F10=Save");
    F.HotKey(SCAN_F9, BROWSER_ACTION_DEFAULT, 0, u"F9=Reset to Defaults");
    F.Add(SubtitleOp(STR_SUBTITLE));
    FORM_PAINTER_STATEMENT *C = F.Add(CheckBoxOp(STR_CHECKBOX, STR_HELP, 1));
    C->CurrentValue.Type = EFI_IFR_TYPE_BOOLEAN;
    C->CurrentValue.Value.b = 1;
    FORM_PAINTER_STATEMENT *N = F.Add(NumericOp(STR_NUMERIC, STR_HELP, 2, 0, EFI_IFR_DISPLAY_UINT_DEC, 10, 200, 5));
    N->CurrentValue.Value.u8 = 25;
    FORM_PAINTER_STATEMENT *O = F.Add(OneOfOp(STR_ONEOF, STR_HELP, 3));
    // The value must equal that of an added option. 2 is Green, so the row shows <Green>; a value
    // without a match would bring up the mismatch message instead of the plain form.
    O->CurrentValue.Value.u8 = 2;
    F.Option(O, STR_RED, 0, 1);
    F.Option(O, STR_GREEN, 0, 2);
    FORM_PAINTER_STATEMENT *D = F.Add(DateOp(STR_DATE, STR_HELP, 4));
    D->CurrentValue.Type = EFI_IFR_TYPE_DATE;
    // The initializer is year, month, day, while the screen shows month, day, year: 03/31/2023.
    D->CurrentValue.Value.date = {2023, 3, 31};
    F.Add(TextOp(STR_TEXT, 0, STR_TEXT2));
    F.Add(RefOp(STR_REF, STR_HELP, 5, 2));
  }
  // String id 0 makes HiiSetString add a new string and return its id, so a test can use text that
  // is not in the fixed package. The null language list adds it for the languages the package has.
  UINT16 NewString(const std::u16string &Text) { return HiiSetString(Hii, 0, Text.c_str(), nullptr); }
};

TEST_F(FrameTest, FrameTitleValuesKeyHelpAndStatusLine) {
  TestForm F(Hii, STR_TITLE);
  Fill(F);
  // This flag is what brings up "Configuration changed" in the last row of the transcript.
  F.Form.SettingChangedFlag = TRUE;
  EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
  // The 25 rows split into the title frame (0 to 2), the statement area between the frames, the
  // footer (20 to 23) and the status row (24). Prompts start at column 3, values at 30 and help at
  // 57; the other tests count on these positions.
  EXPECT_TRANSCRIPT(
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                                Gallery Setup                                 │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n"
      "   Devices                                               Help for this item\n"
      "   Enable network             [X]\n"
      "   Boot delay                 [25]\n"
      "   Boot mode                  <Green>\n"
      "   System date                [03/31/2023]\n"
      "   Firmware                   1.0\n"
      " ► Advanced\n"
      "\n\n\n\n\n\n\n\n\n"
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                         F9=Reset to Defaults      F10=Save                   │\n"
      "│ ↑↓=Move Highlight       <Spacebar>Toggle Checkbox Esc=Exit                   │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "                                                    Configuration changed\n",
      Screen());
  // Colours: frame 0x1F, title row, highlighted value 0x07, field text 0x70, subtitle 0x71,
  // help 0x71, status mark 0x0E.
  EXPECT_EQ(AttributeAt(0, 0), 0x1F);
  EXPECT_EQ(AttributeAt(35, 1), 0x1F);
  EXPECT_EQ(AttributeAt(30, 5), 0x07);
  EXPECT_EQ(AttributeAt(3, 5), 0x70);
  EXPECT_EQ(AttributeAt(3, 4), 0x71);
  EXPECT_EQ(AttributeAt(56, 4), 0x71);
  EXPECT_EQ(AttributeAt(52, 24), 0x0E);
  // Column 2 of row 22 is the first character of the key help, just inside the footer frame, so it
  // has the text colour and not the frame's 0x1F.
  EXPECT_EQ(AttributeAt(2, 22), 0x07);
  // Esc in a regular form leaves it, the highlight (the first selectable entry) selected.
  EXPECT_EQ(F.Input.Action, BROWSER_ACTION_FORM_EXIT);
  // Stops the test here on null, since the next line goes through the pointer.
  ASSERT_NE(F.Input.SelectedStatement, nullptr);
  EXPECT_EQ(F.Input.SelectedStatement->OpCode->OpCode, EFI_IFR_CHECKBOX_OP);
}

// The form holds a single statement, so that one has the highlight and its kind decides the key
// help. Kinds differ in three places: "+/-" for values that can be stepped, the extra arrows for a
// date's fields, and the Enter or Spacebar text.
TEST_F(FrameTest, KeyHelpPerStatementKind) {
  struct Case {
    const char *Name;
    Bytes Op;
    // Upper is row 21, with the hot keys and "+/-"; Lower is row 22, with movement, selection and
    // Esc.
    const char *Upper;
    const char *Lower;
  };
  // The two numerics differ in their last argument alone: a step of 1 adds "+/- =Adjust Value", a
  // step of 0 leaves that slot blank. Plain text has no Enter entry, as there is nothing to open.
  const Case Cases[] = {
      {"checkbox", CheckBoxOp(STR_CHECKBOX, STR_HELP, 1), "│                         F9=Reset to Defaults      F10=Save                   │",
       "│ ↑↓=Move Highlight       <Spacebar>Toggle Checkbox Esc=Exit                   │"},
      {"numeric with a step", NumericOp(STR_NUMERIC, STR_HELP, 2, 0, EFI_IFR_DISPLAY_UINT_DEC, 0, 9, 1),
       "│ +/- =Adjust Value       F9=Reset to Defaults      F10=Save                   │",
       "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │"},
      {"numeric without a step", NumericOp(STR_NUMERIC, STR_HELP, 2, 0, EFI_IFR_DISPLAY_UINT_DEC, 0, 9, 0),
       "│                         F9=Reset to Defaults      F10=Save                   │",
       "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │"},
      {"date", DateOp(STR_DATE, STR_HELP, 4), "│ +/- =Adjust Value       F9=Reset to Defaults      F10=Save                   │",
       "│ ↑↓→←=Move Highlight     <Enter>=Select Entry      Esc=Exit                   │"},
      {"string", StringOp(STR_STRING, STR_HELP, 6, 0, 8), "│                         F9=Reset to Defaults      F10=Save                   │",
       "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │"},
      {"action", ActionOp(STR_ACTION, STR_HELP, 7), "│                         F9=Reset to Defaults      F10=Save                   │",
       "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │"},
      {"text", TextOp(STR_TEXT, STR_HELP), "│                         F9=Reset to Defaults      F10=Save                   │",
       "│ ↑↓=Move Highlight                                 Esc=Exit                   │"},
  };
  for (const Case &C : Cases) {
    // The cases share the assertions below, so the name is needed to tell which one failed.
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    F.HotKey(SCAN_F10, BROWSER_ACTION_SUBMIT, 0, u"F10=Save");
    F.HotKey(SCAN_F9, BROWSER_ACTION_DEFAULT, 0, u"F9=Reset to Defaults");
    F.Add(C.Op);
    EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
    EXPECT_EQ(Row(21), C.Upper);
    EXPECT_EQ(Row(22), C.Lower);
  }
}

// While a value is being edited the footer describes the edit. F9 and F10 are registered here too,
// yet the expected rows do not list them.
TEST_F(FrameTest, SelectedKeyHelpWhileEditing) {
  struct Case {
    const char *Name;
    Bytes Op;
    const char *Upper;
    const char *Lower;
  };
  // Both numerics have the same range and step; the display format alone switches the hint from
  // decimal digits to "0-9 a-f".
  const Case Cases[] = {
      {"numeric", NumericOp(STR_NUMERIC, STR_HELP, 2, 0, EFI_IFR_DISPLAY_UINT_DEC, 0, 99, 1),
       "│                         0123456789 are valid input                           │",
       "│                         <Enter>=Complete Entry    Esc=Exit Entry             │"},
      {"hexadecimal numeric", NumericOp(STR_NUMERIC, STR_HELP, 2, 0, EFI_IFR_DISPLAY_UINT_HEX, 0, 99, 1),
       "│                         0-9 a-f are valid inputs                             │",
       "│                         <Enter>=Complete Entry    Esc=Exit Entry             │"},
      {"ordered list", OrderedListOp(STR_ORDER, STR_HELP, 8, 3),
       "│ + =Move Selection Up                              - =Move Selection Down     │",
       "│ ↑↓=Move Highlight       <Enter>=Complete Entry    Esc=Exit Entry             │"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    F.HotKey(SCAN_F10, BROWSER_ACTION_SUBMIT, 0, u"F10=Save");
    F.HotKey(SCAN_F9, BROWSER_ACTION_DEFAULT, 0, u"F9=Reset to Defaults");
    FORM_PAINTER_STATEMENT *S = F.Add(C.Op);
    // An ordered list needs options and a buffer that agree before it can be opened. Here two
    // options face three containers, so the buffer is 1, 2 and a 0 for the container left over.
    if (S->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP) {
      F.Option(S, STR_RED, 0, 1);
      F.Option(S, STR_GREEN, 0, 2);
      F.SetBuffer(S, {1, 2, 0}, EFI_IFR_TYPE_BUFFER);
    }
    // Enter opens the edit; the script ends inside it; Esc cancels it and leaves the form.
    EXPECT_EQ(Display(F, "{ENTER}", "{ESC}{ESC}"), EFI_SUCCESS);
    // The rows are those on screen when the first script ran out, with the edit still open; the
    // two Escs of the second script come after that.
    EXPECT_EQ(Row(21), C.Upper);
    EXPECT_EQ(Row(22), C.Lower);
    EXPECT_EQ(F.Input.Action, BROWSER_ACTION_FORM_EXIT);
  }
}

// A footer row has three slots and the lowest one is kept for the fixed keys. Five hot keys
// therefore need two rows of their own, which with the fixed row and two frame lines makes five,
// and the footer starts at row 19 instead of 20.
TEST_F(FrameTest, FiveHotKeysMakeAFooterOfFiveRows) {
  TestForm F(Hii, STR_TITLE);
  // The order of these calls decides the layout. F10, F9 and F5 take row 21 from right to left,
  // then F6 and F7 go on in row 20, again from the right, leaving its left slot blank.
  F.HotKey(SCAN_F10, BROWSER_ACTION_SUBMIT, 0, u"F10=Save");
  F.HotKey(SCAN_F9, BROWSER_ACTION_DEFAULT, 0, u"F9=Reset to Defaults");
  F.HotKey(SCAN_F5, BROWSER_ACTION_DISCARD, 0, u"F5=Discard");
  F.HotKey(SCAN_F6, BROWSER_ACTION_RESET, 0, u"F6=Reset");
  F.HotKey(SCAN_F7, BROWSER_ACTION_EXIT, 0, u"F7=Exit");
  F.Add(ActionOp(STR_ACTION, STR_HELP, 7));
  EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
  std::vector<std::string> Rows = testbed::test::Lines(Screen());
  // Row 23 is indexed below, so fewer than 24 lines must end the test first.
  ASSERT_GE(Rows.size(), 24u);
  EXPECT_EQ(Rows[19], "┌──────────────────────────────────────────────────────────────────────────────┐");
  EXPECT_EQ(Rows[20], "│                         F7=Exit                   F6=Reset                   │");
  EXPECT_EQ(Rows[21], "│ F5=Discard              F9=Reset to Defaults      F10=Save                   │");
  EXPECT_EQ(Rows[22], "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │");
  EXPECT_EQ(Rows[23], "└──────────────────────────────────────────────────────────────────────────────┘");
}

// Checkboxes "Option 1".. "Option N" from row 4 down.
void FillOptions(TestForm &F, unsigned Count) {
  // Counting from 1 makes the question id equal to the number in the prompt and keeps 0 free for
  // "nothing selected" in SelectedId.
  for (unsigned N = 1; N <= Count; N++) {
    FORM_PAINTER_STATEMENT *S = F.Add(CheckBoxOp(OptionString(N), STR_HELP, UINT16(N)));
    S->CurrentValue.Type = EFI_IFR_TYPE_BOOLEAN;
  }
}

// Gives 0 when no statement was selected, which cannot be mistaken for an option, as FillOptions
// starts its ids at 1.
UINT16 SelectedId(TestForm &F) { return F.Input.SelectedStatement != nullptr ? QuestionIdOf(F.Input.SelectedStatement) : 0; }

TEST_F(FrameTest, DownAndUpWrapOnAFormThatFitsOnePage) {
  TestForm F(Hii, STR_TITLE);
  F.Add(SubtitleOp(STR_SUBTITLE));
  FillOptions(F, 3);
  // Down past the last entry returns to the first selectable one; Up from it goes to the last.
  EXPECT_EQ(Display(F, "{DOWN}{DOWN}{DOWN}"), EFI_SUCCESS);
  EXPECT_EQ(SelectedId(F), 1);
  // The subtitle takes row 4 and cannot be selected, so the wrap ends on Option 1 in row 5. The
  // probe at column 30 looks at the value field, where the highlight colour is.
  EXPECT_EQ(HighlightedRow(30), 5);
  EXPECT_EQ(Display(F, "{UP}"), EFI_SUCCESS);
  EXPECT_EQ(SelectedId(F), 3);
  // '^' and 'v' move as the arrows do.
  EXPECT_EQ(Display(F, "^^v"), EFI_SUCCESS);
}

TEST_F(FrameTest, PagesOfALongFormScrollAndWrap) {
  TestForm F(Hii, STR_TITLE);
  FillOptions(F, 30);
  // 15 rows of options (4 to 18): Page down shows options 16 to 30 with the up mark.
  EXPECT_EQ(Display(F, "{PGDN}"), EFI_SUCCESS);
  EXPECT_EQ(Row(4).substr(0, 12), "   Option 16");
  EXPECT_EQ(SelectedId(F), 16);
  EXPECT_NE(Row(3).find("↑"), std::string::npos);
  // Options 16 to 30 fill the 15 rows exactly, so nothing follows and the down mark in row 19 must
  // be gone.
  EXPECT_EQ(Row(19).find("↓"), std::string::npos);
  // Down from the last option wraps to the first page.
  EXPECT_EQ(Display(F, "{END}{PGDN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}"),
            EFI_SUCCESS);
  // From option 16, fourteen Downs reach option 30 and the fifteenth wraps to option 1.
  EXPECT_EQ(SelectedId(F), 1);
  EXPECT_EQ(Row(4).substr(0, 11), "   Option 1");
  EXPECT_NE(Row(19).find("↓"), std::string::npos);
  // Up from the first option wraps to the last page; Page up goes back H rows.
  EXPECT_EQ(Display(F, "{UP}"), EFI_SUCCESS);
  EXPECT_EQ(SelectedId(F), 30);
  EXPECT_EQ(Row(18).substr(0, 12), "   Option 30");
  EXPECT_EQ(Display(F, "{PGUP}"), EFI_SUCCESS);
  // The blank after the 1 matters: without it the text would also match Option 10 to Option 19.
  EXPECT_EQ(Row(4).substr(0, 12), "   Option 1 ");
  EXPECT_EQ(SelectedId(F), 1);
}

TEST_F(FrameTest, HelpOfTwoPagesAndOfThreePages) {
  // The help column is 23 wide (80 / 3 - 3) and splits at 22: three 6-letter words a line. The
  // page has H = 15 rows: 2H - 2 = 28 lines make two pages, 29 make three.
  auto Words = [](unsigned Lines) {
    std::u16string Text;
    for (unsigned I = 0; I < Lines * 3; I++) {
      char16_t Word[8] = {u'w', char16_t(u'a' + I / 26 % 26), char16_t(u'a' + I % 26), u'x', u'y', u'z', 0};
      // Three words and two blanks take 20 of the 22 columns; a fourth word would need 27, so the
      // line breaks after the third.
      Text += (I ? u" " : u"") + std::u16string(Word);
    }
    return Text;
  };
  for (unsigned Lines : {28u, 29u}) {
    SCOPED_TRACE(Lines);
    TestForm F(Hii, STR_TITLE);
    F.HotKey(SCAN_F10, BROWSER_ACTION_SUBMIT, 0, u"F10=Save");
    F.Add(ActionOp(STR_ACTION, NewString(Words(Lines)), 7));
    EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
    EXPECT_EQ(Row(4).substr(57), "waaxyz wabxyz wacxyz");
    EXPECT_EQ(Row(18).substr(57), "           More (D/d)");
    // Column 74 is the D of the mark: the help starts at 57, then come 11 blanks and "More (".
    EXPECT_EQ(AttributeAt(74, 18), 0x7E);
    EXPECT_EQ(Display(F, "d"), EFI_SUCCESS);
    EXPECT_EQ(Row(4).substr(57), "           More (U/u)");
    // Page 1 starts with line 14 (H - 1): words 42 to 44.
    EXPECT_EQ(Row(5).substr(57, 6), "wbqxyz");
    if (Lines == 28) {
      EXPECT_EQ(Row(18).substr(57, 6), "wddxyz");
    } else {
      EXPECT_EQ(Row(18).substr(57), "           More (D/d)");
      EXPECT_EQ(Display(F, "dd"), EFI_SUCCESS);
      // Page 2 starts with line 27 ((H - 2) x 2 + 1).
      EXPECT_EQ(Row(5).substr(57, 6), "wddxyz");
      EXPECT_EQ(Display(F, "ddu"), EFI_SUCCESS);
      // Going back from page 2 reaches the middle page, which has a mark at both ends.
      EXPECT_EQ(Row(18).substr(57), "           More (D/d)");
    }
  }
}

TEST_F(FrameTest, NarrowAreaKeepsEveryWidthAboveZero) {
  // An area of 8 columns: w = 2, so w - 3 and w - 2 would wrap below zero.
  TestForm F(Hii, STR_TITLE);
  F.Add(ActionOp(STR_ACTION, STR_HELP, 7));
  // The order is left, right, top, bottom, and the right and bottom values are ends, not last
  // positions: 0 and 8 give the 8 columns of the frame checked below.
  EFI_SCREEN_DESCRIPTOR Area = {0, 8, 0, 25};
  // The form keeps a pointer to the local area, so Area has to stay alive and in place until
  // Display returns.
  F.Form.ScreenDimensions = &Area;
  EXPECT_EQ(Display(F, "{DOWN}"), EFI_SUCCESS);
  EXPECT_EQ(Row(0), "┌──────┐");
  // An area that does not fit the console is refused.
  EFI_SCREEN_DESCRIPTOR TooWide = {0, 81, 0, 25};
  F.Form.ScreenDimensions = &TooWide;
  EXPECT_EQ(FormDisplay(&F.Form, &F.Input), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FormDisplay(nullptr, &F.Input), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace formpainter::test

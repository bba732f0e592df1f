// Value text and input: numbers typed and stepped, dates fixed, strings edited, pick lists and
// ordered lists, passwords, and stored values that match no option.
#include "FormPainterTestSupport.h"

namespace formpainter::test {
namespace {

// Checks how typed keys become the value that the engine hands to the browser, and how stored
// values are shown. The tests play the browser: they set a statement's CurrentValue, run a key
// script through Display and read F.Input. A finished change comes back in InputValue, while an
// abandoned edit ends in BROWSER_ACTION_FORM_EXIT. Nothing here relies on the engine updating
// CurrentValue, so a test that goes on from a result stores it itself. Strings, ordered lists and
// passwords come back in a buffer, which the tests give back with ReleaseInput.
class InputTest : public EngineTest {
 protected:
  FORM_PAINTER_STATEMENT *Numeric(TestForm &F, UINT8 Size, UINT8 Display, UINT64 Min, UINT64 Max, UINT64 Step,
                                  UINT64 Value) {
    FORM_PAINTER_STATEMENT *S = F.Add(NumericOp(STR_NUMERIC, STR_HELP, 2, Size, Display, Min, Max, Step));
    // The size codes 0 to 3 of a numeric opcode are also the value types for 8 to 64 bits, so one
    // number serves both.
    S->CurrentValue.Type = Size;
    // Writing the widest member sets all eight bytes, whatever the width of the question.
    S->CurrentValue.Value.u64 = Value;
    return S;
  }
};

TEST_F(InputTest, TypedNumbersAreCheckedAgainstTheRange) {
  struct Case {
    const char *Name;
    UINT8 Size, Display;
    UINT64 Min, Max;
    const char *Keys;
    UINT64 Result;
  };
  // Digits are checked as they are typed. A refused one leaves the number as it was, and Enter
  // commits what is left. In the last case the final 9 would pass the smallest signed 64-bit
  // value, so the number without that digit is returned.
  const Case Cases[] = {
      // 2, 5, 0: 250 is above 200, the 0 is refused and 25 is kept.
      {"unsigned 8-bit", 0, EFI_IFR_DISPLAY_UINT_DEC, 10, 200, "{ENTER}250{ENTER}", 25},
      // -, 6, 0: -60 is below -50, the 0 is refused; Enter commits -6. '-' then 5 gives -5.
      {"signed -60", 0, EFI_IFR_DISPLAY_INT_DEC, UINT64(-50), 50, "{ENTER}-60{ENTER}", UINT64(-6)},
      {"signed -5", 0, EFI_IFR_DISPLAY_INT_DEC, UINT64(-50), 50, "{ENTER}-5{ENTER}", UINT64(-5)},
      // Backspace takes the last digit back.
      {"backspace", 1, EFI_IFR_DISPLAY_UINT_DEC, 0, 1000, "{ENTER}123{BS}4{ENTER}", 124},
      {"hexadecimal", 1, EFI_IFR_DISPLAY_UINT_HEX, 0, 0xFFFF, "{ENTER}aF{ENTER}", 0xAF},
      // A maximum of 0 is all ones; a 20th digit that would overflow 64 bits is refused.
      {"64-bit overflow", 3, EFI_IFR_DISPLAY_UINT_DEC, 0, 0, "{ENTER}99999999999999999999{ENTER}", 9999999999999999999ull},
      {"signed 64-bit overflow", 3, EFI_IFR_DISPLAY_INT_DEC, UINT64(INT64_MIN), UINT64(INT64_MAX),
       "{ENTER}-9223372036854775809{ENTER}", UINT64(-922337203685477580ll)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    // The stored 7 does not become part of the result, since the first typed key starts a new
    // number: 2, 5 gives 25 and not 725. The step is 0, so '-' can only be a sign here.
    Numeric(F, C.Size, C.Display, C.Min, C.Max, 0, 7);
    EXPECT_EQ(Display(F, C.Keys), EFI_SUCCESS);
    // A committed value is reported with action 0; the browser finds the change in InputValue.
    EXPECT_EQ(F.Input.Action, 0u);
    // The comparison covers all 64 bits, so a negative result must be sign-extended even for an
    // 8-bit question: -6 is 0xFFFFFFFFFFFFFFFA.
    EXPECT_EQ(F.Input.InputValue.Value.u64, C.Result);
  }
}

TEST_F(InputTest, AValueBelowTheMinimumShowsTheErrorMarkAndStaysOpen) {
  TestForm F(Hii, STR_TITLE);
  Numeric(F, 0, EFI_IFR_DISPLAY_UINT_DEC, 10, 200, 0, 25);
  // 3 is accepted while typing (not above 200); Enter finds it below 10.
  EXPECT_EQ(Display(F, "{ENTER}3{ENTER}", "{ESC}{ESC}"), EFI_SUCCESS);
  // Row 24 is the status row, seen as the first script left it and before the two Escs.
  EXPECT_EQ(Row(24).substr(26, 2), "!!");
  EXPECT_EQ(AttributeAt(26, 24), 0x0C);
  // No closing bracket follows the 3, which shows that the field is still open with the typed
  // number in it.
  EXPECT_EQ(Row(4).substr(30, 3), "[3 ");
  EXPECT_EQ(F.Input.Action, BROWSER_ACTION_FORM_EXIT);
}

TEST_F(InputTest, SteppingWrapsAtTheLimits) {
  TestForm F(Hii, STR_TITLE);
  // A step that would pass a limit stops at it first: 95 + 10 is above 100 and gives 100. A step
  // taken from the limit itself wraps, so 100 goes to 0 and 0 goes back to 100.
  FORM_PAINTER_STATEMENT *S = Numeric(F, 1, EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 10, 95);
  EXPECT_EQ(Display(F, "+"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.InputValue.Value.u64, 100u);
  // The engine has returned 100, but the question has to be given that value before the next step
  // can start from it.
  S->CurrentValue.Value.u64 = 100;
  EXPECT_EQ(Display(F, "+"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.InputValue.Value.u64, 0u);
  S->CurrentValue.Value.u64 = 0;
  EXPECT_EQ(Display(F, "-"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.InputValue.Value.u64, 100u);
  // Without a step '+' does nothing.
  TestForm G(Hii, STR_TITLE);
  Numeric(G, 1, EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 0, 5);
  EXPECT_EQ(Display(G, "+"), EFI_SUCCESS);
  // The exit action shows that '+' returned no value and that the form was left in the usual way.
  EXPECT_EQ(G.Input.Action, BROWSER_ACTION_FORM_EXIT);
}

TEST_F(InputTest, DateChangesKeepADayOfTheMonth) {
  struct Case {
    const char *Name;
    EFI_HII_DATE Date;
    const char *Keys;
    EFI_HII_DATE Result;
  };
  // Dates are written year, month, day, but the fields on screen run month, day, year, so two
  // Rights reach the year. The day is corrected in two ways: a new month lowers it to that month's
  // last day (31 to 28), while a year without 29 February sets it to 1.
  const Case Cases[] = {
      {"31 March to February", {2023, 3, 31}, "{ENTER}2{ENTER}", {2023, 2, 28}},
      {"29 February 2024 to 2023", {2024, 2, 29}, "{RIGHT}{RIGHT}{ENTER}2023{ENTER}", {2023, 2, 1}},
      {"stepping the day wraps", {2023, 4, 30}, "{RIGHT}+", {2023, 4, 1}},
      {"Left goes back a field", {2023, 4, 30}, "{RIGHT}{RIGHT}{LEFT}-", {2023, 4, 29}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    FORM_PAINTER_STATEMENT *D = F.Add(DateOp(STR_DATE, STR_HELP, 4));
    D->CurrentValue.Type = EFI_IFR_TYPE_DATE;
    D->CurrentValue.Value.date = C.Date;
    EXPECT_EQ(Display(F, C.Keys), EFI_SUCCESS);
    // The whole date is returned even though one field was edited, so the untouched fields are
    // compared too.
    EXPECT_EQ(F.Input.InputValue.Type, EFI_IFR_TYPE_DATE);
    EXPECT_EQ(F.Input.InputValue.Value.date.Year, C.Result.Year);
    EXPECT_EQ(F.Input.InputValue.Value.date.Month, C.Result.Month);
    EXPECT_EQ(F.Input.InputValue.Value.date.Day, C.Result.Day);
  }
}

TEST_F(InputTest, StringsInsertAtTheCursorUpToTheirMaximum) {
  struct Case {
    const char *Name;
    UINT8 Max;
    std::u16string Start;
    const char *Keys;
    std::u16string Result;
  };
  // The cursor starts behind the last character. In the third case Backspace turns "abcd" into
  // "abc", two Lefts put the cursor behind the a, and Delete removes the b, which leaves "ac".
  const Case Cases[] = {
      {"insert before the last", 8, u"abcdefg", "{ENTER}{LEFT}X{ENTER}", u"abcdefXg"},
      {"a ninth character is ignored", 8, u"abcdefg", "{ENTER}XY{ENTER}", u"abcdefgX"},
      {"backspace and delete", 8, u"abcd", "{ENTER}{BS}{LEFT}{LEFT}{DEL}{ENTER}", u"ac"},
      {"a maximum of 0 takes nothing", 0, u"", "{ENTER}abc{ENTER}", u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    FORM_PAINTER_STATEMENT *S = F.Add(StringOp(STR_STRING, STR_HELP, 6, 0, C.Max));
    F.SetString(S, C.Start, C.Max);
    EXPECT_EQ(Display(F, C.Keys), EFI_SUCCESS);
    // A buffer is expected for an empty result too; its text then has no characters.
    ASSERT_NE(F.Input.InputValue.Buffer, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(F.Input.InputValue.Buffer)), C.Result);
    // The length is that of the question's storage and does not shrink with the text typed.
    EXPECT_EQ(F.Input.InputValue.BufferLen, S->CurrentValue.BufferLen);
    // Besides the buffer, the text is returned as a string id, and 0 would mean there is none.
    EXPECT_NE(F.Input.InputValue.Value.string, 0);
    ReleaseInput(F);
  }
}

TEST_F(InputTest, AStringShorterThanItsMinimumIsRefused) {
  TestForm F(Hii, STR_TITLE);
  FORM_PAINTER_STATEMENT *S = F.Add(StringOp(STR_STRING, STR_HELP, 6, 3, 8));
  F.SetString(S, u"", 8);
  // "ab" is one character short of the minimum of 3. In the second script Enter closes the message
  // and Esc leaves the form.
  EXPECT_EQ(Display(F, "{ENTER}ab{ENTER}", "{ENTER}{ESC}"), EFI_SUCCESS);
  EXPECT_TRUE(testbed::test::Has(Screen(), "Please enter enough characters"));
  EXPECT_EQ(F.Input.InputValue.Buffer, nullptr);
  EXPECT_EQ(F.Input.Action, BROWSER_ACTION_FORM_EXIT);
  // An empty string shows '_'.
  EXPECT_EQ(Row(4).substr(30, 1), "_");
}

TEST_F(InputTest, APickListOfThirtyShowsEighteenWithMarks) {
  // The area used below is 100 columns by 28 rows, which the usual console of 80 by 25 cannot
  // hold.
  Restart(100, 31);
  for (UINT8 Current : {1, 25}) {
    SCOPED_TRACE(int(Current));
    TestForm F(Hii, STR_TITLE);
    // A statement area of 20 rows (3 to 23).
    EFI_SCREEN_DESCRIPTOR Area = {0, 100, 0, 28};
    F.Form.ScreenDimensions = &Area;
    FORM_PAINTER_STATEMENT *O = F.Add(OneOfOp(STR_ONEOF, STR_HELP, 3));
    O->CurrentValue.Value.u8 = Current;
    // The option value equals its number, so a current value of 25 puts the highlight on "Option
    // 25".
    for (unsigned N = 1; N <= 30; N++) F.Option(O, OptionString(N), 0, N);
    EXPECT_EQ(Display(F, "{ENTER}", "{ESC}{ESC}"), EFI_SUCCESS);
    // The list scrolls just far enough to show the current choice. Rows 4 to 21 hold 18 options,
    // so with option 25 in the last row the first one is 25 - 18 + 1 = 8.
    std::string First = Current == 1 ? "Option 1" : "Option 8";
    std::string Last = Current == 1 ? "Option 18" : "Option 25";
    EXPECT_EQ(Cells(44, 4, unsigned(First.size())), First);
    EXPECT_EQ(Cells(44, 21, unsigned(Last.size())), Last);
    // More options follow in both cases, since the last one shown is 18 or 25 out of 30.
    EXPECT_NE(Row(22).find("▼"), std::string::npos);
    // The up mark depends on the scroll position: it is absent when the list starts at option 1
    // and present when it starts at option 8.
    EXPECT_EQ(Row(3).find("▲") != std::string::npos, Current == 25);
    // The highlighted choice in 0x3F.
    EXPECT_EQ(AttributeAt(44, Current == 1 ? 4 : 21), 0x3F);
  }
}

TEST_F(InputTest, PickListsReturnTheChoiceAndRefuseAnUnchangedOne) {
  TestForm F(Hii, STR_TITLE);
  FORM_PAINTER_STATEMENT *O = F.Add(OneOfOp(STR_ONEOF, STR_HELP, 3));
  O->CurrentValue.Value.u8 = 2;
  F.Option(O, STR_RED, 0, 1);
  F.Option(O, STR_GREEN, 0, 2);
  F.Option(O, STR_BLUE, 0, 3);
  // The list opens on the current choice, Green, so one Down reaches Blue with the value 3.
  EXPECT_EQ(Display(F, "{ENTER}{DOWN}{ENTER}"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.InputValue.Value.u8, 3);
  // Enter on the current choice is no change: the loop goes on; Esc leaves.
  TestForm G(Hii, STR_TITLE);
  FORM_PAINTER_STATEMENT *P = G.Add(OneOfOp(STR_ONEOF, STR_HELP, 3));
  P->CurrentValue.Value.u8 = 2;
  G.Option(P, STR_RED, 0, 1);
  G.Option(P, STR_GREEN, 0, 2);
  EXPECT_EQ(Display(G, "{ENTER}{ENTER}{ESC}"), EFI_SUCCESS);
  EXPECT_EQ(G.Input.Action, BROWSER_ACTION_FORM_EXIT);
  // InputValue stays at 0, although the question holds 2: an unchanged choice is not reported
  // back.
  EXPECT_EQ(G.Input.InputValue.Value.u8, 0);
}

TEST_F(InputTest, OrderedListsMoveOptionsWithPlusAndMinus) {
  struct Case {
    const char *Name;
    const char *Keys;
    std::vector<UINT8> Result;  // empty: no value returned
  };
  // The highlight starts on the first option. Moving option 2 up or option 1 down both turn 1, 2,
  // 3 into 2, 1, 3. Enter returns a buffer only if the order has changed, and Esc drops the move.
  const Case Cases[] = {
      {"plus moves up", "{ENTER}{DOWN}+{ENTER}", {2, 1, 3}},
      {"minus moves down", "{ENTER}-{ENTER}", {2, 1, 3}},
      {"unchanged", "{ENTER}{ENTER}{ESC}", {}},
      {"escape restores", "{ENTER}-{ESC}{ESC}", {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    FORM_PAINTER_STATEMENT *S = F.Add(OrderedListOp(STR_ORDER, STR_HELP, 8, 3));
    F.Option(S, STR_RED, 0, 1);
    F.Option(S, STR_GREEN, 0, 2);
    F.Option(S, STR_BLUE, 0, 3);
    F.SetBuffer(S, {1, 2, 3}, EFI_IFR_TYPE_BUFFER);
    EXPECT_EQ(Display(F, C.Keys), EFI_SUCCESS);
    if (C.Result.empty()) {
      EXPECT_EQ(F.Input.InputValue.Buffer, nullptr);
      // The options are in the order of the current value again.
      EXPECT_EQ(OPTION_FROM_LINK(S->OptionListHead.ForwardLink)->OptionOpCode->Value.u8, 1);
    } else {
      ASSERT_NE(F.Input.InputValue.Buffer, nullptr);
      // The option values are 8 bits wide, so the three containers are the first three bytes.
      EXPECT_EQ(std::vector<UINT8>(F.Input.InputValue.Buffer, F.Input.InputValue.Buffer + 3), C.Result);
      ReleaseInput(F);
    }
  }
}

TEST_F(InputTest, ValuesThatMatchNoOptionAreRepaired) {
  // A one-of of 7 against options 1, 2, 3: the message, then 1 for the browser.
  TestForm F(Hii, STR_TITLE);
  FORM_PAINTER_STATEMENT *O = F.Add(OneOfOp(STR_ONEOF, STR_HELP, 3));
  O->CurrentValue.Value.u8 = 7;
  F.Option(O, STR_RED, 0, 1);
  F.Option(O, STR_GREEN, 0, 2);
  F.Option(O, STR_BLUE, 0, 3);
  // The empty script shows that the mismatch is found without a key being pressed. The Enter
  // closes the message, and Display then returns with no Esc, because the repaired value goes to
  // the browser at once.
  EXPECT_EQ(Display(F, "", "{ENTER}"), EFI_SUCCESS);
  EXPECT_TRUE(testbed::test::Has(Screen(), "Question value mismatch with Option value!"));
  // The statement is returned with the value, so that the browser knows which question the repair
  // belongs to.
  EXPECT_EQ(F.Input.SelectedStatement, O);
  EXPECT_EQ(F.Input.InputValue.Type, 0);
  EXPECT_EQ(F.Input.InputValue.Value.u8, 1);
  // An ordered list 2, 1, 0 of 3 containers lacks Blue: 2, 1, 3.
  TestForm G(Hii, STR_TITLE);
  FORM_PAINTER_STATEMENT *S = G.Add(OrderedListOp(STR_ORDER, STR_HELP, 8, 3));
  G.Option(S, STR_RED, 0, 1);
  G.Option(S, STR_GREEN, 0, 2);
  G.Option(S, STR_BLUE, 0, 3);
  // The 0 is an empty container. The repair keeps 2 and 1 where they are and puts the missing 3 in
  // that place, so a user's order is not lost.
  G.SetBuffer(S, {2, 1, 0}, EFI_IFR_TYPE_BUFFER);
  EXPECT_EQ(Display(G, "", "{ENTER}"), EFI_SUCCESS);
  ASSERT_NE(G.Input.InputValue.Buffer, nullptr);
  EXPECT_EQ(std::vector<UINT8>(G.Input.InputValue.Buffer, G.Input.InputValue.Buffer + 3), (std::vector<UINT8>{2, 1, 3}));
  ReleaseInput(G);
  // The next display of the form comes back to the repaired statement.
  G.SetBuffer(S, {2, 1, 3}, EFI_IFR_TYPE_BUFFER);
  EXPECT_EQ(Display(G, ""), EFI_SUCCESS);
  // An ordered list takes one row for each option, here rows 4 to 6. The blank after <Green> shows
  // that the text ends there.
  EXPECT_EQ(Row(4).substr(30, 8), "<Green> ");
  EXPECT_EQ(Row(6).substr(30, 6), "<Blue>");
}

TEST_F(InputTest, ValueTexts) {
  struct Case {
    const char *Name;
    Bytes Op;
    UINT8 Type;
    // The raw value is laid over the value union, lowest byte first. For the time 0x3B0A07 the
    // bytes are 07, 0A and 3B, which are hour 7, minute 10 and second 59. For the failed date
    // 0xFFFF00FF the month and day bytes are both FF.
    UINT64 Value;
    // The question marks of the failed date are written as separate literals, because two of them
    // followed by a slash form a trigraph that stands for a backslash.
    const char *Text;
  };
  // The first two cases hold the same byte, 0xF6, and differ in display format alone: unsigned it
  // is 246, signed it is 246 - 256 = -10. A format the engine does not know leaves the brackets
  // empty.
  const Case Cases[] = {
      {"signed 8-bit", NumericOp(STR_NUMERIC, STR_HELP, 2, 0, EFI_IFR_DISPLAY_INT_DEC, 0, 0, 0), 0, 0xF6, "[-10]"},
      {"unsigned 8-bit", NumericOp(STR_NUMERIC, STR_HELP, 2, 0, EFI_IFR_DISPLAY_UINT_DEC, 0, 0, 0), 0, 0xF6, "[246]"},
      {"hexadecimal", NumericOp(STR_NUMERIC, STR_HELP, 2, 1, EFI_IFR_DISPLAY_UINT_HEX, 0, 0, 0), 1, 0xBEEF, "[BEEF]"},
      {"unsigned 64-bit above 2^63", NumericOp(STR_NUMERIC, STR_HELP, 2, 3, EFI_IFR_DISPLAY_UINT_DEC, 0, 0, 0), 3,
       0xFFFFFFFFFFFFFFFFull, "[18446744073709551615]"},
      {"unsupported format", NumericOp(STR_NUMERIC, STR_HELP, 2, 0, 0x30, 0, 0, 0), 0, 5, "[]"},
      {"checkbox off", CheckBoxOp(STR_CHECKBOX, STR_HELP, 1), EFI_IFR_TYPE_BOOLEAN, 0, "[ ]"},
      {"time", TimeOp(STR_TIME, STR_HELP, 9), EFI_IFR_TYPE_TIME, 0x3B0A07, "[07:10:59]"},
      {"failed date", DateOp(STR_DATE, STR_HELP, 4), EFI_IFR_TYPE_DATE, 0xFFFF00FF, "[?" "?/?" "?/?" "?" "?" "?]"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    FORM_PAINTER_STATEMENT *S = F.Add(C.Op);
    S->CurrentValue.Type = C.Type;
    S->CurrentValue.Value.u64 = C.Value;
    EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
    // The extra blank after the text catches stray characters behind the closing bracket.
    EXPECT_EQ(Row(4).substr(30, std::strlen(C.Text) + 1), std::string(C.Text) + " ");
  }
  // A date the browser failed to read says so in its help.
  EXPECT_EQ(Row(5).substr(57), "Get date/time fail,");
}

TEST_F(InputTest, SpaceTogglesACheckbox) {
  TestForm F(Hii, STR_TITLE);
  FORM_PAINTER_STATEMENT *S = F.Add(CheckBoxOp(STR_CHECKBOX, STR_HELP, 1));
  S->CurrentValue.Type = EFI_IFR_TYPE_BOOLEAN;
  // Space alone changes the value and returns it; no Enter is needed to commit.
  EXPECT_EQ(Display(F, " "), EFI_SUCCESS);
  EXPECT_EQ(F.Input.InputValue.Type, EFI_IFR_TYPE_BOOLEAN);
  EXPECT_EQ(F.Input.InputValue.Value.b, 1);
  EXPECT_EQ(F.Input.SelectedStatement, S);
}

// Password checks as the browser answers them, with the texts it was given.
struct PasswordScript {
  // Used up from the front, one status for each call; when none are left the check answers
  // EFI_SUCCESS.
  std::vector<EFI_STATUS> Answers;
  std::vector<std::u16string> Seen;  // "<null>" for NULL
};
// The check has no parameter for test data, so the running case is reached through this pointer.
// It must be set before Display can call ScriptedCheck, which uses it without a null test.
PasswordScript *gScript = nullptr;

EFI_STATUS EFIAPI ScriptedCheck(FORM_PAINTER_FORM *Form, FORM_PAINTER_STATEMENT *Statement, EFI_STRING Password) {
  // Null and an empty text are recorded differently, because the engine passes them at different
  // moments: empty to ask whether a password is set, null after a confirmation that differs.
  gScript->Seen.push_back(Password == nullptr ? u"<null>" : std::u16string(Password));
  if (gScript->Answers.empty()) return EFI_SUCCESS;
  EFI_STATUS Status = gScript->Answers.front();
  gScript->Answers.erase(gScript->Answers.begin());
  return Status;
}

TEST_F(InputTest, PasswordsThroughTheBrowsersCheck) {
  struct Case {
    const char *Name;
    std::vector<EFI_STATUS> Answers;
    const char *Keys;
    const char *Finish;
    std::vector<std::u16string> Seen;
    std::u16string NewPassword;  // empty: no value
    const char *Shown;           // a text of the last dialog, or ""
  };
  // The answer to the first, empty check steers the dialog. EFI_SUCCESS means no password is set,
  // so the new one is asked for twice. EFI_ALREADY_STARTED asks for the old one, which goes
  // through the check again: EFI_SUCCESS leads on to the new password, EFI_NOT_READY to "Incorrect
  // password".
  const Case Cases[] = {
      {"none set yet", {EFI_SUCCESS}, "{ENTER}abc{ENTER}abc{ENTER}", "{ESC}", {u""}, u"abc", ""},
      {"the old one first", {EFI_ALREADY_STARTED, EFI_SUCCESS}, "{ENTER}old{ENTER}new{ENTER}new{ENTER}", "{ESC}",
       {u"", u"old"}, u"new", ""},
      {"a wrong old one", {EFI_ALREADY_STARTED, EFI_NOT_READY}, "{ENTER}bad{ENTER}", "{ENTER}{ESC}", {u"", u"bad"}, u"",
       "Incorrect password"},
      {"confirmation differs", {EFI_SUCCESS}, "{ENTER}abc{ENTER}abd{ENTER}", "{ENTER}{ESC}", {u"", u"<null>"}, u"",
       "Passwords are not the same"},
      {"not available yet", {EFI_NOT_AVAILABLE_YET}, "{ENTER}", "{ESC}", {u""}, u"", ""},
#if QOR_RELEASE_OLDER
      {"unsupported is not available yet", {EFI_UNSUPPORTED}, "{ENTER}", "{ESC}", {u""}, u"", ""},
#else
      {"unsupported", {EFI_UNSUPPORTED}, "{ENTER}", "{ENTER}{ESC}", {u""}, u"",
       "Unsupported! Because no interactieve flag or no ConfigAccess protocol!"},
#endif
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The answers are copied, as ScriptedCheck removes them one by one and the table is const.
    PasswordScript Script{C.Answers, {}};
    gScript = &Script;
    TestForm F(Hii, STR_TITLE);
    FORM_PAINTER_STATEMENT *S = F.Add(PasswordOp(STR_PASSWORD, STR_HELP, 10, 0, 8));
    F.SetString(S, u"", 8);
    S->PasswordCheck = ScriptedCheck;
    EXPECT_EQ(Display(F, C.Keys, C.Finish), EFI_SUCCESS);
    // Compares the number and order of the calls as well as the texts. A new password is not among
    // them: it goes back to the browser in InputValue.
    EXPECT_EQ(Script.Seen, C.Seen);
    if (C.NewPassword.empty()) {
      EXPECT_EQ(F.Input.InputValue.Buffer, nullptr);
    } else {
      ASSERT_NE(F.Input.InputValue.Buffer, nullptr);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(F.Input.InputValue.Buffer)), C.NewPassword);
      ReleaseInput(F);
    }
    if (*C.Shown != 0) {
      EXPECT_TRUE(testbed::test::Has(Screen(), C.Shown)) << Screen();
    }
    // A password is never shown.
    EXPECT_FALSE(testbed::test::Has(Screen(), "abc"));
    // Script ends with this pass of the loop, so the pointer must not outlast it.
    gScript = nullptr;
  }
}

}  // namespace
}  // namespace formpainter::test

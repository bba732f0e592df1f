// Hot keys and their confirmation, the save-or-discard question, browser statuses with the
// warning count-down, modal and front-page forms, repainting, the highlight memory, languages.
#include "FormPainterTestSupport.h"

#include <Protocol/SimpleTextOut.h>

namespace formpainter::test {
namespace {

class BehaviourTest : public EngineTest {
 protected:
  UINT16 NewString(const std::u16string &Text) { return HiiSetString(Hii, 0, Text.c_str(), nullptr); }
};

// The boolean type has to be set by hand: ProcessQuestion copies it into the input when the box is
// toggled.
FORM_PAINTER_STATEMENT *AddCheckBox(TestForm &F, UINT16 Prompt, UINT16 Id) {
  FORM_PAINTER_STATEMENT *S = F.Add(CheckBoxOp(Prompt, STR_HELP, Id));
  S->CurrentValue.Type = EFI_IFR_TYPE_BOOLEAN;
  return S;
}

// Each row puts one hot key on a fresh form and checks the composed question, the answer keys and
// the resulting action. Action is a bit mask, and the question joins one phrase for each bit:
// default, submit and reset together give one sentence with two "and".
TEST_F(BehaviourTest, HotKeysAskBeforeTheyAct) {
  struct Case {
    const char *Name;
    UINT32 Action;
    const char *Keys;
    const char *Question;
    UINT32 Result;
  };
  // The refused row expects the form-exit action because 'N' only drops the hot key; the Esc after
  // it then leaves the form.
  const Case Cases[] = {
      {"F9 confirmed", BROWSER_ACTION_DEFAULT, "{F9}", "Load default configuration?", BROWSER_ACTION_DEFAULT},
      {"F10 refused", BROWSER_ACTION_SUBMIT, "{F10}", "Save configuration changes?", BROWSER_ACTION_FORM_EXIT},
      {"discard and exit", BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT, "{F9}",
       "Discard configuration changes and exit?", BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT},
      {"defaults, submit, reset", BROWSER_ACTION_DEFAULT | BROWSER_ACTION_SUBMIT | BROWSER_ACTION_RESET, "{F9}",
       "Load default configuration and save configuration changes and reset?",
       BROWSER_ACTION_DEFAULT | BROWSER_ACTION_SUBMIT | BROWSER_ACTION_RESET},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestForm F(Hii, STR_TITLE);
    UINT16 Scan = C.Keys == std::string("{F10}") ? SCAN_F10 : SCAN_F9;
    F.HotKey(Scan, C.Action, 0, u"Hot key");
    AddCheckBox(F, STR_CHECKBOX, 1);
    // Whether a row confirms is derived from its expected result, so a new row that expects
    // BROWSER_ACTION_FORM_EXIT gets the refusing keys.
    bool Confirm = C.Result != BROWSER_ACTION_FORM_EXIT;
    // Other keys do not answer; 'y' confirms, 'N' refuses (then Esc leaves the form).
    EXPECT_EQ(Display(F, C.Keys, Confirm ? "xy" : "N{ESC}"), EFI_SUCCESS);
    EXPECT_TRUE(testbed::test::Has(Screen(), C.Question)) << Screen();
    EXPECT_TRUE(testbed::test::Has(Screen(), "Press 'Y' to confirm, 'N'/'ESC' to ignore."));
    EXPECT_EQ(F.Input.Action, C.Result);
    // These hot keys were registered with default id 0.
    EXPECT_EQ(F.Input.DefaultId, 0);
  }
  // A hot key without any of the five actions acts at once; its default id comes with 0x2.
  TestForm F(Hii, STR_TITLE);
  F.HotKey(SCAN_F9, BROWSER_ACTION_DEFAULT, 7, u"F9");
  F.HotKey(SCAN_F5, BROWSER_ACTION_FORM_EXIT, 0, u"F5");
  AddCheckBox(F, STR_CHECKBOX, 1);
  // Form exit asks nothing, so no 'y' follows here, unlike the F9 case below.
  EXPECT_EQ(Display(F, "{F5}"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.Action, BROWSER_ACTION_FORM_EXIT);
  EXPECT_EQ(Display(F, "{F9}y"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.DefaultId, 7);
}

// Calls the protocol function directly, without a form. Each row starts with keys that are no
// answer, to show that the dialog waits; the first also tries Enter and F10, which might be
// expected to confirm. Letters count in either case, and Esc gives BROWSER_ACTION_NONE, apart from
// the discard of 'n'.
TEST_F(BehaviourTest, ConfirmDataChangeTakesOnlyItsKeys) {
  struct Case {
    const char *Keys;
    UINTN Answer;
  };
  const Case Cases[] = {{"zq{ENTER}{F10}y", BROWSER_ACTION_SUBMIT},
                        {"zY", BROWSER_ACTION_SUBMIT},
                        {"zn", BROWSER_ACTION_DISCARD},
                        {"z{ESC}", BROWSER_ACTION_NONE}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    Keys(C.Keys);
    EXPECT_EQ(mPrivateData.FormDisplayProtocol.ConfirmDataChange(), C.Answer);
    EXPECT_TRUE(testbed::test::Has(testbed::ScreenText(), "Changes have not saved. Save Changes and exit?"));
    EXPECT_TRUE(testbed::test::Has(testbed::ScreenText(),
                                   "Press 'Y' to save and exit, 'N' to discard and exit, 'ESC' to cancel."));
  }
}

// A form with a browser status shows a dialog in place of its statements. Each row gives the
// status, an optional text or opcode that supplies the message, the answering keys and the action
// that must come back; action 0 belongs to dialogs that are merely acknowledged.
TEST_F(BehaviourTest, BrowserStatusesShowTheirTextAndTakeTheirAnswer) {
  // Four bytes: the opcode, its length and the 16-bit id of the message.
  Bytes Inconsistent = {EFI_IFR_INCONSISTENT_IF_OP, 4};
  Put16(Inconsistent, STR_WARNING);
  struct Case {
    UINT32 Status;
    const char16_t *ErrorString;
    const Bytes *OpCode;
    const char *Keys;
    const char *Text;
    const char *Prompt;
    UINT32 Action;
  };
  // Rows starting with 'x' prove that an unrelated key does not close the dialog. A text of the
  // browser's own replaces the built-in one for the same status. An unknown status, or
  // BROWSER_NO_SUBMIT_IF without an opcode, falls back to the general error text.
  const Case Cases[] = {
      {BROWSER_FORM_NOT_FOUND, nullptr, nullptr, "x{ENTER}", "Form not found, return!", "Press ENTER to continue", 0},
      {BROWSER_FORM_SUPPRESS, nullptr, nullptr, "{ENTER}", "Form is suppressed. Nothing is displayed.", "Press ENTER", 0},
      {BROWSER_PROTOCOL_NOT_FOUND, nullptr, nullptr, "{ENTER}",
       "Convert string to device path fail. Can't goto the destination.", "Press ENTER", 0},
      {BROWSER_SUBMIT_FAIL, nullptr, nullptr, "xg", "Failed to Save",
       "Press D(d) to discard changes for this form, Press G(g) to go to this form", BROWSER_ACTION_GOTO},
      {BROWSER_SUBMIT_FAIL, nullptr, nullptr, "D", "Failed to Save", "Press D(d)", BROWSER_ACTION_DISCARD},
      {BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, nullptr, nullptr, "c", "NO_SUBMIT_IF check fail.",
       "Press D(d) to discard changes for this form, Press C(c) to check the error", BROWSER_ACTION_GOTO},
      {BROWSER_NO_SUBMIT_IF, nullptr, nullptr, "{ENTER}", "Browser met some error, return!", "Press ENTER", 0},
      {BROWSER_INCONSISTENT_IF, nullptr, &Inconsistent, "{ENTER}", "Count is large", "Press ENTER", 0},
      {BROWSER_RECONNECT_REQUIRED, nullptr, nullptr, "{ENTER}", "Reconnect is required, exit and reconnect",
       "Press ENTER", 0},
      {BROWSER_RECONNECT_FAIL, nullptr, nullptr, "{ENTER}", "Reconnect the controller failed!", "Press ENTER", 0},
      {BROWSER_RECONNECT_SAVE_CHANGES, nullptr, nullptr, "n",
       "Reconnect is required, confirm the changes then exit and reconnect", "Press 'Y' to save, 'N' to discard",
       BROWSER_ACTION_DISCARD},
      {BROWSER_RECONNECT_SAVE_CHANGES, nullptr, nullptr, "y", "Reconnect is required", "Press 'Y'", BROWSER_ACTION_GOTO},
      {BROWSER_FORM_SUPPRESS, u"The browser's own words", nullptr, "{ENTER}", "The browser's own words", "Press ENTER", 0},
      {0x80000042, nullptr, nullptr, "{ENTER}", "Browser met some error, return!", "Press ENTER", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    // Rows share one console, and several expect the same prompt; without clearing, text from the
    // row before could satisfy the checks.
    gST->ConOut->ClearScreen(gST->ConOut);
    TestForm F(Hii, STR_TITLE);
    F.Form.BrowserStatus = C.Status;
    F.Form.ErrorString = const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(C.ErrorString));
    if (C.OpCode != nullptr) {
      F.Form.HighLightedStatement = F.Add(*C.OpCode);
      // Add also links the opcode into the form. Emptying the list leaves it reachable only
      // through HighLightedStatement, which is where the message is taken from; the check box
      // added next is then the form's only statement.
      InitListHead(&F.Form.StatementListHead);
    }
    AddCheckBox(F, STR_CHECKBOX, 1);
    // The dialog is on the screen before the first key; the keys answer it.
    EXPECT_EQ(Display(F, "", C.Keys), EFI_SUCCESS);
    EXPECT_TRUE(testbed::test::Has(Screen(), C.Text)) << Screen();
    EXPECT_TRUE(testbed::test::Has(Screen(), C.Prompt)) << Screen();
    EXPECT_EQ(F.Input.Action, C.Action);
    // The form itself is not drawn.
    EXPECT_FALSE(testbed::test::Has(testbed::ScreenText(), "Gallery Setup"));
  }
}

// Every string the console is asked to print.
std::vector<std::u16string> *gPrinted = nullptr;
// The console's own function, kept so that the hook can pass its output on. It must be set before
// the hook is installed.
EFI_TEXT_STRING gRealOutputString = nullptr;
// Has to match the protocol's signature, which leaves no room for a context; hence the two
// globals. With gPrinted NULL it only forwards.
EFI_STATUS EFIAPI RecordOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (gPrinted != nullptr) gPrinted->push_back(reinterpret_cast<const char16_t *>(String));
  return gRealOutputString(This, String);
}

// The screen keeps just the last number of a count-down, so the test records every printed string
// and picks the numbers out. It replaces a console function for the duration of one call and
// measures the time with the runtime clock.
TEST_F(BehaviourTest, AWarningCountsDownAndClosesByItself) {
  TestForm F(Hii, STR_TITLE);
  Bytes Warning = {EFI_IFR_WARNING_IF_OP, 5};
  Put16(Warning, STR_WARNING);
  // The last of the five opcode bytes is the timeout in seconds, here 5.
  Warning.push_back(5);
  F.Form.BrowserStatus = BROWSER_WARNING_IF;
  F.Form.HighLightedStatement = F.Add(Warning);
  std::vector<std::u16string> Printed;
  // Both globals are filled before the hook goes in, since the first output already uses them.
  gPrinted = &Printed;
  gRealOutputString = gST->ConOut->OutputString;
  gST->ConOut->OutputString = RecordOutput;
  EFI_TIME Before, After;
  gRT->GetTime(&Before, nullptr);
  // Called directly and without any keys, so only the timeout can end the dialog.
  EXPECT_EQ(FormDisplay(&F.Form, &F.Input), EFI_SUCCESS);
  gRT->GetTime(&After, nullptr);
  // Undone before the local vector goes out of scope; otherwise later output would be recorded
  // through a dangling pointer.
  gST->ConOut->OutputString = gRealOutputString;
  gPrinted = nullptr;
  std::vector<std::u16string> Counts;
  for (const std::u16string &S : Printed) {
    // Each count is printed as a string of its own, so a single digit identifies it among the
    // frame and message texts.
    if (S.size() == 1 && S[0] >= u'0' && S[0] <= u'9') Counts.push_back(S);
  }
  EXPECT_EQ(Counts, (std::vector<std::u16string>{u"5", u"4", u"3", u"2", u"1"}));
  // One second after 1 the dialog closes: five seconds in all.
  EXPECT_EQ((After.Second + 60 - Before.Second) % 60, 5);
  EXPECT_TRUE(testbed::test::Has(testbed::ScreenText(), "Count is large"));
  // Enter ends it at once.
  TestForm G(Hii, STR_TITLE);
  G.Form.BrowserStatus = BROWSER_WARNING_IF;
  G.Form.HighLightedStatement = G.Add(Warning);
  gRT->GetTime(&Before, nullptr);
  EXPECT_EQ(Display(G, "{ENTER}"), EFI_SUCCESS);
  gRT->GetTime(&After, nullptr);
  // One second is allowed because the clock may tick over between the two readings.
  EXPECT_LE((After.Second + 60 - Before.Second) % 60, 1);
}

// Esc and F10 come first and must do nothing; Enter then selects the action. Action 0 shows that
// neither key took effect, and the selected statement shows that the form was still running.
TEST_F(BehaviourTest, AModalFormIgnoresEscapeAndHotKeys) {
  TestForm F(Hii, STR_TITLE);
  F.Form.Attribute = HII_DISPLAY_MODAL;
  F.HotKey(SCAN_F10, BROWSER_ACTION_SUBMIT, 0, u"F10=Save");
  FORM_PAINTER_STATEMENT *A = F.Add(ActionOp(STR_ACTION, STR_HELP, 7));
  EXPECT_EQ(Display(F, "{ESC}{F10}", "{ENTER}"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.Action, 0u);
  EXPECT_EQ(F.Input.SelectedStatement, A);
  // No frame, no key help, no help column; the prompt moves right by (R - L) / 6.
  EXPECT_FALSE(testbed::test::Has(Screen(), "Gallery Setup"));
  EXPECT_FALSE(testbed::test::Has(Screen(), "Help for this item"));
  // Other forms in these tests show the prompt after 3 blanks, this one after 16, a shift of 13.
  // The 25 characters compared are those 16 and the 9 of "Apply now".
  EXPECT_EQ(Row(4).substr(0, 25), std::string(16, ' ') + "Apply now");
}

// Displays the same form before and after ExitDisplay and compares the whole screen, so any part
// the engine wrongly believes to be still painted would be missing from the second picture.
TEST_F(BehaviourTest, ExitDisplayMakesTheNextFormRepaintEverything) {
  TestForm F(Hii, STR_TITLE);
  AddCheckBox(F, STR_CHECKBOX, 1);
  EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
  std::string First = testbed::ScreenText();
  // Writes behind the engine's back, once in the last row and once in the middle, at places the
  // engine has no record of.
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, 24);
  gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"left over"));
  gST->ConOut->SetCursorPosition(gST->ConOut, 40, 12);
  gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"left over"));
  ExitDisplay();
  EXPECT_EQ(testbed::ScreenText(), "");
  EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
  EXPECT_EQ(testbed::ScreenText(), First);
}

// Covers the two ways a form comes back with its highlight: after a refresh event, where the
// engine has to remember the statement, and after a value change, where the browser names it in
// HighLightedStatement.
TEST_F(BehaviourTest, TheHighlightStaysAfterARefreshAndAValueChange) {
  // Three byte-identical text statements: the memory tells them apart by their index.
  TestForm F(Hii, STR_TITLE);
  F.Add(TextOp(STR_TEXT, STR_HELP));
  FORM_PAINTER_STATEMENT *Second = F.Add(TextOp(STR_TEXT, STR_HELP));
  F.Add(TextOp(STR_TEXT, STR_HELP));
  EFI_EVENT Refresh;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Refresh), EFI_SUCCESS);
  // Timer units are 100 ns, so 10000000 is one second: enough for the Down key to be handled
  // before the event ends the display.
  ASSERT_EQ(gBS->SetTimer(Refresh, TimerRelative, 10000000), EFI_SUCCESS);
  F.Form.FormRefreshEvent = Refresh;
  EXPECT_EQ(Display(F, "{DOWN}"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.Action, BROWSER_ACTION_NONE);
  EXPECT_EQ(F.Input.SelectedStatement, Second);
  // Cleared so that the statement checked below can only come from the second display.
  F.Input = {};
  // The event has already fired; the second display must run without it.
  F.Form.FormRefreshEvent = nullptr;
  EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
  EXPECT_EQ(F.Input.SelectedStatement, Second);
  gBS->CloseEvent(Refresh);

  // After a change the browser names the changed statement: the page stays where it was.
  TestForm G(Hii, STR_TITLE);
  std::vector<FORM_PAINTER_STATEMENT *> Boxes;
  // Ids and prompts count from 1, the vector from 0, so Boxes[17] is "Option 18".
  for (unsigned N = 1; N <= 30; N++) Boxes.push_back(AddCheckBox(G, OptionString(N), UINT16(N)));
  // Page down puts Option 16 at the top, two steps down reach Option 18, and the space toggles it.
  EXPECT_EQ(Display(G, "{PGDN}{DOWN}{DOWN} "), EFI_SUCCESS);
  EXPECT_EQ(G.Input.SelectedStatement, Boxes[17]);
  G.Form.HighLightedStatement = Boxes[17];
  // Plays the browser's part: the engine reports the new value, and storing it in the question is
  // left to the caller.
  Boxes[17]->CurrentValue.Value.b = 1;
  G.Input = {};
  EXPECT_EQ(Display(G, ""), EFI_SUCCESS);
  // The top row shows that the page did not scroll to suit the highlight: Option 18 is still two
  // rows below Option 16.
  EXPECT_EQ(Row(4).substr(0, 12), "   Option 16");
  EXPECT_EQ(Row(6).substr(0, 12), "   Option 18");
  EXPECT_EQ(Row(6).substr(30, 3), "[X]");
  EXPECT_EQ(G.Input.SelectedStatement, Boxes[17]);
}

// The form set's GUID makes this a front page, which changes the layout and takes Esc away. Enter
// after the ignored Esc proves that the form was still open.
TEST_F(BehaviourTest, AFrontPageShowsItsBannerAndIgnoresEscape) {
  static constexpr EFI_GUID kFrontPage = FRONT_PAGE_FORMSET_GUID;
  TestForm F(Hii, STR_TITLE);
  // Supplies the GUID by which the form is recognised as a front page; the banners follow it.
  F.AddFormSetLevel(FormSetOp(kFrontPage, STR_TITLE));
  F.AddFormSetLevel(BannerOp(STR_BANNER_LEFT, 1, EFI_IFR_BANNER_ALIGN_LEFT));
  F.AddFormSetLevel(BannerOp(STR_BANNER_CENTER, 2, EFI_IFR_BANNER_ALIGN_CENTER));
  F.AddFormSetLevel(BannerOp(STR_BANNER_RIGHT, 3, EFI_IFR_BANNER_ALIGN_RIGHT));
  // Outside the table: ignored.
  F.AddFormSetLevel(BannerOp(STR_RED, 6, EFI_IFR_BANNER_ALIGN_LEFT));
  F.AddFormSetLevel(BannerOp(STR_RED, 1, 3));
  FORM_PAINTER_STATEMENT *A = F.Add(ActionOp(STR_ACTION, STR_HELP, 7));
  EXPECT_EQ(Display(F, "{ESC}", "{ENTER}"), EFI_SUCCESS);
  EXPECT_EQ(F.Input.Action, 0u);
  EXPECT_EQ(F.Input.SelectedStatement, A);
  EXPECT_EQ(Row(1), " Qor firmware");
  EXPECT_EQ(Row(2), std::string(26, ' ') + "Front page");
  EXPECT_EQ(Row(3), std::string(52, ' ') + "v1");
  // In a text attribute the low digit is the foreground and the high one the background: blue on
  // light gray.
  EXPECT_EQ(AttributeAt(0, 0), 0x71);
  EXPECT_FALSE(testbed::test::Has(Screen(), "Red"));
  // The statement area starts below the banner; Esc has no key help.
  EXPECT_EQ(Row(7).substr(0, 12), "   Apply now");
  EXPECT_FALSE(testbed::test::Has(Screen(), "Esc=Exit"));
  EXPECT_FALSE(testbed::test::Has(Screen(), "┌"));
}

// The counterpart to the front page: the same banner under another GUID leaves no trace, and Esc
// keeps its help.
TEST_F(BehaviourTest, ABannerOutsideAFrontPageIsNotStored) {
  static constexpr EFI_GUID kOther = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  TestForm F(Hii, STR_TITLE);
  F.AddFormSetLevel(FormSetOp(kOther, STR_TITLE));
  F.AddFormSetLevel(BannerOp(STR_BANNER_LEFT, 1, EFI_IFR_BANNER_ALIGN_LEFT));
  F.Add(ActionOp(STR_ACTION, STR_HELP, 7));
  EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
  EXPECT_EQ(gBannerData == nullptr || gBannerData[1 * BANNER_COLUMNS] == 0, true);
  EXPECT_TRUE(testbed::test::Has(Screen(), "Esc=Exit"));
}

// Starts the engine again with French as the platform language and checks both a dialog and the
// form's own texts.
TEST_F(BehaviourTest, FrenchUnderPlatformLang) {
  Restart(80, 25, "fr-FR");
  TestForm F(Hii, STR_TITLE);
  FORM_PAINTER_STATEMENT *O = F.Add(OneOfOp(STR_ONEOF, STR_HELP, 3));
  // The only option has the value 1, so 9 forces the mismatch dialog; setting 1 further down lets
  // the form itself appear.
  O->CurrentValue.Value.u8 = 9;
  F.Option(O, STR_RED, 0, 1);
  EXPECT_EQ(Display(F, "", "{ENTER}"), EFI_SUCCESS);
  EXPECT_TRUE(testbed::test::Has(Screen(), "Question valeur décalage avec l'option valeur!")) << Screen();
  EXPECT_TRUE(testbed::test::Has(Screen(), "La presse ENTRE continuer"));
  O->CurrentValue.Value.u8 = 1;
  EXPECT_EQ(Display(F, ""), EFI_SUCCESS);
  EXPECT_TRUE(testbed::test::Has(testbed::ScreenText(), "Réglages de la galerie"));
  EXPECT_TRUE(testbed::test::Has(testbed::ScreenText(), "<Enter>=Choisir l'Entrée"));
  EXPECT_TRUE(testbed::test::Has(testbed::ScreenText(), "Esc=Sortir"));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(EngineString(STR_F10_HELP))), u"F10=Économiser");
  // This text stays English under French, unlike the F10 help checked just before.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(EngineString(STR_MORE_DOWN))), u"More (D/d)");
}

// String ids are numbered in sequence, so an entry present in one release only shifts those behind
// it. The distances and the last ids checked here notice an entry added or dropped by mistake.
TEST_F(BehaviourTest, TheEnglishHotKeyHelpAndTheStringIdsOfEachRelease) {
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(EngineString(STR_F10_HELP))), u"F10=Save");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(EngineString(STR_QUESTION_MARK))), u"?");
  VOID *Popup = nullptr;
  // Only the status matters; what it should be depends on the release and is checked in the
  // branches below.
  EFI_STATUS Located = gBS->LocateProtocol(&gEfiHiiPopupProtocolGuid, nullptr, &Popup);
#if QOR_RELEASE_OLDER
  // 47 ids: no "O (o)", "C (c)", no unsupported-password text, no pop-up texts.
  EXPECT_EQ(STR_QUESTION_MARK - STR_NO_KEY, 2);
  EXPECT_EQ(STR_DATE_TIME_FAILED, 47);
  EXPECT_EQ(Located, EFI_NOT_FOUND);
#else
  // The two key texts "O (o)" and "C (c)" lie between these ids, which raises the distance from 2
  // to 4.
  EXPECT_EQ(STR_QUESTION_MARK - STR_NO_KEY, 4);
  EXPECT_EQ(STR_INFO_TITLE, 57);
  EXPECT_EQ(Located, EFI_SUCCESS);
#endif
  VOID *Engine = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gFormPainterProtocolGuid, nullptr, &Engine), EFI_SUCCESS);
  // Compares addresses: the installed protocol must be the member of the private data itself, not
  // a copy of it.
  EXPECT_EQ(Engine, &mPrivateData.FormDisplayProtocol);
}

}  // namespace
}  // namespace formpainter::test

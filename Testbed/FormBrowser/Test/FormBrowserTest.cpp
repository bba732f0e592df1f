// The form browser through SendForm with a scripted display engine: records, storage round
// trips, callbacks and their order, refused changes, nested SendForm (also three deep), pages
// rebuilt in a goto's callback, an ordered list of 100 32-bit entries, conditions and browser
// statuses, defaults, reset required, gotos by GUID and by device path, hot keys, the clock,
// passwords, BrowserCallback, malformed form sets.
#include "FormBrowserTestSupport.h"

#include <Protocol/DevicePathToText.h>

#include <cstdio>
#include <filesystem>

namespace testbed::browser::test {
namespace {

using Calls = std::vector<CallbackCall>;
constexpr EFI_BROWSER_ACTION kOpen = EFI_BROWSER_ACTION_FORM_OPEN, kClose = EFI_BROWSER_ACTION_FORM_CLOSE,
                             kRetrieve = EFI_BROWSER_ACTION_RETRIEVE, kChanging = EFI_BROWSER_ACTION_CHANGING,
                             kChanged = EFI_BROWSER_ACTION_CHANGED;

// Each entry in Steps answers one screen, in queue order. A check passed along with a step sees
// the form as the earlier steps left it, before that step's own answer takes effect; the other
// tests rely on this timing.
TEST_F(FormBrowserTest, RecordsCarryValuesConditionsAndTheFormSetList) {
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Form->FormId, FORM_MAIN);
    EXPECT_EQ(Form->FormTitle, STR_TITLE);
    EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &MAIN_FORMSET, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Form->ScreenDimensions, nullptr);
    EXPECT_FALSE(Form->SettingChangedFlag);
    EXPECT_EQ(Form->BrowserStatus, 0u);
    // The form-set list: the FORM_SET opcode and the banner.
    std::vector<FORM_PAINTER_STATEMENT *> set = Statements(&Form->FormSetStatementListHead);
    // Stops the lambda before the two indexed reads below if the list is short.
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0]->OpCode->OpCode, EFI_IFR_FORM_SET_OP);
    EXPECT_EQ(set[1]->OpCode->OpCode, EFI_IFR_GUID_OP);
    // Every statement in order, the subtitle's text nested in it.
    EXPECT_EQ(OpCodes(Form), (std::vector<UINT8>{EFI_IFR_CHECKBOX_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_ONE_OF_OP,
                                                 EFI_IFR_NUMERIC_OP, EFI_IFR_ORDERED_LIST_OP, EFI_IFR_DATE_OP,
                                                 EFI_IFR_REF_OP, EFI_IFR_REF_OP, EFI_IFR_REF_OP, EFI_IFR_STRING_OP,
                                                 EFI_IFR_ACTION_OP, EFI_IFR_SUBTITLE_OP}));
    // Taken as the last top-level statement. The nested text does not appear in the opcode list
    // above, so a browser that flattened scopes would fail both there and here.
    FORM_PAINTER_STATEMENT *subtitle = Statements(&Form->StatementListHead).back();
    ASSERT_EQ(Statements(&subtitle->NestStatementList).size(), 1u);
    EXPECT_EQ(Statements(&subtitle->NestStatementList)[0]->OpCode->OpCode, EFI_IFR_TEXT_OP);
    // Values from the driver's record (configuration routing) and the variable.
    FORM_PAINTER_STATEMENT *count = Question(Form, Q_COUNT);
    EXPECT_EQ(count->Signature, FORM_PAINTER_STATEMENT_SIGNATURE);
    EXPECT_EQ(count->CurrentValue.Type, EFI_IFR_TYPE_NUM_SIZE_16);
    // 40 is the count the driver's record starts with. Later tests use it as the sign that nothing
    // was saved.
    EXPECT_EQ(count->CurrentValue.Value.u16, 40);
    EXPECT_EQ(Question(Form, Q_ENABLED)->CurrentValue.Value.b, 1);
    EXPECT_EQ(Question(Form, Q_SETUP)->CurrentValue.Value.u32, 7u);
    // The attribute is information for the engine. The submit test below still changes this
    // question through an engine answer, and the new value reaches the variable.
    EXPECT_EQ(Question(Form, Q_SETUP)->Attribute, HII_DISPLAY_READONLY);
    EXPECT_EQ(count->Attribute, 0u);
    FORM_PAINTER_STATEMENT *name = Question(Form, Q_NAME);
    // The length is that of the storage, not of the text: 8 bytes hold four CHAR16, while "ab"
    // with its terminator needs only 6.
    ASSERT_EQ(name->CurrentValue.BufferLen, 8);
    EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(name->CurrentValue.Buffer)), u"ab");
    FORM_PAINTER_STATEMENT *order = Question(Form, Q_ORDER);
    EXPECT_EQ(order->CurrentValue.Type, EFI_IFR_TYPE_BUFFER);
    ASSERT_EQ(order->CurrentValue.BufferLen, 3);
    EXPECT_EQ(order->CurrentValue.Buffer[0], 3);
    // Options, each with its opcode.
    std::vector<DISPLAY_QUESTION_OPTION *> options;
    FORM_PAINTER_STATEMENT *level = Question(Form, Q_LEVEL);
    // The list is circular and its head is not an option, so the walk ends when the link comes
    // back to the head.
    for (LIST_ENTRY *l = level->OptionListHead.ForwardLink; l != &level->OptionListHead; l = l->ForwardLink) {
      // The link lies 8 bytes into the option record, behind the signature, so stepping back 8
      // bytes gives the record's start. The signature check below would fail if that layout
      // changed.
      options.push_back(reinterpret_cast<DISPLAY_QUESTION_OPTION *>(reinterpret_cast<UINT8 *>(l) - 8));
    }
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[1]->Signature, DISPLAY_QUESTION_OPTION_SIGNATURE);
    EXPECT_EQ(options[1]->OptionOpCode->Option, STR_B);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
}

// Covers both kinds of storage in one submit: the count goes to the driver's record through
// RouteConfig, and the setup value goes to a UEFI variable.
TEST_F(FormBrowserTest, ValuesGoBackThroughRoutingAndVariablesOnSubmit) {
  std::string dump;
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 45));
  TheEngine().Steps.push_back(SetNumber(Q_SETUP, 0x1234, [](FORM_PAINTER_FORM *Form) {
    // The edit made by the step before is visible and flagged both on its question and on the
    // form, though nothing has been saved yet.
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 45);
    EXPECT_TRUE(Question(Form, Q_COUNT)->SettingChangedFlag);
    EXPECT_TRUE(Form->SettingChangedFlag);
  }));
  // Submit without the exit bit keeps SendForm running, so one more screen follows.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT, [](FORM_PAINTER_FORM *Form) {
    // Saving clears the form's change flag. That is why leaving here asks nothing, which the
    // Confirms count at the end verifies.
    EXPECT_FALSE(Form->SettingChangedFlag);
  }));
  // Pins the starting value, so that the 45 read after Send can only come from the submit.
  EXPECT_EQ(Config().Count, 40);
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  EXPECT_EQ(Config().Count, 45);
  // A field beside the edited one keeps its value when the record is routed back.
  EXPECT_EQ(Config().Enabled, 1);
  UINT32 setup = 0, attributes = 0;
  // GetVariable takes the buffer's size in and gives the data's size back, so it must start as the
  // size of setup.
  UINTN size = 4;
  ASSERT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(u"TestSetup"), const_cast<EFI_GUID *>(&SETUP_GUID), &attributes,
                             &size, &setup),
            EFI_SUCCESS);
  EXPECT_EQ(setup, 0x1234u);
  EXPECT_EQ(TheEngine().Confirms, 0);
}

TEST_F(FormBrowserTest, UnsavedChangesAreConfirmedWhenTheFirstFormIsLeft) {
  // Discarded: the record stays; then submitted through the confirmation.
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 50));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT));  // "none": the form stays
  // Each attempt to leave with unsaved changes takes one answer. The first keeps the form on
  // screen, so the exit has to be scripted twice; the second drops the edit and ends the call.
  TheEngine().Confirmations = {BROWSER_ACTION_NONE, BROWSER_ACTION_DISCARD};
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  EXPECT_EQ(Config().Count, 40);
  EXPECT_EQ(TheEngine().Confirms, 2);
  // A second SendForm in the same test starts from the record again, so the discarded 50 plays no
  // part in it.
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 55));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT));
  // Here the answer to the confirmation does the saving; no step of the engine's submits.
  TheEngine().Confirmations = {BROWSER_ACTION_SUBMIT};
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  EXPECT_EQ(Config().Count, 55);
}

// Checks the whole callback sequence of one SendForm: every OPEN, then every RETRIEVE, then the
// changes, then every CLOSE. It also checks that a refused CHANGING is not followed by CHANGED.
TEST_F(FormBrowserTest, CallbacksComeInOrderAndAnErrorRefusesAChange) {
  Main.OnCallback = [](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *Value,
                       EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    // Level 1 is refused; RETRIEVE of the count answers 60.
    if (Action == kChanging && Id == Q_LEVEL && Value->u8 == 1) return EFI_ACCESS_DENIED;
    // The driver's answer to RETRIEVE replaces the 40 read from storage before the first screen is
    // built, as the first step's check shows.
    if (Action == kRetrieve && Id == Q_COUNT) Value->u16 = 60;
    return EFI_SUCCESS;
  };
  TheEngine().Steps.push_back(SetNumber(Q_LEVEL, 1, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 60);
  }));
  TheEngine().Steps.push_back(SetNumber(Q_ENABLED, 0, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Question(Form, Q_LEVEL)->CurrentValue.Value.u8, 0);  // 1 was refused
  }));
  // The check box edit is still unsaved at this point, so it is dropped along with the exit.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  // The questions that get callbacks, in form order. Questions without them, such as the ordered
  // list or the date, must not show up in the recorded calls.
  const UINT16 q[] = {Q_ENABLED, Q_COUNT, Q_LEVEL, Q_NEXT, Q_ACTION};
  Calls expected;
  for (UINT16 id : q) expected.push_back({kOpen, id});
  for (UINT16 id : q) expected.push_back({kRetrieve, id});
  expected.push_back({kChanging, Q_LEVEL});  // refused: no CHANGED
  expected.push_back({kChanging, Q_ENABLED});
  expected.push_back({kChanged, Q_ENABLED});
  // CLOSE goes to Q_LEVEL as well, although clearing the check box has hidden that question by
  // now. Open and close stay paired whatever the conditions say.
  for (UINT16 id : q) expected.push_back({kClose, id});
  EXPECT_EQ(Main.Calls, expected);
}

TEST_F(FormBrowserTest, ARefusedChangeKeepsTheOldValue) {
  Main.OnCallback = [](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *Value,
                       EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    // Refuses just the value 100, so the callbacks for other questions and actions pass
    // unhindered.
    return Action == kChanging && Id == Q_COUNT && Value->u16 == 100 ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  };
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 100));
  // The refused edit leaves nothing to save: the flag is clear, and the submit leaves the record
  // at 40.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 40);
    EXPECT_FALSE(Form->SettingChangedFlag);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  EXPECT_EQ(Config().Count, 40);
}

// Runs one SendForm per request a driver can return from CHANGED. The count is edited to 70 first
// and left unsaved, so the record afterwards tells whether the request saved it (70) or not (40).
TEST_F(FormBrowserTest, CallbackActionRequestsAreFollowed) {
  struct Case {
    EFI_BROWSER_ACTION_REQUEST Request;
    bool Saved;     // the count reached the driver's record
    bool Ends;      // SendForm ended without another screen
    EFI_BROWSER_ACTION_REQUEST Returned;
  };
  const Case cases[] = {
      {EFI_BROWSER_ACTION_REQUEST_SUBMIT, true, false, EFI_BROWSER_ACTION_REQUEST_SUBMIT},
      {EFI_BROWSER_ACTION_REQUEST_FORM_APPLY, true, false, EFI_BROWSER_ACTION_REQUEST_FORM_APPLY},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD, false, false, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD},
      {EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, true, true, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, false, true, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_EXIT, false, true, EFI_BROWSER_ACTION_REQUEST_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_RESET, false, true, EFI_BROWSER_ACTION_REQUEST_RESET},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Request);
    // Puts the count back to 40 in the driver's raw record. The first case leaves 70 there;
    // without this, the FORM_DISCARD case would find 70 and fail, and setting 70 again would
    // change nothing.
    TEST_CONFIG initial = Config();
    initial.Count = 40;
    std::memcpy(Main.Record.data(), &initial, sizeof(initial));
    Main.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *,
                          EFI_BROWSER_ACTION_REQUEST *Request) -> EFI_STATUS {
      // The request is set only for the action question's CHANGED. Set on every call, it would
      // already act on the count's own change.
      if (Action == kChanged && Id == Q_ACTION) *Request = c.Request;
      return EFI_SUCCESS;
    };
    TheEngine().Steps.push_back(SetNumber(Q_COUNT, 70));
    TheEngine().Steps.push_back(Select(Q_ACTION));
    // A request that does not end the call leads to another screen, which needs a step of its own.
    // That step discards, so a count of 70 in the record can only come from the request itself.
    if (!c.Ends) TheEngine().Steps.push_back(Act(BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT));
    // 99 is none of the expected requests, so a SendForm that never writes the result is noticed.
    EFI_BROWSER_ACTION_REQUEST returned = 99;
    EXPECT_EQ(Send(Main, &MAIN_FORMSET, 0, &returned), EFI_SUCCESS);
    EXPECT_EQ(Config().Count, c.Saved ? 70 : 40);
    // The callback's request is what SendForm reports even in the cases where a later engine step
    // ended the call, as with SUBMIT followed by discard and exit.
    EXPECT_EQ(returned, c.Returned);
    // Both or all three steps must have been used; a call that ended too early would leave one
    // behind.
    EXPECT_TRUE(TheEngine().Steps.empty());
    // The check above does not stop the loop, so leftovers of a failed case are removed before
    // they can answer the next case's screens.
    TheEngine().Steps.clear();
  }
}

TEST_F(FormBrowserTest, EngineActionsResetAndStringBuffersPassToTheBrowser) {
  // A new string in a buffer of the engine's: the browser takes it and frees it.
  TheEngine().Steps.push_back([](FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
    FORM_PAINTER_STATEMENT *name = Question(Form, Q_NAME);
    // An ASSERT inside a step returns from this lambda only. Send then continues with whatever
    // Input holds, and the test is marked failed.
    ASSERT_NE(name, nullptr);
    CHAR16 *text = nullptr;
    // Has to come from the pool, as the browser frees it there; a literal or a vector's memory
    // would not do. The 8 bytes are three characters and the terminator, two bytes each.
    ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, reinterpret_cast<VOID **>(&text)), EFI_SUCCESS);
    std::memcpy(text, u"xyz", 8);
    Input->SelectedStatement = name;
    Input->InputValue.Type = EFI_IFR_TYPE_STRING;
    Input->InputValue.Buffer = reinterpret_cast<UINT8 *>(text);
    Input->InputValue.BufferLen = 8;
  });
  // Submit and reset in one answer: the data is saved first, then SendForm ends with the reset
  // request. No exit bit is needed.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT | BROWSER_ACTION_RESET, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Question(Form, Q_NAME)->CurrentValue.Buffer)), u"xyz");
  }));
  EFI_BROWSER_ACTION_REQUEST returned = 99;
  EXPECT_EQ(Send(Main, &MAIN_FORMSET, 0, &returned), EFI_SUCCESS);
  // Builds the string from exactly three characters, so the comparison does not depend on a
  // terminator in the record.
  EXPECT_EQ(std::u16string(Config().Name, 3), u"xyz");
  EXPECT_EQ(returned, EFI_BROWSER_ACTION_REQUEST_RESET);
}

// Tells the two conditions apart: a suppressed question vanishes from the form record, while a
// grayed-out one stays in it with an attribute bit set. Both are evaluated again after the edit,
// without a submit.
TEST_F(FormBrowserTest, SuppressAndGrayOutFollowTheValues) {
  TheEngine().Steps.push_back(SetNumber(Q_ENABLED, 0, [](FORM_PAINTER_FORM *Form) {
    EXPECT_NE(Question(Form, Q_LEVEL), nullptr);
    EXPECT_EQ(Question(Form, Q_COUNT)->Attribute & HII_DISPLAY_GRAYOUT, 0u);
  }));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Question(Form, Q_LEVEL), nullptr);
    // Masks the one bit, so other display attributes cannot disturb the comparison.
    EXPECT_EQ(Question(Form, Q_COUNT)->Attribute & HII_DISPLAY_GRAYOUT, HII_DISPLAY_GRAYOUT);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
}

// Walks through the browser's status screens. A status takes a screen of its own, with the opcode
// that caused it highlighted; once it is answered, the form comes back with status 0.
TEST_F(FormBrowserTest, ChecksGiveTheirStatusWithTheirOpcode) {
  auto status = [](UINT32 Expected, UINT8 OpCode) {
    // Captures by value because the returned lambda runs during Send, long after the parameters of
    // this call are gone.
    return [=](FORM_PAINTER_FORM *Form) {
      EXPECT_EQ(Form->BrowserStatus, Expected);
      ASSERT_NE(Form->HighLightedStatement, nullptr);
      EXPECT_EQ(Form->HighLightedStatement->OpCode->OpCode, OpCode);
    };
  };
  // Inconsistent: refused, status 0x80000006.
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 450));
  TheEngine().Steps.push_back(Act(0, status(BROWSER_INCONSISTENT_IF, EFI_IFR_INCONSISTENT_IF_OP)));
  // Warning: kept, status 0x80000007.
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 300, [](FORM_PAINTER_FORM *Form) {
    // The status has been cleared and the refused 450 is gone: the count is back at 40 before 300
    // is tried.
    EXPECT_EQ(Form->BrowserStatus, 0u);
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 40);
  }));
  TheEngine().Steps.push_back(Act(0, status(BROWSER_WARNING_IF, EFI_IFR_WARNING_IF_OP)));
  // No-submit on submit: 0x80000002; on the confirmation at the end: 0x80000008, whose D discards.
  TheEngine().Steps.push_back(SetNumber(Q_SETUP, 13, [](FORM_PAINTER_FORM *Form) {
    // In contrast to the inconsistent value, the one that only raised a warning stays in the edit
    // buffer.
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 300);
  }));
  // With 13 in the setup question the submit is stopped, and the next step answers the resulting
  // status screen.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT));
  TheEngine().Steps.push_back(Act(0, status(BROWSER_NO_SUBMIT_IF, EFI_IFR_NO_SUBMIT_IF_OP)));
  // The edits are still unsaved, so leaving asks for confirmation. The answer below submits, the
  // same condition stops it again, and this time the status is the variant for a failed submit on
  // leaving.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT));
  TheEngine().Confirmations = {BROWSER_ACTION_SUBMIT};
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_DISCARD, status(BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, EFI_IFR_NO_SUBMIT_IF_OP)));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  // The 300 was accepted into the edit buffer but never reached the driver, as every submit was
  // stopped and the last answer discarded it.
  EXPECT_EQ(Config().Count, 40);

  // A failed RouteConfig: 0x80000001; G goes back to the form.
  Main.RouteStatus = EFI_DEVICE_ERROR;
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 65));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_GOTO, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Form->BrowserStatus, BROWSER_SUBMIT_FAIL);
  }));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Form->BrowserStatus, 0u);
    // A failed save does not cost the user the edit: after going back, 65 is still there to be
    // submitted again or dropped.
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 65);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  EXPECT_EQ(Config().Count, 40);
}

TEST_F(FormBrowserTest, DefaultsAndResetRequired) {
  // The last argument picks the default store. Defaults go into the edit buffer only; the submit
  // in the next step writes them to the record.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_DEFAULT, nullptr, DEFAULT_STANDARD));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 25);  // its default opcode
    EXPECT_EQ(Question(Form, Q_LEVEL), nullptr);  // the check box's default hides it
  }));
  EFI_BROWSER_ACTION_REQUEST request = 99;
  EXPECT_EQ(Send(Main, &MAIN_FORMSET, 0, &request), EFI_SUCCESS);
  EXPECT_EQ(Config().Count, 25);
  EXPECT_EQ(Config().Level, 1);  // the default option, hidden questions included
  // The reset-required check box went to the check box's default (none set: 0).
  EXPECT_EQ(Config().Enabled, 0);
  // The check box went from 1 to 0 and is marked as needing a reset, so saving it sets the flag.
  EXPECT_TRUE(Extension->IsResetRequired());
  // The engine asked just for submit and exit. The reset request comes from the browser, because a
  // saved question needs one.
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_RESET);
}

// The counterpart to the test above: the count carries no reset flag, so saving it leaves both the
// extension's state and the returned request without a reset.
TEST_F(FormBrowserTest, AChangeWithoutResetNeedsNoReset) {
  TheEngine().Steps.push_back(SetNumber(Q_COUNT, 45));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT));
  EFI_BROWSER_ACTION_REQUEST request = 99;
  EXPECT_EQ(Send(Main, &MAIN_FORMSET, 0, &request), EFI_SUCCESS);
  EXPECT_FALSE(Extension->IsResetRequired());
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

// A driver may fill a page at the moment the user opens it. The browser therefore has to read the
// target form after the goto's CHANGED callback; a form set parsed once at the start would show
// the page without the added text.
TEST_F(FormBrowserTest, APageRebuiltInTheGotoCallbackIsTheOneShown) {
  Main.OnCallback = [this](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    if (Action != kChanged || Id != Q_NEXT) return EFI_SUCCESS;
    // The value of a goto question is a reference that names the target form.
    EXPECT_EQ(Value->ref.FormId, FORM_NEXT);
    // Two opcode buffers describe the update. The first holds the start label followed by the new
    // content, the second only the end label.
    VOID *start = HiiAllocateOpCodeHandle();
    VOID *end = HiiAllocateOpCodeHandle();
    auto label = [](VOID *H, UINT16 N) {
      // A label is a GUID opcode with an extended opcode and a number. No source opcode is passed
      // in, so both fields have to be filled in afterwards.
      auto *l = reinterpret_cast<EFI_IFR_GUID_LABEL *>(
          HiiCreateGuidOpCode(H, &gIfrExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL)));
      l->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
      l->Number = N;
    };
    // The label must be the first opcode in its buffer, since HiiUpdateForm finds the place in the
    // form by it. Anything to be inserted is appended after it.
    label(start, LABEL_NEXT_START);
    label(end, LABEL_NEXT_END);
    HiiCreateTextOpCode(start, STR_ADDED, 0, 0);
    // Replaces what lies between the two labels in FORM_NEXT and keeps the labels, so the page can
    // be filled again on a later visit.
    EXPECT_EQ(HiiUpdateForm(Main.Hii, &MAIN_FORMSET, FORM_NEXT, start, end), EFI_SUCCESS);
    // The update has its own copy of the opcodes, and the handles still belong to this callback.
    HiiFreeOpCodeHandle(start);
    HiiFreeOpCodeHandle(end);
    return EFI_SUCCESS;
  };
  TheEngine().Steps.push_back(Select(Q_NEXT));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(Form->FormId, FORM_NEXT);
    EXPECT_EQ(Form->Attribute, HII_DISPLAY_LOCK | HII_DISPLAY_MODAL);
    std::vector<FORM_PAINTER_STATEMENT *> s = Statements(&Form->StatementListHead);
    // GUID opcodes (the labels) are statements too.
    EXPECT_EQ(OpCodes(Form), (std::vector<UINT8>{EFI_IFR_TEXT_OP, EFI_IFR_GUID_OP, EFI_IFR_TEXT_OP, EFI_IFR_GUID_OP,
                                                 EFI_IFR_PASSWORD_OP}));
    // Guards the index below. The new text stands at position 2, between the two labels, which are
    // at 1 and 3.
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(reinterpret_cast<EFI_IFR_TEXT *>(s[2]->OpCode)->Statement.Prompt, STR_ADDED);
    // The password's refresh interval makes the refresh event.
    EXPECT_NE(Form->FormRefreshEvent, nullptr);
  }));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    // Leaving the second page with a form exit goes back to the page that opened it, not out of
    // SendForm.
    EXPECT_EQ(Form->FormId, FORM_MAIN);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  // The goto's callbacks ran before the target opened; leaving it closed it.
  std::vector<CallbackCall> tail(Main.Calls.begin() + 10, Main.Calls.begin() + 14);
  // The range skips the first 10 calls, which are OPEN and RETRIEVE for the main form's five
  // callback questions, and takes the four after them. The first two CLOSE calls stand for the
  // whole row.
  EXPECT_EQ(tail, (Calls{{kChanging, Q_NEXT}, {kChanged, Q_NEXT}, {kClose, Q_ENABLED}, {kClose, Q_COUNT}}));
  // The target page gets its own OPEN when it is entered.
  EXPECT_NE(std::find(Main.Calls.begin(), Main.Calls.end(), CallbackCall{kOpen, Q_PASSWORD}), Main.Calls.end());
}

// Adds two drivers with the same form set GUID, storage GUID and storage name. Only their records
// differ, 0x11 and 0x33, so the value on screen tells which driver a goto or a nested call
// reached.
class FormBrowserTwoDrivers : public FormBrowserTest {
 protected:
  void SetUp() override {
    // The base set-up comes first: the lines below need its boot services and the main driver's
    // HII handle.
    FormBrowserTest::SetUp();
    AddDriver(Other, 2, OTHER_FORMSET, OTHER_GUID, u"OtherConfig", sizeof(OTHER_CONFIG), OtherForms);
    AddDriver(Third, 3, OTHER_FORMSET, OTHER_GUID, u"OtherConfig", sizeof(OTHER_CONFIG), OtherForms);
    // The record is little-endian, so these two bytes read as the 16-bit value 0x0011.
    Other.Record = {0x11, 0x00};
    Third.Record = {0x33, 0x00};
    // The device-path string names the third driver's handle.
    EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *toText = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&toText)),
              EFI_SUCCESS);
    CHAR16 *text = toText->ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Third.Path), FALSE, FALSE);
    ASSERT_NE(text, nullptr);
    // Overwrites an existing string of the main package, so the path goto finds the text through
    // its string ID. Getting the same ID back confirms that no new string was added.
    ASSERT_EQ(HiiSetString(Main.Hii, STR_PATH, text, nullptr), STR_PATH);
    // The conversion returns pool memory that the caller has to free.
    gBS->FreePool(text);
  }
  Driver Other, Third;
};

// Goes from the main form to another form set and back, twice. The form set GUID is the same both
// times, so the GUID alone finds the first driver and only the device path can lead to the third.
TEST_F(FormBrowserTwoDrivers, GotosByGuidAndByDevicePath) {
  auto other = [](UINT16 Expected) {
    return [=](FORM_PAINTER_FORM *Form) {
      EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &OTHER_FORMSET, sizeof(EFI_GUID)), 0);
      ASSERT_NE(Question(Form, Q_OTHER_VALUE), nullptr);
      EXPECT_EQ(Question(Form, Q_OTHER_VALUE)->CurrentValue.Value.u16, Expected);
    };
  };
  TheEngine().Steps.push_back(Select(Q_OTHER));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT, other(0x11)));  // by GUID: the first list
  TheEngine().Steps.push_back(Select(Q_BYPATH, [](FORM_PAINTER_FORM *Form) { EXPECT_EQ(Form->FormId, FORM_MAIN); }));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_FORM_EXIT, other(0x33)));  // by path: the third driver
  // The main form is on screen again after the second return, and EXIT ends the whole call.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_EXIT));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
}

TEST_F(FormBrowserTwoDrivers, NestedSendFormHasItsOwnStackAndBrowserData) {
  // Filled inside the nested screens and compared after Send, so that both copies can be checked
  // side by side.
  OTHER_CONFIG before = {}, after = {};
  Main.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *,
                        EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    if (Action != kChanged || Id != Q_ACTION) return EFI_SUCCESS;
    // The nested call's screens: browser data there is the other form set's.
    auto &steps = TheEngine().Steps;
    // The outer call's closing step is already in the queue, so the nested steps go in front of
    // it. They are pushed in reverse: the value is set first, then submitted, then the form is
    // left.
    steps.push_front(Act(BROWSER_ACTION_FORM_EXIT));
    // This check runs before the submit takes effect, so the 0x77 it reads comes from the edit
    // buffer, not from the driver's record.
    steps.push_front(Act(BROWSER_ACTION_SUBMIT, [&](FORM_PAINTER_FORM *) {
      EXPECT_TRUE(HiiReadBrowserData(&OTHER_GUID, u"OtherConfig", sizeof(after), reinterpret_cast<UINT8 *>(&after)));
    }));
    steps.push_front(SetNumber(Q_OTHER_VALUE, 0x77, [&](FORM_PAINTER_FORM *Form) {
      EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &OTHER_FORMSET, sizeof(EFI_GUID)), 0);
      EXPECT_TRUE(HiiReadBrowserData(&OTHER_GUID, u"OtherConfig", sizeof(before), reinterpret_cast<UINT8 *>(&before)));
      TEST_CONFIG outer;
      // Browser data covers only the innermost SendForm. The outer form set's storage cannot be
      // read until the nested call has returned.
      EXPECT_FALSE(HiiReadBrowserData(&CONFIG_GUID, u"TestConfig", sizeof(outer), reinterpret_cast<UINT8 *>(&outer)));
    }));
    EFI_BROWSER_ACTION_REQUEST request;
    EXPECT_EQ(Browser->SendForm(Browser, &Other.Hii, 1, const_cast<EFI_GUID *>(&OTHER_FORMSET), 0, nullptr, &request),
              EFI_SUCCESS);
    // Back in the outer call, browser data is the main form set's again.
    TEST_CONFIG config = {};
    // Fails if the nested call leaves its own session in place or takes the outer one down with
    // it.
    EXPECT_TRUE(HiiReadBrowserData(&CONFIG_GUID, u"TestConfig", sizeof(config), reinterpret_cast<UINT8 *>(&config)));
    EXPECT_EQ(config.Count, 40);
    return EFI_SUCCESS;
  };
  TheEngine().Steps.push_back(Select(Q_ACTION));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &MAIN_FORMSET, sizeof(EFI_GUID)), 0);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  EXPECT_EQ(before.Value, 0x11);
  EXPECT_EQ(after.Value, 0x77);
  EXPECT_EQ(Other.Record[0], 0x77);  // submitted inside the nested call
  EXPECT_EQ(Config().Count, 40);
}

// Three browsers deep, as a setup page opens a file explorer whose completion opens a description
// form of the page's own form set: each call has its own stack and browser data, the innermost
// one reads the driver's record afresh (not the outer call's unsaved edit) and submits it, and
// each outer call goes on with its own edits once the inner one returns.
TEST_F(FormBrowserTwoDrivers, SendFormNestsThreeDeep) {
  // Tells the callbacks which call is running: 0 the outer page, 1 the explorer, 2 the description
  // form. Levels 0 and 2 share one driver, callback and question, so nothing else distinguishes
  // them.
  int depth = 0;
  // Returns the count seen through browser data, or -1 if the current call has no such storage. No
  // 16-bit value equals -1, so the two cannot be confused.
  auto outerCount = [] {
    TEST_CONFIG c = {};
    return HiiReadBrowserData(&CONFIG_GUID, u"TestConfig", sizeof(c), reinterpret_cast<UINT8 *>(&c)) ? int{c.Count} : -1;
  };
  auto otherValue = [] {
    OTHER_CONFIG c = {};
    return HiiReadBrowserData(&OTHER_GUID, u"OtherConfig", sizeof(c), reinterpret_cast<UINT8 *>(&c)) ? int{c.Value} : -1;
  };
  EFI_BROWSER_ACTION_REQUEST innerRequest = 99;
  Main.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *,
                        EFI_BROWSER_ACTION_REQUEST *Request) -> EFI_STATUS {
    if (Action != kChanged || Id != Q_ACTION) return EFI_SUCCESS;
    // Without this branch the action in the innermost call would start another explorer, and the
    // nesting would not stop at three.
    if (depth == 2) {
      *Request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;  // the description form's commit
      return EFI_SUCCESS;
    }
    // The page's goto starts the explorer.
    depth = 1;
    EFI_BROWSER_ACTION_REQUEST request;
    EXPECT_EQ(Browser->SendForm(Browser, &Other.Hii, 1, const_cast<EFI_GUID *>(&OTHER_FORMSET), 0, nullptr, &request),
              EFI_SUCCESS);
    depth = 0;
    // The explorer ends through the request its own callback sets, not through an engine step.
    EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_EXIT);
    // The innermost call has saved 55 to the same record by now, yet the outer call's edit buffer
    // still holds its unsaved 45.
    EXPECT_EQ(outerCount(), 45);
    EXPECT_EQ(otherValue(), -1);
    return EFI_SUCCESS;
  };
  Other.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *,
                         EFI_BROWSER_ACTION_REQUEST *Request) -> EFI_STATUS {
    if (Action != kChanged || Id != Q_OTHER_ACTION) return EFI_SUCCESS;
    // The explorer's completion opens the description form of the outer form set.
    depth = 2;
    EXPECT_EQ(Browser->SendForm(Browser, &Main.Hii, 1, const_cast<EFI_GUID *>(&MAIN_FORMSET), FORM_MAIN, nullptr,
                                &innerRequest),
              EFI_SUCCESS);
    depth = 1;
    // The explorer's own edit survived the call it opened, and the main form set's storage is out
    // of reach again.
    EXPECT_EQ(otherValue(), 0x22);
    EXPECT_EQ(outerCount(), -1);
    *Request = EFI_BROWSER_ACTION_REQUEST_EXIT;  // the explorer ends
    return EFI_SUCCESS;
  };
  auto isSet = [](const EFI_GUID &Guid) {
    // Holds a reference to the GUID until the step runs, so pass only objects that outlive Send,
    // such as the form set constants used here.
    return [&Guid](FORM_PAINTER_FORM *Form) { EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &Guid, sizeof(EFI_GUID)), 0); };
  };
  // The full script in playing order, queued up front: two screens of the outer page, two of the
  // explorer, two of the description form and one more of the outer page.
  auto &steps = TheEngine().Steps;
  steps.push_back(SetNumber(Q_COUNT, 45, isSet(MAIN_FORMSET)));
  steps.push_back(Select(Q_ACTION));
  steps.push_back(SetNumber(Q_OTHER_VALUE, 0x22, isSet(OTHER_FORMSET)));
  steps.push_back(Select(Q_OTHER_ACTION));
  steps.push_back(SetNumber(Q_COUNT, 55, [&](FORM_PAINTER_FORM *Form) {
    isSet(MAIN_FORMSET)(Form);
    // The innermost call reads 40 from the driver's record, not the 45 that the outer call holds
    // unsaved.
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 40);
    EXPECT_EQ(outerCount(), 40);
    EXPECT_EQ(otherValue(), -1);
  }));
  steps.push_back(Select(Q_ACTION));
  steps.push_back(Act(BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT, [&](FORM_PAINTER_FORM *Form) {
    isSet(MAIN_FORMSET)(Form);
    EXPECT_EQ(Question(Form, Q_COUNT)->CurrentValue.Value.u16, 45);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  // Seven steps, seven screens: neither the explorer nor the description form shows another screen
  // after its action was selected.
  EXPECT_EQ(TheEngine().Screens, 7);
  EXPECT_EQ(innerRequest, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  EXPECT_EQ(Config().Count, 55);  // the innermost call's submit; the outer one discarded 45
  // The explorer's 0x22 was dropped when its callback asked for a plain exit.
  EXPECT_EQ(Other.Record[0], 0x11);
  // The main form opened and closed once in each of its two calls; the explorer's once.
  EXPECT_EQ(std::count(Main.Calls.begin(), Main.Calls.end(), CallbackCall{kOpen, Q_ENABLED}), 2);
  EXPECT_EQ(std::count(Main.Calls.begin(), Main.Calls.end(), CallbackCall{kClose, Q_ENABLED}), 2);
  // Being the first and the last recorded call, these two enclose everything else the explorer's
  // driver was asked.
  EXPECT_EQ(Other.Calls.front(), (CallbackCall{kOpen, Q_OTHER_ACTION}));
  EXPECT_EQ(Other.Calls.back(), (CallbackCall{kClose, Q_OTHER_ACTION}));
}

// An ordered list of 100 32-bit entries built at run time between a form's labels (as option
// order pages are): shown with all entries and options, reordered by the engine, routed back as
// the whole record (the guard after the list untouched) and shown in the new order next time.
class FormBrowserOrderedList : public FormBrowserTest {
 protected:
  // The question ID is set here because the list is created at run time.
  static constexpr UINT16 kList = 0x301;
  static constexpr UINT32 kEntries = 100;
  void SetUp() override {
    FormBrowserTest::SetUp();
    AddDriver(List, 4, LIST_FORMSET, LIST_GUID, u"ListConfig", LIST_SIZE, OrderedListForms);
    // Entry puts a different number in each half of the value: entry 0 is 0x00010000, entry 1 is
    // 0x00020001 and entry 99 is 0x00640063. A swapped, shortened or shifted element therefore
    // shows.
    for (UINT32 i = 0; i < kEntries; i++) Put(i, Entry(i));
    // The guard takes index 100, bytes 400 to 403, right behind the list. Writing the list too far
    // would overwrite it.
    Put(kEntries, 0xA5A5A5A5);
    VOID *start = HiiAllocateOpCodeHandle(), *end = HiiAllocateOpCodeHandle(), *options = HiiAllocateOpCodeHandle();
    auto label = [](VOID *H, UINT16 N) {
      auto *l = reinterpret_cast<EFI_IFR_GUID_LABEL *>(
          HiiCreateGuidOpCode(H, &gIfrExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL)));
      l->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
      l->Number = N;
    };
    label(start, LABEL_LIST_START);
    label(end, LABEL_LIST_END);
    // All options share one string; only their 32-bit values tell them apart.
    for (UINT32 i = 0; i < kEntries; i++) HiiCreateOneOfOptionOpCode(options, STR_A, 0, EFI_IFR_TYPE_NUM_SIZE_32, Entry(i));
    // Appended to the start buffer after its label, so the update below places the list between
    // the form's two labels.
    ASSERT_NE(HiiCreateOrderedListOpCode(start, kList, LIST_ID, LIST_ORDER_OFFSET, STR_LEVEL, STR_LEVEL, 0, 0,
                                         EFI_IFR_TYPE_NUM_SIZE_32, kEntries, options, nullptr),
              nullptr);
    ASSERT_EQ(HiiUpdateForm(List.Hii, &LIST_FORMSET, FORM_LIST, start, end), EFI_SUCCESS);
    HiiFreeOpCodeHandle(start);
    HiiFreeOpCodeHandle(end);
    HiiFreeOpCodeHandle(options);
  }
  // Values above 16 bits, so that only 32-bit elements carry them.
  static UINT32 Entry(UINT32 Index) { return 0x00010000u * (Index + 1) + Index; }
  // The record is a plain byte array, so elements are copied in and out rather than accessed
  // through a UINT32 pointer.
  void Put(UINT32 Index, UINT32 Value) { std::memcpy(List.Record.data() + 4 * Index, &Value, 4); }
  UINT32 At(const UINT8 *Buffer, UINT32 Index) {
    UINT32 v;
    std::memcpy(&v, Buffer + 4 * Index, 4);
    return v;
  }
  Driver List;
};

TEST_F(FormBrowserOrderedList, HundredEntriesShownReorderedAndRoutedBackWhole) {
  // Written out by hand because the answer is a whole buffer rather than a number.
  TheEngine().Steps.push_back([this](FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
    FORM_PAINTER_STATEMENT *list = Question(Form, kList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->CurrentValue.Type, EFI_IFR_TYPE_BUFFER);
    ASSERT_EQ(list->CurrentValue.BufferLen, 4 * kEntries);
    std::vector<UINT32> options;
    for (LIST_ENTRY *l = list->OptionListHead.ForwardLink; l != &list->OptionListHead; l = l->ForwardLink) {
      // As with the other option list, the link sits 8 bytes into the record.
      auto *o = reinterpret_cast<DISPLAY_QUESTION_OPTION *>(reinterpret_cast<UINT8 *>(l) - 8);
      EXPECT_EQ(o->OptionOpCode->Type, EFI_IFR_TYPE_NUM_SIZE_32);
      options.push_back(o->OptionOpCode->Value.u32);
    }
    ASSERT_EQ(options.size(), kEntries);
    UINT8 *reversed = nullptr;
    // Pool memory, since the browser takes the buffer over and frees it.
    ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 4 * kEntries, reinterpret_cast<VOID **>(&reversed)), EFI_SUCCESS);
    for (UINT32 i = 0; i < kEntries; i++) {
      EXPECT_EQ(At(list->CurrentValue.Buffer, i), Entry(i)) << i;
      EXPECT_EQ(options[i], Entry(i)) << i;
      // Reverses the order: element 0 is taken from index 99, at byte 396, and element 99 from
      // index 0.
      std::memcpy(reversed + 4 * i, list->CurrentValue.Buffer + 4 * (kEntries - 1 - i), 4);
    }
    Input->SelectedStatement = list;
    Input->InputValue.Type = EFI_IFR_TYPE_BUFFER;
    Input->InputValue.Buffer = reversed;  // passes to the browser
    Input->InputValue.BufferLen = 4 * kEntries;
  });
  // Used twice: for the edit buffer just after the reordering, and for a new SendForm that reads
  // the saved record.
  auto reversedShown = [this](FORM_PAINTER_FORM *Form) {
    FORM_PAINTER_STATEMENT *list = Question(Form, kList);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->CurrentValue.BufferLen, 4 * kEntries);
    for (UINT32 i = 0; i < kEntries; i++) EXPECT_EQ(At(list->CurrentValue.Buffer, i), Entry(kEntries - 1 - i)) << i;
  };
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT, reversedShown));
  // Stops here on failure, because the checks below and the second call depend on this submit.
  ASSERT_EQ(Send(List, &LIST_FORMSET), EFI_SUCCESS);
  for (UINT32 i = 0; i < kEntries; i++) EXPECT_EQ(At(List.Record.data(), i), Entry(kEntries - 1 - i)) << i;
  EXPECT_EQ(At(List.Record.data(), kEntries), 0xA5A5A5A5u);
  // One block of the whole record: 404 bytes, 808 hex digits.
  size_t value = List.Routed.find(u"&OFFSET=0&WIDTH=194&VALUE=");
  ASSERT_NE(value, std::u16string::npos);
  // The searched text is 26 characters long, so this takes everything after VALUE=. WIDTH is
  // hexadecimal: 0x194 is 404. The size check also shows that nothing follows the digits.
  std::u16string digits = List.Routed.substr(value + 26);
  EXPECT_EQ(digits.size(), 2u * LIST_SIZE);
  // The next call shows the new order from the driver's record.
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_EXIT, reversedShown));
  EXPECT_EQ(Send(List, &LIST_FORMSET), EFI_SUCCESS);
}

// Drives BrowserCallback from within a screen, the way a driver reads and changes unsaved values.
TEST_F(FormBrowserTest, BrowserCallbackReadsAndWritesTheEditBuffer) {
  TheEngine().Steps.push_back([this](FORM_PAINTER_FORM *, USER_INPUT *Input) {
    TEST_CONFIG config = {};
    ASSERT_TRUE(HiiReadBrowserData(&CONFIG_GUID, u"TestConfig", sizeof(config), reinterpret_cast<UINT8 *>(&config)));
    EXPECT_EQ(config.Count, 40);
    config.Count = 0x1FF;
    // The request string limits the write to two bytes at offset 2, which is where Count lies.
    // 0x1FF needs both bytes, so a write of one byte would be noticed.
    ASSERT_TRUE(HiiWriteBrowserData(&CONFIG_GUID, u"TestConfig", sizeof(config), reinterpret_cast<UINT8 *>(&config),
                                    u"&OFFSET=2&WIDTH=2"));
    // Unknown store; NULL names the first buffer store.
    EXPECT_FALSE(HiiReadBrowserData(&SETUP_GUID, u"Nope", 4, reinterpret_cast<UINT8 *>(&config)));
    UINTN size = 0;
    CHAR16 probe;
    // A size of 0 is a query: the call fails with the size it needs, without filling the probe.
    EXPECT_EQ(Browser->BrowserCallback(Browser, &size, &probe, TRUE, nullptr, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_GT(size, 0u);
    Input->Action = BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT;
  });
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  // The submit saved the value written through browser data, so that write reached the same edit
  // buffer the form uses.
  EXPECT_EQ(Config().Count, 0x1FF);
  // Outside SendForm there is no browser data.
  UINTN size = 0;
  CHAR16 probe;
  // The status is different from the size query inside SendForm: with no session open, there is no
  // data to measure.
  EXPECT_EQ(Browser->BrowserCallback(Browser, &size, &probe, TRUE, nullptr, nullptr), EFI_NOT_FOUND);
}

TEST_F(FormBrowserTest, DateWithoutStorageComesFromTheClock) {
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    FORM_PAINTER_STATEMENT *date = Question(Form, Q_DATE);
    EXPECT_EQ(date->CurrentValue.Type, EFI_IFR_TYPE_DATE);
    EXPECT_EQ(date->CurrentValue.Value.date.Year, 2025);  // the virtual clock's start
    EXPECT_EQ(date->CurrentValue.Value.date.Month, 1);
    EXPECT_EQ(date->CurrentValue.Value.date.Day, 1);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
}

TEST_F(FormBrowserTest, HotKeysReachEveryForm) {
  EFI_INPUT_KEY f10 = {0x14, 0};
  CHAR16 *help = nullptr;
  // Eight characters and the terminator, two bytes each, make 18 bytes.
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 18, reinterpret_cast<VOID **>(&help)), EFI_SUCCESS);
  std::memcpy(help, u"F10=Save", 18);
  ASSERT_EQ(Extension->RegisterHotKey(&f10, BROWSER_ACTION_SUBMIT, 0, help), EFI_SUCCESS);
  // 0x40 is not accepted as an action. The refused call must not leave an entry behind, which the
  // end-of-list check in the step confirms.
  EXPECT_EQ(Extension->RegisterHotKey(&f10, 0x40, 0, nullptr), EFI_INVALID_PARAMETER);
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_EXIT, [](FORM_PAINTER_FORM *Form) {
    LIST_ENTRY *first = Form->HotKeyListHead.ForwardLink;
    ASSERT_NE(first, &Form->HotKeyListHead);
    // The hot key record also has its link 8 bytes in, behind the signature.
    auto *key = reinterpret_cast<BROWSER_HOT_KEY *>(reinterpret_cast<UINT8 *>(first) - 8);
    EXPECT_EQ(key->Signature, BROWSER_HOT_KEY_SIGNATURE);
    EXPECT_EQ(key->KeyData->ScanCode, 0x14);
    EXPECT_EQ(key->Action, BROWSER_ACTION_SUBMIT);
    EXPECT_EQ(std::u16string(key->HelpString), u"F10=Save");
    // The first entry links straight back to the head, so the list holds exactly one key.
    EXPECT_EQ(first->ForwardLink, &Form->HotKeyListHead);
  }));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
}

// The engine checks a password by calling a function on the statement. It reaches the driver as a
// CHANGING callback with the text passed as a string ID, and the driver's status comes back as the
// result.
TEST_F(FormBrowserTest, PasswordCheckRunsThroughTheCallback) {
  std::u16string typed;
  Main.OnCallback = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                        EFI_BROWSER_ACTION_REQUEST *) -> EFI_STATUS {
    if (Action != kChanging || Id != Q_PASSWORD) return EFI_SUCCESS;
    EXPECT_EQ(Type, EFI_IFR_TYPE_STRING);
    if (Value->string == 0) return EFI_SUCCESS;  // no password set yet
    CHAR16 *text = HiiGetString(Main.Hii, Value->string, "en-US");
    // Keeps a copy, as the text returned by HiiGetString is freed on the next line.
    typed = text ? text : u"";
    gBS->FreePool(text);
    return typed == u"secret" ? EFI_SUCCESS : EFI_NOT_READY;
  };
  // The password question is on the second page, so the goto has to come first.
  TheEngine().Steps.push_back(Select(Q_NEXT));
  TheEngine().Steps.push_back([&](FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
    FORM_PAINTER_STATEMENT *p = Question(Form, Q_PASSWORD);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->PasswordCheck, nullptr);
    // A null text arrives at the driver as string ID 0, which asks whether a password is set at
    // all.
    EXPECT_EQ(p->PasswordCheck(Form, p, nullptr), EFI_SUCCESS);
    EXPECT_EQ(p->PasswordCheck(Form, p, const_cast<CHAR16 *>(u"wrong")), EFI_NOT_READY);
    EXPECT_EQ(p->PasswordCheck(Form, p, const_cast<CHAR16 *>(u"secret")), EFI_SUCCESS);
    Input->Action = BROWSER_ACTION_EXIT;
  });
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  // Shows that the text itself got through to the driver, the last call being the one with the
  // right password.
  EXPECT_EQ(typed, u"secret");
}

TEST_F(FormBrowserTest, FormSetsThatAreMissingOrMalformedAreRefused) {
  static const EFI_GUID kMissing = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(Send(Main, &kMissing), EFI_NOT_FOUND);
  EFI_BROWSER_ACTION_REQUEST request;
  // No handles at all is a parameter error, unlike a form set that the given handle does not have.
  EXPECT_EQ(Browser->SendForm(Browser, nullptr, 0, nullptr, 0, nullptr, &request), EFI_INVALID_PARAMETER);
  // A form set whose END is cut off: the package ends inside its scope.
  UINT32 size;
  // The form data starts with its total length in 4 bytes, followed by the package header.
  std::memcpy(&size, BrowserTestForms, 4);
  // The last opcode, an END, is 2 bytes long, so leaving out 2 bytes removes exactly that one.
  std::vector<UINT8> bad(BrowserTestForms, BrowserTestForms + size - 2);
  UINT32 shorter = size - 2, header;
  std::memcpy(bad.data(), &shorter, 4);
  std::memcpy(&header, bad.data() + 4, 4);
  // The length fills the low 24 bits of the header and the type the high 8, so subtracting 2
  // shortens the length and leaves the type alone. Both lengths must match the cut, or the data
  // would be wrong in more than the missing END.
  header -= 2;
  std::memcpy(bad.data() + 4, &header, 4);
  static const EFI_GUID kList = {0x9abcdef0, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
  EFI_HII_HANDLE h = HiiAddPackageList(&kList, nullptr, bad.data(), nullptr);
  // The package list itself is accepted; the broken scope is noticed only when SendForm parses the
  // form set.
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Browser->SendForm(Browser, &h, 1, const_cast<EFI_GUID *>(&MAIN_FORMSET), 0, nullptr, &request),
            EFI_VOLUME_CORRUPTED);
  // Each of the three calls failed before the display engine was asked to show a form.
  EXPECT_EQ(TheEngine().Screens, 0);
}

// Uses the routing protocol directly, without the browser. The header names storage and device
// path, and the path decides which driver is asked.
TEST_F(FormBrowserTest, RoutingGoesToTheDriverThePathNames) {
  EFI_STRING header = HiiBuildConfigHdr(&CONFIG_GUID, u"TestConfig", Main.Handle);
  ASSERT_NE(header, nullptr);
  std::u16string request = std::u16string(header) + u"&OFFSET=2&WIDTH=2";
  EFI_STRING progress = nullptr, results = nullptr;
  ASSERT_EQ(gHiiConfigRouting->ExtractConfig(gHiiConfigRouting, request.data(), &progress, &results), EFI_SUCCESS);
  // 0x0028 is the starting count of 40. The value is written as a number with its high digits
  // first, though the record stores the low byte first.
  EXPECT_EQ(std::u16string(results), std::u16string(header) + u"&OFFSET=2&WIDTH=2&VALUE=0028");
  gBS->FreePool(results);
  // Routed back: the record changes.
  std::u16string config = std::u16string(header) + u"&OFFSET=2&WIDTH=2&VALUE=0105";
  ASSERT_EQ(gHiiConfigRouting->RouteConfig(gHiiConfigRouting, config.data(), &progress), EFI_SUCCESS);
  // The same digit order applies on the way in: 0105 becomes 0x105.
  EXPECT_EQ(Config().Count, 0x105);
  // Every driver's whole configuration.
  ASSERT_EQ(gHiiConfigRouting->ExportConfig(gHiiConfigRouting, &results), EFI_SUCCESS);
  // The 16 extra characters are the length of "&OFFSET=0&WIDTH=". The comparison stops before the
  // width, so it holds for a record of any size.
  EXPECT_EQ(std::u16string(results).substr(0, std::u16string(header).size() + 16),
            std::u16string(header) + u"&OFFSET=0&WIDTH=");
  EXPECT_NE(std::u16string(results).find(u"&VALUE="), std::u16string::npos);
  gBS->FreePool(results);
  // A path no handle has: not found, Progress at the block.
  std::u16string other = std::u16string(header);
  // Skips the 6 characters of "&PATH=" and changes the first byte of the path, so that it matches
  // no handle.
  other.replace(other.find(u"&PATH=") + 6, 2, u"7f");
  // The first block can be answered and the second cannot, so the failure lies in the middle of
  // the request.
  std::u16string twoBlocks = request + u"&" + other + u"&OFFSET=0&WIDTH=1";
  EXPECT_EQ(gHiiConfigRouting->ExtractConfig(gHiiConfigRouting, twoBlocks.data(), &progress, &results), EFI_NOT_FOUND);
  // Progress points just past the separating ampersand, at the start of the block that failed.
  EXPECT_EQ(progress, twoBlocks.data() + request.size() + 1);
  gBS->FreePool(header);
}

// Keeps the machine's UEFI variables in a host directory, where a separate program can read them.
class FormBrowserEfivarfs : public FormBrowserTest {
 protected:
  void ConfigureMachine(testbed::MachineConfig &Config) override {
    Dir = std::filesystem::path(::testing::TempDir()) / "efivarfs";
    // Removes what an earlier run left behind; an old TestSetup variable could otherwise satisfy
    // the test.
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Config.EfivarfsDirectory = Dir.string();
  }
  std::filesystem::path Dir;
};

TEST_F(FormBrowserEfivarfs, EfiStoreWritesReadBackWithEfivar) {
  // Four different bytes make the order visible: stored low byte first, the value must be printed
  // as d4 c3 b2 a1.
  TheEngine().Steps.push_back(SetNumber(Q_SETUP, 0xA1B2C3D4));
  TheEngine().Steps.push_back(Act(BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT));
  EXPECT_EQ(Send(Main, &MAIN_FORMSET), EFI_SUCCESS);
  // The variable directory is handed to efivar through its environment. Error output is merged
  // into the captured text, so a failed expectation prints the tool's own message.
  std::string command = "EFIVARFS_PATH=" + Dir.string() +
                        "/ efivar --print --name=6d8f3b21-5c4e-4a9f-b2d3-e4f5a6b7c8d9-TestSetup 2>&1";
  std::string out;
  // If the command cannot be started, the output stays empty and both expectations below fail.
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  EXPECT_NE(out.find("Non-Volatile"), std::string::npos) << out;
  EXPECT_NE(out.find("d4 c3 b2 a1"), std::string::npos) << out;
}

}  // namespace
}  // namespace testbed::browser::test

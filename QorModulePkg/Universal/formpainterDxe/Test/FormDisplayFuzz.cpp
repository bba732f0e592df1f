// FormDisplay over fuzzed record trees (statements with arbitrary opcodes and values, nested
// ones, options, hot keys, the form's attributes, screen areas) on the grid console with a key
// queue from the input that ends in Esc; input boxes and dialogs that still wait get Esc and
// Enter again and again, and after a while the form's refresh event ends the display.
#include "FuzzEngine.h"

#include <deque>
#include <string>
#include <vector>

using namespace formpainter::fuzz;

namespace {

EFI_EVENT gRefresh = nullptr;
int gEnds = 0;

void ScriptEnded() {
  // Esc ends every input and dialog but an acknowledgement, which Enter ends. After a few
  // rounds one key at a time, with the refresh event signalled: the display loop, once it waits,
  // ends on it (a front page ignores Esc; Enter may open an input again).
  std::string Error;
  if (++gEnds < 6) {
    testbed::LoadKeyScript("{ESC}{ENTER}", &Error);
    return;
  }
  gBS->SignalEvent(gRefresh);
  testbed::LoadKeyScript(gEnds % 2 == 0 ? "{ESC}" : "{ENTER}", &Error);
  testbed::test::FuzzCheck(gEnds < 200);
}

const char *const kKeys[] = {"{UP}", "{DOWN}", "{PGUP}", "{PGDN}", "{LEFT}", "{RIGHT}", "{ENTER}", " ", "+", "-",
                             "d", "u", "{F9}", "{F10}", "1", "9", "a", "{BS}", "{ESC}", "y", "n"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  formpainter::fuzz::StartEngineOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  EFI_HII_HANDLE Hii = StartEngineOnce();
  if (gRefresh == nullptr) {
    testbed::test::FuzzCheck(gBS->CreateEvent(0, 0, nullptr, nullptr, &gRefresh) == EFI_SUCCESS);
    testbed::SetKeyScriptEndHandler(ScriptEnded);
  }
  gEnds = 0;
  gBS->CheckEvent(gRefresh);  // clear a signal left over
  ByteReader In{Data, Size};
  static const UINT8 kKinds[] = {EFI_IFR_SUBTITLE_OP, EFI_IFR_TEXT_OP,     EFI_IFR_ONE_OF_OP,  EFI_IFR_CHECKBOX_OP,
                                 EFI_IFR_NUMERIC_OP,  EFI_IFR_PASSWORD_OP, EFI_IFR_ACTION_OP,  EFI_IFR_REF_OP,
                                 EFI_IFR_DATE_OP,     EFI_IFR_TIME_OP,     EFI_IFR_STRING_OP,  EFI_IFR_ORDERED_LIST_OP,
                                 EFI_IFR_GUID_OP,     EFI_IFR_RESET_BUTTON_OP};

  FORM_PAINTER_FORM Form = {};
  InitListHead(&Form.StatementListHead);
  InitListHead(&Form.FormSetStatementListHead);
  InitListHead(&Form.HotKeyListHead);
  Form.HiiHandle = Hii;
  Form.FormId = In.Byte();
  Form.FormTitle = In.Byte() % (STR_LONG_OPTION + 1);
  Form.Attribute = In.Byte() & (HII_DISPLAY_LOCK | HII_DISPLAY_MODAL);
  Form.SettingChangedFlag = In.Byte() & 1;
  Form.FormRefreshEvent = gRefresh;
  EFI_SCREEN_DESCRIPTOR Area = {UINTN(In.Byte() % 8), 40 + In.Byte() % 41u, UINTN(In.Byte() % 4), 12 + In.Byte() % 14u};
  if (In.Byte() & 1) Form.ScreenDimensions = &Area;

  std::deque<std::vector<UINT8>> Bytes;
  std::deque<FORM_PAINTER_STATEMENT> Statements;
  std::deque<DISPLAY_QUESTION_OPTION> Options;
  std::deque<std::vector<UINT8>> Buffers;
  std::deque<BROWSER_HOT_KEY> HotKeys;
  std::deque<EFI_INPUT_KEY> HotKeyData;
  for (unsigned Count = In.Byte() % 4; Count > 0; Count--) {
    EFI_INPUT_KEY &K = HotKeyData.emplace_back();
    K.ScanCode = UINT16(0x0B + In.Byte() % 10);
    BROWSER_HOT_KEY &H = HotKeys.emplace_back();
    H.KeyData = &K;
    H.Action = In.Byte() | (UINT32(In.Byte() & 3) << 16);
    H.HelpString = const_cast<CHAR16 *>(u"Hot key help");
    InsertAtListTail(&Form.HotKeyListHead, &H.Link);
  }
  unsigned StatementCount = In.Byte() % 24;
  for (unsigned Index = 0; Index < StatementCount && !In.Done(); Index++) {
    Bytes.push_back(FuzzedOpCode(In, kKinds, sizeof(kKinds)));
    FORM_PAINTER_STATEMENT &S = Statements.emplace_back();
    S.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Bytes.back().data());
    InitListHead(&S.NestStatementList);
    InitListHead(&S.OptionListHead);
    S.Attribute = In.Byte() & 0x7;
    S.CurrentValue.Type = In.Byte() % 13;
    for (size_t I = 0; I < 8; I++) reinterpret_cast<UINT8 *>(&S.CurrentValue.Value)[I] = In.Byte();
    std::vector<UINT8> &B = Buffers.emplace_back(In.Byte() % 24);
    for (UINT8 &X : B) X = In.Byte();
    if (!B.empty()) {
      S.CurrentValue.Buffer = B.data();
      S.CurrentValue.BufferLen = UINT16(B.size());
    }
    for (unsigned O = In.Byte() % 5; O > 0; O--) {
      std::vector<UINT8> &Op = Bytes.emplace_back(std::vector<UINT8>{EFI_IFR_ONE_OF_OPTION_OP, 7,
                                                                    UINT8(In.Byte() % (STR_LONG_OPTION + 1)), 0, 0,
                                                                    UINT8(In.Byte() % 4), In.Byte()});
      DISPLAY_QUESTION_OPTION &D = Options.emplace_back();
      D.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(Op.data());
      InsertAtListTail(&S.OptionListHead, &D.Link);
    }
    bool Nested = Index > 0 && (In.Byte() & 3) == 0;
    InsertAtListTail(Nested ? &Statements[Statements.size() - 2].NestStatementList : &Form.StatementListHead,
                     &S.DisplayLink);
    // The browser's check answers "none set" or "not available".
    S.PasswordCheck = nullptr;
  }
  if (!Statements.empty() && (In.Byte() & 1)) Form.HighLightedStatement = &Statements[In.Byte() % Statements.size()];

  std::string Keys;
  while (!In.Done() && Keys.size() < 400) Keys += kKeys[In.Byte() % (sizeof(kKeys) / sizeof(kKeys[0]))];
  Keys += "{ESC}";
  std::string Error;
  testbed::test::FuzzCheck(testbed::LoadKeyScript(Keys, &Error) == EFI_SUCCESS);
  USER_INPUT Input = {};
  FormDisplay(&Form, &Input);
  // A buffer the engine made passes to the caller; a copied record may carry the statement's own.
  bool Own = false;
  for (const std::vector<UINT8> &B : Buffers) Own = Own || (!B.empty() && B.data() == Input.InputValue.Buffer);
  if (Input.InputValue.Buffer != nullptr && !Own) FreePoolBuffer(Input.InputValue.Buffer);
  // The key source is emptied for the next input.
  testbed::LoadKeyScript("", &Error);
  return 0;
}

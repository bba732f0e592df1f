// ProcessQuestion's value text, option lookup and the ordered-list walks over arbitrary opcodes,
// values, buffers and options: every read stays inside the opcode, the value buffer and the
// options' opcodes (the sanitizers watch them), mismatches tolerated as when rows are counted.
#include "FuzzEngine.h"

#include <deque>
#include <vector>

using namespace formpainter::fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  formpainter::fuzz::StartEngineOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  EFI_HII_HANDLE Hii = StartEngineOnce();
  ByteReader In{Data, Size};
  static const UINT8 kKinds[] = {EFI_IFR_ONE_OF_OP, EFI_IFR_ORDERED_LIST_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_CHECKBOX_OP,
                                 EFI_IFR_DATE_OP,   EFI_IFR_TIME_OP,         EFI_IFR_STRING_OP,  EFI_IFR_TEXT_OP};
  std::vector<UINT8> Op = FuzzedOpCode(In, kKinds, sizeof(kKinds));

  FORM_PAINTER_FORM Form = {};
  InitListHead(&Form.StatementListHead);
  InitListHead(&Form.FormSetStatementListHead);
  InitListHead(&Form.HotKeyListHead);
  Form.HiiHandle = Hii;
  USER_INPUT Input = {};
  gFormData = &Form;
  gUserInput = &Input;
  gStatementDimensions = {0, 80, 3, 20};
  gOptionBlockWidth = 27;
  gPromptBlockWidth = 27;
  gHelpBlockWidth = 23;

  FORM_PAINTER_STATEMENT Statement = {};
  Statement.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Op.data());
  InitListHead(&Statement.NestStatementList);
  InitListHead(&Statement.OptionListHead);
  Statement.CurrentValue.Type = In.Byte();
  for (size_t I = 0; I < sizeof(Statement.CurrentValue.Value); I++) {
    reinterpret_cast<UINT8 *>(&Statement.CurrentValue.Value)[I] = In.Byte();
  }
  // A value buffer of its own size (a string or an ordered-list array).
  std::vector<UINT8> Buffer(In.Byte() % 48);
  for (UINT8 &B : Buffer) B = In.Byte();
  if (!Buffer.empty()) {
    Statement.CurrentValue.Buffer = Buffer.data();
    Statement.CurrentValue.BufferLen = UINT16(Buffer.size());
  }
  std::deque<std::vector<UINT8>> OptionBytes;
  std::deque<DISPLAY_QUESTION_OPTION> Options;
  for (unsigned Count = In.Byte() % 6; Count > 0; Count--) {
    // An option opcode of 2 to 30 bytes: its value length is clamped to the opcode.
    std::vector<UINT8> &O = OptionBytes.emplace_back(2 + In.Byte() % 29, 0);
    O[0] = EFI_IFR_ONE_OF_OPTION_OP;
    O[1] = UINT8(O.size());
    for (size_t I = 2; I < O.size(); I++) O[I] = In.Byte();
    if (O.size() >= 4) {
      O[2] = UINT8(O[2] % (STR_LONG_OPTION + 1));
      O[3] = 0;
    }
    if (O.size() >= 6) O[5] %= 4;
    DISPLAY_QUESTION_OPTION &D = Options.emplace_back();
    D.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(O.data());
    InsertAtListTail(&Statement.OptionListHead, &D.Link);
  }

  UI_MENU_OPTION Menu = {};
  Menu.ThisTag = &Statement;
  Menu.Handle = Hii;
  Menu.Sequence = In.Byte() % 3;
  CHAR16 *Text = nullptr;
  ProcessQuestion(&Menu, FALSE, &Text, TRUE);
  if (Text != nullptr) FreePoolBuffer(Text);
  FindOptionByValue(&Statement, &Statement.CurrentValue);
  UINT8 Type = OrderedListValueType(&Statement);
  UINTN Capacity = OrderedListCapacity(&Statement, Type);
  FindArrayValue(Statement.CurrentValue.Buffer, Type, In.Number(8), Capacity, nullptr);
  UINTN Lines = 0;
  OrderOptionsByValue(&Statement, &Lines);
  testbed::test::FuzzCheck(Lines <= Capacity);
  if (Input.InputValue.Buffer != nullptr) FreePoolBuffer(Input.InputValue.Buffer);
  gFormData = nullptr;
  gUserInput = nullptr;
  return 0;
}

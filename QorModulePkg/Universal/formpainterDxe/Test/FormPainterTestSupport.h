// The display engine natively on a testbed machine with a grid console and the virtual clock:
// the engine constructed as its driver entry does, forms built byte by byte as the browser hands
// them over (statements with their opcodes, options, hot keys), key scripts, and the screen the
// engine leaves when it waits for a key after the last key of a script.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Guid/QorModuleHii.h>
#include <Library/CustomizedDisplayLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiPopup.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/Transcript.h>
#include <TestbedConsole.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FormDisplay.h"
#include "EngineTestStrings.h"

namespace formpainter::test {

using Bytes = std::vector<UINT8>;

// Low byte first, as IFR stores its numbers: 0x1234 becomes 34 12.
inline void Put16(Bytes &B, UINT16 V) {
  B.push_back(UINT8(V));
  B.push_back(UINT8(V >> 8));
}
// Writes the low Width bytes of V, lowest first: V = 0x0102 with Width 4 gives 02 01 00 00. Width
// must not exceed 8, or the shift would reach the 64 bits of V.
inline void PutN(Bytes &B, UINT64 V, unsigned Width) {
  for (unsigned I = 0; I < Width; I++) B.push_back(UINT8(V >> (8 * I)));
}
// Fills the length byte that the builders leave 0, so it must come after the last push. B needs
// its two header bytes, and the size must stay below 128, since the top bit of that byte is the
// scope flag.
inline Bytes Finish(Bytes B) {
  B[1] = UINT8(B.size());
  return B;
}
// The 13 bytes that question opcodes start with: header, prompt, help, id, store, offset, flags.
// The length is still 0 here; the caller appends its own fields and calls Finish. A checkbox adds
// one flags byte and ends at 14.
inline Bytes Question(UINT8 Op, UINT16 Prompt, UINT16 Help, UINT16 Id, UINT8 Flags = 0) {
  Bytes B = {Op, 0};
  Put16(B, Prompt);
  Put16(B, Help);
  Put16(B, Id);
  Put16(B, 0);  // store
  Put16(B, 0);  // offset
  B.push_back(Flags);
  return B;
}

// ---- opcodes ----
inline Bytes SubtitleOp(UINT16 Prompt, UINT16 Help = 0) {
  Bytes B = {EFI_IFR_SUBTITLE_OP, 0};
  Put16(B, Prompt);
  Put16(B, Help);
  B.push_back(0);
  return Finish(B);
}
inline Bytes TextOp(UINT16 Prompt, UINT16 Help = 0, UINT16 Text2 = 0) {
  Bytes B = {EFI_IFR_TEXT_OP, 0};
  Put16(B, Prompt);
  Put16(B, Help);
  Put16(B, Text2);
  return Finish(B);
}
inline Bytes CheckBoxOp(UINT16 Prompt, UINT16 Help, UINT16 Id) {
  Bytes B = Question(EFI_IFR_CHECKBOX_OP, Prompt, Help, Id);
  B.push_back(0);
  return Finish(B);
}
// Size: 0..3 (8 to 64 bits); Display: EFI_IFR_DISPLAY_*.
inline Bytes NumericOp(UINT16 Prompt, UINT16 Help, UINT16 Id, UINT8 Size, UINT8 Display, UINT64 Min, UINT64 Max,
                       UINT64 Step) {
  Bytes B = Question(EFI_IFR_NUMERIC_OP, Prompt, Help, Id);
  B.push_back(UINT8(Size | Display));
  // Size is the exponent of the width: 0 gives 1 byte, 3 gives 8. Minimum, maximum and step all
  // take that width, so Size 2 makes an opcode of 13 + 1 + 3 * 4 = 26 bytes.
  unsigned W = 1u << Size;
  PutN(B, Min, W);
  PutN(B, Max, W);
  PutN(B, Step, W);
  return Finish(B);
}
inline Bytes OneOfOp(UINT16 Prompt, UINT16 Help, UINT16 Id) {
  Bytes B = Question(EFI_IFR_ONE_OF_OP, Prompt, Help, Id);
  B.push_back(EFI_IFR_NUMERIC_SIZE_1);
  // Minimum, maximum and step, one byte each to match the size flag above; the choices themselves
  // come from TestForm::Option.
  PutN(B, 0, 3);
  return Finish(B);
}
inline Bytes OrderedListOp(UINT16 Prompt, UINT16 Help, UINT16 Id, UINT8 MaxContainers) {
  Bytes B = Question(EFI_IFR_ORDERED_LIST_OP, Prompt, Help, Id);
  B.push_back(MaxContainers);
  B.push_back(0);
  return Finish(B);
}
inline Bytes DateOp(UINT16 Prompt, UINT16 Help, UINT16 Id, UINT8 Flags = 0) {
  Bytes B = Question(EFI_IFR_DATE_OP, Prompt, Help, Id);
  // Flags belongs to the date opcode's own last byte; the general question flags inside Question
  // stay 0.
  B.push_back(Flags);
  return Finish(B);
}
inline Bytes TimeOp(UINT16 Prompt, UINT16 Help, UINT16 Id) {
  Bytes B = Question(EFI_IFR_TIME_OP, Prompt, Help, Id);
  B.push_back(0);
  return Finish(B);
}
inline Bytes StringOp(UINT16 Prompt, UINT16 Help, UINT16 Id, UINT8 Min, UINT8 Max) {
  Bytes B = Question(EFI_IFR_STRING_OP, Prompt, Help, Id);
  B.push_back(Min);
  B.push_back(Max);
  B.push_back(0);
  return Finish(B);
}
inline Bytes PasswordOp(UINT16 Prompt, UINT16 Help, UINT16 Id, UINT16 Min, UINT16 Max) {
  Bytes B = Question(EFI_IFR_PASSWORD_OP, Prompt, Help, Id);
  // Two bytes for each limit, where StringOp has one, so the two builders cannot share a tail.
  Put16(B, Min);
  Put16(B, Max);
  return Finish(B);
}
inline Bytes ActionOp(UINT16 Prompt, UINT16 Help, UINT16 Id) {
  Bytes B = Question(EFI_IFR_ACTION_OP, Prompt, Help, Id);
  Put16(B, 0);
  return Finish(B);
}
inline Bytes RefOp(UINT16 Prompt, UINT16 Help, UINT16 Id, UINT16 FormId) {
  Bytes B = Question(EFI_IFR_REF_OP, Prompt, Help, Id);
  Put16(B, FormId);
  return Finish(B);
}
inline Bytes OptionOp(UINT16 Text, UINT8 Type, UINT64 Value) {
  Bytes B = {EFI_IFR_ONE_OF_OPTION_OP, 0};
  Put16(B, Text);
  B.push_back(0);
  B.push_back(Type);
  // A type for which ValueTypeWidth gives 0 still gets one value byte, so no option ends without a
  // value. With a one-byte type the opcode is 2 + 2 + 1 + 1 + 1 = 7 bytes.
  PutN(B, Value, unsigned(ValueTypeWidth(Type) != 0 ? ValueTypeWidth(Type) : 1));
  return Finish(B);
}
inline Bytes GuidExtensionOp(UINT8 Extension, const Bytes &Tail) {
  Bytes B = {EFI_IFR_GUID_OP, 0};
  const UINT8 *G = reinterpret_cast<const UINT8 *>(&gIfrExtensionGuid);
  // The GUID comes straight after the header and the extension number follows it at offset 18;
  // Tail starts at 19. A banner's five tail bytes make 24 in total.
  B.insert(B.end(), G, G + 16);
  B.push_back(Extension);
  B.insert(B.end(), Tail.begin(), Tail.end());
  return Finish(B);
}
inline Bytes BannerOp(UINT16 Title, UINT16 Line, UINT8 Align) {
  Bytes Tail;
  Put16(Tail, Title);
  Put16(Tail, Line);
  Tail.push_back(Align);
  return GuidExtensionOp(EFI_IFR_EXTEND_OP_BANNER, Tail);
}
inline Bytes FormSetOp(const EFI_GUID &Guid, UINT16 Title) {
  Bytes B = {EFI_IFR_FORM_SET_OP, 0};
  const UINT8 *G = reinterpret_cast<const UINT8 *>(&Guid);
  B.insert(B.end(), G, G + 16);
  Put16(B, Title);
  // No help string; the flags byte after it is 0 too, which means that no class GUIDs follow, so
  // the opcode ends at 23 bytes.
  Put16(B, 0);
  B.push_back(0);
  return Finish(B);
}

// A form as the browser hands it over; every record keeps its address.
struct TestForm {
  FORM_PAINTER_FORM Form{};
  USER_INPUT Input{};
  // These are deques because the form's lists and pointers lead into their elements: adding at the
  // end leaves the earlier ones in place, where a vector could move them.
  std::deque<FORM_PAINTER_STATEMENT> Statements;
  std::deque<Bytes> OpCodes;
  std::deque<DISPLAY_QUESTION_OPTION> Options;
  std::deque<BROWSER_HOT_KEY> HotKeys;
  std::deque<EFI_INPUT_KEY> Keys;
  std::deque<std::u16string> Texts;
  std::deque<std::vector<UINT8>> Buffers;

  TestForm(EFI_HII_HANDLE Hii, UINT16 Title, UINT16 FormId = 1) {
    Form.Signature = FORM_PAINTER_FORM_SIGNATURE;
    InitListHead(&Form.StatementListHead);
    InitListHead(&Form.FormSetStatementListHead);
    InitListHead(&Form.HotKeyListHead);
    Form.HiiHandle = Hii;
    Form.FormId = FormId;
    Form.FormTitle = Title;
  }
  // A copy's list heads and pointers would still lead into the records of the form it was copied
  // from.
  TestForm(const TestForm &) = delete;

  // An explicit List wins over Parent, and Parent over the form's own list. The statement goes to
  // the tail, so statements stand in the order of the calls. The form owns the record; the pointer
  // returned holds as long as the form does.
  FORM_PAINTER_STATEMENT *Add(Bytes Op, FORM_PAINTER_STATEMENT *Parent = nullptr, LIST_ENTRY *List = nullptr) {
    OpCodes.push_back(std::move(Op));
    FORM_PAINTER_STATEMENT &S = Statements.emplace_back();
    S.Signature = FORM_PAINTER_STATEMENT_SIGNATURE;
    S.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(OpCodes.back().data());
    InitListHead(&S.NestStatementList);
    InitListHead(&S.OptionListHead);
    LIST_ENTRY *Head = List != nullptr ? List : Parent != nullptr ? &Parent->NestStatementList : &Form.StatementListHead;
    InsertAtListTail(Head, &S.DisplayLink);
    return &S;
  }
  FORM_PAINTER_STATEMENT *AddFormSetLevel(Bytes Op) { return Add(std::move(Op), nullptr, &Form.FormSetStatementListHead); }

  void Option(FORM_PAINTER_STATEMENT *S, UINT16 Text, UINT8 Type, UINT64 Value) {
    OpCodes.push_back(OptionOp(Text, Type, Value));
    DISPLAY_QUESTION_OPTION &O = Options.emplace_back();
    O.Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
    O.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(OpCodes.back().data());
    InsertAtListTail(&S->OptionListHead, &O.Link);
  }
  void HotKey(UINT16 ScanCode, UINT32 Action, UINT16 DefaultId, const char16_t *Help) {
    Keys.push_back({ScanCode, 0});
    // The help text is copied into the form, so the caller's string need not outlive the call;
    // HelpString points at the copy.
    Texts.emplace_back(Help);
    BROWSER_HOT_KEY &K = HotKeys.emplace_back();
    K.Signature = BROWSER_HOT_KEY_SIGNATURE;
    K.KeyData = &Keys.back();
    K.Action = Action;
    K.DefaultId = DefaultId;
    K.HelpString = Texts.back().data();
    InsertAtListTail(&Form.HotKeyListHead, &K.Link);
  }
  // The value buffer of a string or ordered-list statement.
  void SetBuffer(FORM_PAINTER_STATEMENT *S, std::vector<UINT8> Data, UINT8 Type) {
    // The form keeps the bytes and the statement only points at them. They are not pool memory, so
    // they must not be given to FreePool.
    Buffers.push_back(std::move(Data));
    S->CurrentValue.Type = Type;
    S->CurrentValue.Buffer = Buffers.back().data();
    S->CurrentValue.BufferLen = UINT16(Buffers.back().size());
  }
  void SetString(FORM_PAINTER_STATEMENT *S, const std::u16string &Text, unsigned Characters) {
    // Characters is the room for text, with one more for the terminator: "qor" with 8 gives 18
    // bytes, 6 copied and 12 left zero. Text must not be longer than Characters, or the terminator
    // is lost and then the copy runs past the buffer.
    std::vector<UINT8> Data((Characters + 1) * 2, 0);
    std::memcpy(Data.data(), Text.data(), Text.size() * 2);
    SetBuffer(S, Data, EFI_IFR_TYPE_STRING);
  }
};

// Numbered prompt strings STR_OPTION_1..30 are consecutive in EngineTest.strings.
inline UINT16 OptionString(unsigned N) { return UINT16(STR_OPTION_1 + N - 1); }

// Fixture that runs one engine on a fresh machine per test. Display loads the keys and calls
// FormDisplay; when the keys run out, ScriptEnded stores the screen and types the finishing keys
// so that FormDisplay can return. Screen, Row, Cells and the other readers then look at the stored
// screen, not at what the engine left on the console afterwards.
class EngineTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override { StartEngine(80, 25); }

  void StartEngine(unsigned Columns, unsigned Rows, const char *Language = nullptr) {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.GridColumns = Columns;
    Config.GridRows = Rows;
    Config.VirtualClock = true;
    // The machine comes first: these constructors set up gBS, gRT and the HII services that the
    // steps below use.
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                 UefiHiiServicesLibConstructor}));
    // Set before the engine is constructed, so that the language is already there when it starts.
    // The size leaves out the terminating zero.
    if (Language != nullptr) {
      EFI_STATUS Set = gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, std::strlen(Language),
                       const_cast<char *>(Language));
      ASSERT_EQ(Set, EFI_SUCCESS);
    }
    ASSERT_EQ(CustomizedDisplayLibConstructor(testbed::FirmwareImageHandle(), gST), EFI_SUCCESS);
    ASSERT_EQ(InitializeDisplayEngine(testbed::FirmwareImageHandle(), gST), EFI_SUCCESS);
    Hii = HiiAddPackageList(&kStringsGuid, testbed::FirmwareImageHandle(), EngineTestStrings, nullptr);
    ASSERT_NE(Hii, nullptr);
    testbed::SetKeyScriptEndHandler(&EngineTest::ScriptEnded);
    Snapshots().clear();
    testbed::test::PoolGuard::Install(gBS);
    // Set last: an ASSERT above returns early from this function, and TearDown then leaves the
    // half-started engine alone.
    Started = true;
  }

  void TearDown() override {
    if (!Started) return;
    // The highlight memory lives until the unload.
    StopEngine();
    // Checked after StopEngine, since memory that the engine holds until its unload would count as
    // leaked before it.
    EXPECT_TRUE(testbed::test::PoolGuard::NothingLeaked());
    testbed::test::PoolGuard::Uninstall(gBS);
  }

  // A new machine of another size or language.
  void Restart(unsigned Columns, unsigned Rows, const char *Language = nullptr) {
    // The old engine gets its leak check here as well, before the next machine starts.
    TearDown();
    StartEngine(Columns, Rows, Language);
  }

  // Frees what the engine handed over in the user input (the browser's part).
  static void ReleaseInput(TestForm &F) {
    // The pointer is cleared after the free, so a second call does nothing. Not for a form whose
    // input still points at a buffer from SetBuffer, which the form owns.
    if (F.Input.InputValue.Buffer != nullptr) {
      gBS->FreePool(F.Input.InputValue.Buffer);
      F.Input.InputValue.Buffer = nullptr;
    }
  }

  void StopEngine() {
    // The handler goes first, then the engine, then the library under it, the reverse of the order
    // in StartEngine.
    testbed::SetKeyScriptEndHandler(nullptr);
    UnloadDisplayEngine(testbed::FirmwareImageHandle());
    CustomizedDisplayLibDestructor(testbed::FirmwareImageHandle(), gST);
    Started = false;
  }

  // Types Keys, then (when the engine waits with no key left) notes the screen and types Finish.
  void Keys(const std::string &Keys, const std::string &Finish = "{ESC}") {
    // Stored before the script is loaded, because ScriptEnded reads it once the keys run out.
    // Clearing the snapshots keeps the screen of an earlier display out of this one's checks.
    FinishKeys() = Finish;
    Snapshots().clear();
    std::string Error;
    ASSERT_EQ(testbed::LoadKeyScript(Keys, &Error), EFI_SUCCESS) << Error;
  }

  EFI_STATUS Display(TestForm &F, const std::string &KeyScript, const std::string &Finish = "{ESC}") {
    Keys(KeyScript, Finish);
    // The snapshot is taken inside this call, through ScriptEnded; the call itself returns only
    // after the finishing keys have ended the form.
    return FormDisplay(&F.Form, &F.Input);
  }

  // The screen when the engine waited after the script's last key (or now).
  static const testbed::Screen &Grid() { return Snapshots().empty() ? *testbed::ConsoleScreen() : Snapshots().back(); }
  static std::string Screen() { return Grid().Text(); }
  static std::string Row(unsigned R) {
    std::vector<std::string> Rows = testbed::test::Lines(Screen());
    // A row past the end reads as empty text, so a check on it fails as a comparison and not as a
    // bad index.
    return R < Rows.size() ? Rows[R] : std::string();
  }
  // Columns Column .. Column + Count - 1 of row R as UTF-8.
  static std::string Cells(unsigned Column, unsigned R, unsigned Count) {
    std::string Out;
    // Stops at the right edge: Cells(78, R, 5) on an 80-column grid gives two cells. The row is
    // not clipped and must exist.
    for (unsigned C = Column; C < Column + Count && C < Grid().Columns(); C++) testbed::AppendUtf8(Out, Grid().Cell(C, R).Char);
    return Out;
  }
  static uint8_t AttributeAt(unsigned Column, unsigned R) { return Grid().Cell(Column, R).Attribute; }
  static char16_t CharAt(unsigned Column, unsigned R) { return Grid().Cell(Column, R).Char; }
  // The row whose cell at Column carries the highlight attribute, or -1.
  static int HighlightedRow(unsigned Column) {
    for (unsigned R = 0; R < Grid().Rows(); R++) {
      // Blank cells are passed over, so Column must lie on a character of the entry's text. The
      // search goes from the top and the first match wins.
      if (Grid().Cell(Column, R).Attribute == 0x07 && Grid().Cell(Column, R).Char != u' ') return int(R);
    }
    return -1;
  }

  // Static, as the key handler is a plain function without a fixture object. One copy of the
  // screen is added per wait and Grid reads the last, so if the engine waits again after the
  // finishing keys, the checks see that later screen.
  static std::vector<testbed::Screen> &Snapshots() {
    static std::vector<testbed::Screen> S;
    return S;
  }
  static std::string &FinishKeys() {
    static std::string F;
    return F;
  }
  static void ScriptEnded() {
    Snapshots().push_back(*testbed::ConsoleScreen());
    // The ninth wait in one display ends the whole process: the engine is not leaving the form,
    // and feeding it more keys could go on forever.
    if (Snapshots().size() > 8) {
      ADD_FAILURE() << "the engine keeps waiting for keys";
      std::exit(3);
    }
    std::string Error;
    // Copied before the next line overwrites it. The first wait types the test's own finishing
    // keys; later waits type Esc and Enter, to close whatever box or form is still open.
    std::string Finish = FinishKeys();
    FinishKeys() = "{ESC}{ENTER}";
    testbed::LoadKeyScript(Finish, &Error);
  }

  static constexpr EFI_GUID kStringsGuid = {0x6f1b2c3d, 0x4e5f, 0x4a6b, {0x8c, 0x7d, 0x9e, 0x0f, 0x1a, 0x2b, 0x3c, 0x4d}};
  EFI_HII_HANDLE Hii = nullptr;
  bool Started = false;
};

}  // namespace formpainter::test

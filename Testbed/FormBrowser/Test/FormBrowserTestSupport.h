// A testbed machine with the form browser, a scripted display engine (each FormDisplay runs the
// next step of the test's script, which looks at the form record and fills the answer) and test
// drivers: a handle with a vendor device path, a package list built by formpkg and a
// configuration access over a record of its own, with a log of every callback.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>
#include <Guid/QorModuleHii.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiConfigAccess.h>
#include <Testbed/Core.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "BrowserTestForms.h"
#include "BrowserTestStrings.h"
#include "OrderedListForms.h"
#include "OtherForms.h"

namespace testbed::browser::test {

// ---- the display engine ----
using Step = std::function<void(FORM_PAINTER_FORM *Form, USER_INPUT *Input)>;

// State shared by the fixture, the script and the three protocol functions, which get no context
// argument and so reach it through TheEngine().
struct Engine {
  FORM_PAINTER_PROTOCOL Protocol;
  std::deque<Step> Steps;
  // EngineConfirm takes these from the front, one per question asked.
  std::vector<UINTN> Confirmations;  // answers of ConfirmDataChange, in order
  int Screens = 0;
  int Confirms = 0;
};

// Declared ahead because the functions below need it, while its definition needs their addresses
// to fill the protocol.
Engine &TheEngine();

// Runs one step of the script per call. With no step left it records a test failure and asks for
// an exit, so an unexpected screen ends the browser session instead of leaving it without an
// answer.
inline EFI_STATUS EFIAPI EngineFormDisplay(FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
  Engine &e = TheEngine();
  e.Screens++;
  if (e.Steps.empty()) {
    ADD_FAILURE() << "the browser showed a screen the script does not expect";
    Input->Action = BROWSER_ACTION_EXIT;
    return EFI_SUCCESS;
  }
  // The step leaves the queue before it runs, so a display nested inside it gets the next step,
  // and the step itself may add to the queue.
  Step step = std::move(e.Steps.front());
  e.Steps.pop_front();
  step(Form, Input);
  return EFI_SUCCESS;
}
inline VOID EFIAPI EngineExitDisplay() {}
// Counts the question even when no answer is queued; the reply is then BROWSER_ACTION_NONE.
inline UINTN EFIAPI EngineConfirm() {
  Engine &e = TheEngine();
  e.Confirms++;
  if (e.Confirmations.empty()) return BROWSER_ACTION_NONE;
  UINTN answer = e.Confirmations.front();
  e.Confirmations.erase(e.Confirmations.begin());
  return answer;
}

// One instance for the whole process: it outlives each test, which is why SetUp empties it again.
inline Engine &TheEngine() {
  static Engine e{{EngineFormDisplay, EngineExitDisplay, EngineConfirm}, {}, {}, 0, 0};
  return e;
}

// ---- record helpers ----
inline std::vector<FORM_PAINTER_STATEMENT *> Statements(LIST_ENTRY *Head) {
  std::vector<FORM_PAINTER_STATEMENT *> out;
  // The list is circular and its head carries no statement, so the walk stops on reaching the head
  // again; an empty list points to itself and gives an empty vector.
  for (LIST_ENTRY *l = Head->ForwardLink; l != Head; l = l->ForwardLink) {
    // The link sits inside the record, so stepping back by its offset gives the start of the
    // statement.
    out.push_back(reinterpret_cast<FORM_PAINTER_STATEMENT *>(reinterpret_cast<UINT8 *>(l) -
                                                           OFFSET_OF(FORM_PAINTER_STATEMENT, DisplayLink)));
  }
  return out;
}

// Valid only for question opcodes: the id follows the 2 byte opcode header and the prompt and help
// string ids, 2 + 2 + 2 = 6. It is copied bytewise because packed opcodes need not be aligned.
inline UINT16 QuestionIdOf(const FORM_PAINTER_STATEMENT *S) {
  UINT16 id;
  std::memcpy(&id, reinterpret_cast<const UINT8 *>(S->OpCode) + 6, 2);
  return id;
}

// The statement of a question on the form, or nullptr.
inline FORM_PAINTER_STATEMENT *Question(FORM_PAINTER_FORM *Form, UINT16 Id) {
  for (FORM_PAINTER_STATEMENT *s : Statements(&Form->StatementListHead)) {
    UINT8 op = s->OpCode->OpCode;
    // These opcodes have no question id at offset 6. A text has a string id there, which could
    // equal Id by chance and give a false match.
    bool question = op != EFI_IFR_TEXT_OP && op != EFI_IFR_SUBTITLE_OP && op != EFI_IFR_GUID_OP;
    if (question && QuestionIdOf(s) == Id) return s;
  }
  return nullptr;
}

inline std::vector<UINT8> OpCodes(FORM_PAINTER_FORM *Form) {
  std::vector<UINT8> out;
  for (FORM_PAINTER_STATEMENT *s : Statements(&Form->StatementListHead)) out.push_back(s->OpCode->OpCode);
  return out;
}

// Steps that answer with a value, a selection or an action.
inline Step SetNumber(UINT16 Id, UINT64 Value, std::function<void(FORM_PAINTER_FORM *)> Check = nullptr) {
  // Captures by copy, since the step runs long after SetNumber has returned. Check comes first and
  // sees the form before any answer is given.
  return [=](FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
    if (Check) Check(Form);
    FORM_PAINTER_STATEMENT *s = Question(Form, Id);
    // A failed ASSERT returns only from this step: the input stays as it was and the browser goes
    // on.
    ASSERT_NE(s, nullptr) << "question " << Id << " is not on the form";
    Input->SelectedStatement = s;
    // The answer takes the question's own type, so the caller passes just a number. The whole 64
    // bit member is written; a narrower member of the union then reads the low bytes, for example
    // 0x12C read as 8 bits is 0x2C.
    Input->InputValue.Type = s->CurrentValue.Type;
    Input->InputValue.Value.u64 = Value;
  };
}

// Picks the question but leaves InputValue alone, unlike SetNumber.
inline Step Select(UINT16 Id, std::function<void(FORM_PAINTER_FORM *)> Check = nullptr) {
  return [=](FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
    if (Check) Check(Form);
    FORM_PAINTER_STATEMENT *s = Question(Form, Id);
    ASSERT_NE(s, nullptr) << "question " << Id << " is not on the form";
    Input->SelectedStatement = s;
  };
}

// Answers with an action alone; no statement is selected.
inline Step Act(UINT32 Action, std::function<void(FORM_PAINTER_FORM *)> Check = nullptr, UINT16 DefaultId = 0) {
  return [=](FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
    if (Check) Check(Form);
    Input->Action = Action;
    Input->DefaultId = DefaultId;
  };
}

// ---- drivers ----
#pragma pack(push, 1)
struct TEST_CONFIG {
  // Packed offsets: Enabled 0, Level 1, Count 2, Name 4 to 11, Order 12 to 14, Pad 15, which makes
  // 16 bytes.
  UINT8 Enabled;
  UINT8 Level;
  UINT16 Count;
  CHAR16 Name[4];
  UINT8 Order[3];
  UINT8 Pad;
};
struct OTHER_CONFIG {
  UINT16 Value;
};
#pragma pack(pop)
// The forms address the record by these constants, so a field moved on one side only must stop the
// build.
static_assert(sizeof(TEST_CONFIG) == CONFIG_SIZE && OFFSET_OF(TEST_CONFIG, Count) == CONFIG_COUNT_OFFSET &&
              OFFSET_OF(TEST_CONFIG, Name) == CONFIG_NAME_OFFSET && OFFSET_OF(TEST_CONFIG, Order) == CONFIG_ORDER_OFFSET);
static_assert(sizeof(OTHER_CONFIG) == OTHER_SIZE);

// The defaulted comparison lets a test compare the whole log with an expected list.
struct CallbackCall {
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID Question;
  bool operator==(const CallbackCall &) const = default;
};

// Must stay at its address once AddDriver has run, because the installed protocols point at Access
// and Path inside it.
struct Driver {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;  // first: the protocol finds its driver
  EFI_HANDLE Handle = nullptr;
  EFI_HII_HANDLE Hii = nullptr;
  EFI_GUID StoreGuid;
  const CHAR16 *StoreName;
  std::vector<UINT8> Record;
  std::vector<CallbackCall> Calls;
  // An error here makes DriverRoute fail after logging the configuration, with Record unchanged.
  EFI_STATUS RouteStatus = EFI_SUCCESS;
  std::u16string Routed;  // the configuration of the last RouteConfig
  // Called for each callback after it is logged; its status is the callback's.
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *)>
      OnCallback;
  // The end node has to follow the vendor node directly, as a device path is walked by the length
  // of each node.
  struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path;
};

// The cast holds only while Access is the first member of Driver.
inline Driver *DriverOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return reinterpret_cast<Driver *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

// Answers from Record: a null request gets the whole record, a request whose header names another
// store gets EFI_NOT_FOUND, and the rest is converted as asked.
inline EFI_STATUS EFIAPI DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                       EFI_STRING *Progress, EFI_STRING *Results) {
  Driver *d = DriverOf(This);
  *Progress = Request;
  if (Request == nullptr) {
    // The whole record, for ExportConfig.
    EFI_STRING header = HiiBuildConfigHdr(&d->StoreGuid, d->StoreName, d->Handle);
    std::u16string width;
    // Builds the hex digits from the lowest up, each put in front: 16 gives "0", then "10". The
    // test for an empty string makes a size of 0 come out as "0".
    for (size_t size = d->Record.size(); size != 0 || width.empty(); size >>= 4) {
      width.insert(width.begin(), u"0123456789abcdef"[size & 15]);
    }
    // Copies the header, so the pool buffer can be freed on the next line.
    std::u16string whole = std::u16string(header) + u"&OFFSET=0&WIDTH=" + width;
    gBS->FreePool(header);
    *Results = HiiBlockToConfig(whole.data(), d->Record.data(), d->Record.size());
    return *Results != nullptr ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  if (!HiiConfigHdrMatches(Request, &d->StoreGuid, d->StoreName)) return EFI_NOT_FOUND;
  *Results = HiiBlockToConfig(Request, d->Record.data(), d->Record.size());
  return *Results != nullptr ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Checks the store, logs the string, applies the forced status and only then writes to Record, so
// a refused configuration changes nothing.
inline EFI_STATUS EFIAPI DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                                     EFI_STRING *Progress) {
  Driver *d = DriverOf(This);
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, &d->StoreGuid, d->StoreName)) return EFI_NOT_FOUND;
  // Logged before the forced status is looked at, so a test can see what was sent even when the
  // route fails.
  d->Routed = Configuration;
  if (EFI_ERROR(d->RouteStatus)) return d->RouteStatus;
  // ConfigToBlock takes the size by address and may change it, hence a local copy.
  UINTN size = d->Record.size();
  return gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, d->Record.data(), &size, Progress);
}

inline EFI_STATUS EFIAPI DriverCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  Driver *d = DriverOf(This);
  // Logged first, so OnCallback finds its own call as the last entry.
  d->Calls.push_back({Action, QuestionId});
  return d->OnCallback ? d->OnCallback(Action, QuestionId, Type, Value, ActionRequest) : EFI_SUCCESS;
}

class FormBrowserTest : public ::testing::Test {
 protected:
  // The order matters: machine, library constructors, protocols, engine, then the driver with its
  // data. A failed ASSERT here ends the setup, and the test body is then not run.
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.VirtualClock = true;
    // Called after the defaults are set and before the machine exists, so an override can replace
    // any of them.
    ConfigureMachine(Config);
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    EFI_HANDLE Image = testbed::FirmwareImageHandle();
    // Goes first because it sets gST and gBS, which the calls after it use.
    ASSERT_EQ(UefiBootServicesTableLibConstructor(Image, testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(Image, gST), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(Image, gST), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Image, gST), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Browser)),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gFormBrowserExtension2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Extension)),
              EFI_SUCCESS);
    Engine &e = TheEngine();
    // Drops what an earlier test may have left in the shared engine.
    e.Steps.clear();
    e.Confirmations.clear();
    e.Screens = e.Confirms = 0;
    EFI_HANDLE engineHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&engineHandle, &gFormPainterProtocolGuid, EFI_NATIVE_INTERFACE, &e.Protocol),
              EFI_SUCCESS);
    // An ASSERT failing inside AddDriver returns only from there, but Record is sized before the
    // first of them, so the copy below stays in bounds.
    AddDriver(Main, 1, MAIN_FORMSET, CONFIG_GUID, u"TestConfig", sizeof(TEST_CONFIG), BrowserTestForms);
    TEST_CONFIG initial = {1, 0, 40, {u'a', u'b', 0, 0}, {3, 1, 2}, 0};
    std::memcpy(Main.Record.data(), &initial, sizeof(initial));
    UINT32 setup = 7;
    // The attributes 7 are non-volatile 1, boot service access 2 and runtime access 4; the 4 after
    // them is the size of the data in bytes.
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"TestSetup"), const_cast<EFI_GUID *>(&SETUP_GUID), 7, 4, &setup),
              EFI_SUCCESS);
  }

  // Steps left over mean the browser closed earlier than the script expected.
  void TearDown() override { EXPECT_TRUE(TheEngine().Steps.empty()) << TheEngine().Steps.size() << " steps left"; }

  virtual void ConfigureMachine(testbed::MachineConfig &Config) {}

  // Tag becomes the last byte of the vendor GUID, so each driver on a machine needs its own to get
  // a distinct device path.
  void AddDriver(Driver &D, UINT8 Tag, const EFI_GUID &ListGuid, const EFI_GUID &StoreGuid, const CHAR16 *StoreName,
                 size_t RecordSize, const UINT8 *Forms) {
    D.Access = {DriverExtract, DriverRoute, DriverCallback};
    D.StoreGuid = StoreGuid;
    D.StoreName = StoreName;
    D.Record.assign(RecordSize, 0);
    D.Path.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    D.Path.Vendor.Guid = {0x1c0ffee0, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, Tag}};
    D.Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    // The null handle is replaced by a new one, which the package list below is then tied to, so
    // this has to come first.
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&D.Handle, &gEfiDevicePathProtocolGuid, &D.Path,
                                                     &gEfiHiiConfigAccessProtocolGuid, &D.Access, nullptr),
              EFI_SUCCESS);
    D.Hii = HiiAddPackageList(&ListGuid, D.Handle, Forms, BrowserTestStrings, nullptr);
    ASSERT_NE(D.Hii, nullptr);
  }

  // Opens the forms of one driver and returns when the browser does; without a Request the action
  // request goes to a local and is dropped.
  EFI_STATUS Send(Driver &D, const EFI_GUID *Set, UINT16 Form = 0, EFI_BROWSER_ACTION_REQUEST *Request = nullptr) {
    EFI_BROWSER_ACTION_REQUEST local;
    return Browser->SendForm(Browser, &D.Hii, 1, const_cast<EFI_GUID *>(Set), Form, nullptr, Request ? Request : &local);
  }

  // A snapshot of Main's record: call it again after a later submit to see the change.
  TEST_CONFIG Config() const {
    TEST_CONFIG c;
    std::memcpy(&c, Main.Record.data(), sizeof(c));
    return c;
  }

  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  FORM_BROWSER_EXTENSION2_PROTOCOL *Extension = nullptr;
  Driver Main;
};

}  // namespace testbed::browser::test

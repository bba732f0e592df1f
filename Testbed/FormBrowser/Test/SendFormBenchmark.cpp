// One SendForm round on a form of 1,000 questions: the form set read, the records built and
// shown, a value changed through a callback question (CHANGING, CHANGED and the package list read
// again), the records built and shown once more, and the form left with the change discarded.
#include <benchmark/benchmark.h>

#include <Uefi.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/DevicePathLib.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiConfigAccess.h>
#include <Testbed/Core.h>

#include <string>
#include <vector>

#include "FormSource.h"
#include "StringSource.h"

namespace {

// The GUID is spelled again as text in Setup's form source; the two must stay equal, because
// SendForm is asked for this form set by GUID. The package list is registered under it too.
constexpr EFI_GUID kFormSet = {0x0b8c9d5e, 0x3f21, 0x4a6b, {0x8c, 0x7d, 0x6e, 0x5f, 0x40, 0x31, 0x22, 0x13}};
// Counts Display calls over the whole run and is not reset between rounds. Its parity picks the
// screen's action, so a round has to show exactly two screens or the next one starts on the wrong
// action.
int gScreen = 0;

EFI_STATUS EFIAPI Display(FORM_PAINTER_FORM *Form, USER_INPUT *Input) {
  if (gScreen++ % 2 == 0) {
    // The list head links to the DisplayLink inside the first statement, so taking off that
    // field's offset gives the statement itself. The list must not be empty.
    LIST_ENTRY *first = Form->StatementListHead.ForwardLink;
    Input->SelectedStatement = reinterpret_cast<FORM_PAINTER_STATEMENT *>(reinterpret_cast<UINT8 *>(first) -
                                                                         OFFSET_OF(FORM_PAINTER_STATEMENT, DisplayLink));
    Input->InputValue.Type = EFI_IFR_TYPE_NUM_SIZE_16;
    // The counter has already been advanced here, so successive rounds enter 1, 3, 5 and so on:
    // each value differs from the round before and counts as a change.
    Input->InputValue.Value.u16 = static_cast<UINT16>(gScreen);
  } else {
    Input->Action = BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT;
  }
  return EFI_SUCCESS;
}
VOID EFIAPI ExitDisplay() {}
UINTN EFIAPI Confirm() { return BROWSER_ACTION_DISCARD; }
FORM_PAINTER_PROTOCOL gEngine = {Display, ExitDisplay, Confirm};

EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Request, EFI_STRING *Progress,
                          EFI_STRING *) {
  *Progress = Request;
  // Progress at the start of the request says that none of it was handled; the driver supplies no
  // values of its own.
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Config, EFI_STRING *Progress) {
  *Progress = Config;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                           EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  // Success with the value and the action request left alone lets the change stand.
  return EFI_SUCCESS;
}
EFI_HII_CONFIG_ACCESS_PROTOCOL gAccess = {Extract, Route, Callback};

// The machine, with a package list of 1,000 numeric questions over one store (every tenth with a
// callback) compiled by the form-package library.
EFI_HII_HANDLE Setup() {
  static EFI_HII_HANDLE handle = nullptr;
  // The benchmark library may enter the function several times while it settles on an iteration
  // count, so the machine and package list are built once and reused.
  if (handle != nullptr) return handle;
  testbed::MachineConfig config;
  config.MemoryBytes = 128ull << 20;
  testbed::CreateMachine(config);
  EFI_HANDLE image = testbed::FirmwareImageHandle();
  // The library constructors are called by hand, and this one goes first: it sets gST and gBS,
  // which the calls below use.
  UefiBootServicesTableLibConstructor(image, testbed::SystemTable());
  UefiDevicePathLibConstructor(image, gST);
  UefiRuntimeServicesTableLibConstructor(image, gST);
  UefiHiiServicesLibConstructor(image, gST);
  EFI_HANDLE engine = nullptr, driver = nullptr;
  // A null handle makes the call create a new one, so engine and driver become separate handles.
  gBS->InstallProtocolInterface(&engine, &gFormPainterProtocolGuid, EFI_NATIVE_INTERFACE, &gEngine);
  gBS->InstallProtocolInterface(&driver, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &gAccess);

  std::string source =
      "formset guid=0b8c9d5e-3f21-4a6b-8c7d-6e5f40312213 title=STR_T\n"
      "  varstore S id=1 guid=1c9d0e6f-4032-4b7c-9d8e-7f6051423324 name=Bench size=2000\n"
      "  end\n"
      "  form id=1 title=STR_T\n";
  for (int i = 0; i < 1000; i++) {
    source += "    numeric id=" + std::to_string(0x1000 + i) + " prompt=STR_T help=STR_T width=2 min=0 max=60000";
    source += i % 10 == 0 ? " flags=callback\n" : "\n";
  }
  source += "  end\nend\n";
  qor::strpkg::StringTable strings;
  std::string error;
  qor::strpkg::ParseStringSource("[languages]\nen-US: English\n[STR_T]\nen-US: Question\n", strings, error);
  qor::formpkg::FormPackage forms;
  qor::formpkg::Bytes package;
  if (!qor::formpkg::CompileFormSource(source, strings, forms, error) ||
      !qor::formpkg::BuildFormsPackage(forms, package, error)) {
    return nullptr;
  }
  static std::vector<UINT8> array;
  // HiiAddPackageList expects a 32-bit length that counts itself, then the packages: 100 bytes of
  // package give 104.
  UINT32 size = static_cast<UINT32>(package.size() + 4);
  array.assign(reinterpret_cast<UINT8 *>(&size), reinterpret_cast<UINT8 *>(&size) + 4);
  array.insert(array.end(), package.begin(), package.end());
  handle = HiiAddPackageList(&kFormSet, driver, array.data(), nullptr);
  return handle;
}

void BM_SendFormRound(benchmark::State &State) {
  EFI_HII_HANDLE handle = Setup();
  EFI_FORM_BROWSER2_PROTOCOL *browser = nullptr;
  gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&browser));
  EFI_GUID set = kFormSet;
  for (auto _ : State) {
    EFI_BROWSER_ACTION_REQUEST request;
    EFI_STATUS status = browser->SendForm(browser, &handle, 1, &set, 0, nullptr, &request);
    if (EFI_ERROR(status)) {
      State.SkipWithError("SendForm failed");
      // SkipWithError only records the failure; the loop has to be left explicitly.
      break;
    }
  }
  State.SetLabel("1,000 questions, two screens");
}
BENCHMARK(BM_SendFormRound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The boot maintenance manager over outside input, on a testbed machine with the library
// constructed; the first byte chooses what the rest is:
//   0: the body of a configuration after a matching header, committed by BmmRouteConfig over a
//      recording variable service (writes are kept, not stored, so every input starts from the
//      same variables and menus);
//   1: "Boot####" / "Driver####" values (cut at "\x00\x00\xff\xff" marks) listed in "BootOrder" and
//      "DriverOrder", and a "BootNext", read into the option menus and the form data's orders;
//   2: form-set opcodes searched for a class (BmmFindClassFormSetInOpCodes).
// Nothing may read outside what it was given; the menus never exceed their order variables.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <PlatformPcdTokens.h>

#include <sanitizer/lsan_interface.h>

#include <string>
#include <vector>

#include "BmmTestPcd.h"
#include "BootMaintenanceManager.h"
#include "InternalBm.h"

EFI_STATUS EFIAPI DxePcdLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

namespace {

using testbed::test::FuzzCheck;

EFI_SET_VARIABLE gMachineSetVariable;
size_t gWrites;
EFI_STATUS EFIAPI RecordingSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  gWrites++;
  return EFI_SUCCESS;
}

BMM_FAKE_NV_DATA gBaseline;
std::u16string gHeader;

VOID Set(const char16_t *Name, const void *Data, size_t Size) {
  gMachineSetVariable((CHAR16 *)Name, &gEfiGlobalVariableGuid, 7, Size, (VOID *)Data);
}

// Boot options 0 and 1 and a driver option, so that deletes, orders and boot next have targets.
VOID SeedOptions() {
  const char16_t *Paths[] = {u"\\EFI\\a.efi", u"\\EFI\\b.efi", u"\\EFI\\d.efi"};
  for (UINTN Index = 0; Index < 3; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Paths[Index]);
    BOOT_MANAGER_LOAD_OPTION Option;
    FuzzCheck(EfiBootManagerInitLoadOption(&Option, Index % 2, Index < 2 ? LoadOptionTypeBoot : LoadOptionTypeDriver,
                                           LOAD_OPTION_ACTIVE, u"option", Path, nullptr, 0) == EFI_SUCCESS);
    FuzzCheck(EfiBootManagerWriteLoadOptionVariable(&Option) == EFI_SUCCESS);
    EfiBootManagerFreeLoadOption(&Option);
    FreePoolBuffer(Path);
  }
  UINT16 Boot[] = {0, 1}, Driver[] = {0};
  Set(u"BootOrder", Boot, sizeof(Boot));
  Set(u"DriverOrder", Driver, sizeof(Driver));
}

VOID RouteConfig(const uint8_t *Data, size_t Size) {
  BMM_CALLBACK_DATA *Private = mBmmCallbackInfo;
  if (BootOptionMenu.MenuNumber != 2 || DriverOptionMenu.MenuNumber != 1) {  // a delete took entries
    BmmBuildBootOptionMenu(Private);
    BmmBuildDriverOptionMenu(Private);
  }
  Private->BmmFakeNvData = gBaseline;
  Private->SavedNvData = gBaseline;
  std::vector<CHAR16> Body = testbed::test::Ucs2FromBytes(Data, Size);
  std::u16string Configuration = gHeader + std::u16string(Body.begin(), Body.end());
  Configuration = Configuration.substr(0, Configuration.find(u'\0'));
  EFI_STRING Progress = nullptr;
  gRT->SetVariable = RecordingSetVariable;
  EFI_STATUS Status = BmmRouteConfig(&Private->ConfigAccess, (EFI_STRING)Configuration.c_str(), &Progress);
  gRT->SetVariable = gMachineSetVariable;
  const CHAR16 *Begin = Configuration.c_str();
  FuzzCheck(Progress == nullptr || (Progress >= Begin && Progress <= Begin + Configuration.size()));
  FuzzCheck(Status == EFI_SUCCESS || EFI_ERROR(Status));
}

VOID OptionMenus(const uint8_t *Data, size_t Size) {
  std::string Bytes(reinterpret_cast<const char *>(Data), Size);
  std::vector<std::string> Values;
  for (size_t At = 0;;) {
    size_t Mark = Bytes.find(std::string("\x00\x00\xff\xff", 4), At);
    Values.push_back(Bytes.substr(At, Mark == std::string::npos ? std::string::npos : Mark - At));
    if (Mark == std::string::npos || Values.size() == 8) break;
    At = Mark + 4;
  }
  std::vector<UINT16> Order;
  for (size_t Index = 0; Index < Values.size(); Index++) {
    std::u16string Name = (Index % 2 ? u"Driver000" : u"Boot000") + std::u16string(1, char16_t(u'0' + Index / 2));
    Set(Name.c_str(), Values[Index].data(), Values[Index].size());
    if (Index % 2 == 0) Order.push_back((UINT16)(Index / 2));
  }
  Set(u"BootOrder", Order.data(), Order.size() * 2);
  Set(u"DriverOrder", Order.data(), Order.size() * 2);
  Set(u"BootNext", Data, Size % 5);
  BMM_CALLBACK_DATA *Private = mBmmCallbackInfo;
  BmmBuildBootOptionMenu(Private);
  BmmBuildDriverOptionMenu(Private);
  FuzzCheck(BootOptionMenu.MenuNumber <= Order.size() && DriverOptionMenu.MenuNumber <= Order.size());
  BmmFillBootOptionOrder(Private);
  BmmFillDriverOptionOrder(Private);
  for (LIST_LINK *Link = GetFirstNode(&BootOptionMenu.Head); !IsHeadNode(&BootOptionMenu.Head, Link);
       Link = GetNextNode(&BootOptionMenu.Head, Link)) {
    auto *Load = static_cast<BMM_LOAD_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext);
    // The path list as the load-option check accepted it (an end node of any length from 4 up,
    // further paths after it), not necessarily one well-formed device path.
    FuzzCheck(Load->Description != nullptr &&
              BmIsValidFilePathList(Load->FilePathList, Load->FilePathListLength) != 0);
  }
  // Back to the seeded options for the other kinds of input.
  for (size_t Index = 0; Index < Values.size(); Index++) {
    std::u16string Name = (Index % 2 ? u"Driver000" : u"Boot000") + std::u16string(1, char16_t(u'0' + Index / 2));
    Set(Name.c_str(), nullptr, 0);
  }
  Set(u"BootNext", nullptr, 0);
  SeedOptions();
}

VOID ClassFormSets(const uint8_t *Data, size_t Size) {
  std::vector<UINT8> OpCodes(Data, Data + Size);  // exactly the input: overruns reach the sanitizer
  EFI_STRING_ID Title = 0, Help = 0;
  EFI_GUID Guid;
  EFI_GUID Class = mBootMaintenanceClassGuid;
  if (Size > 16) CopyMem(&Class, Data + Size - 16, 16);  // sometimes the class the opcodes name
  BmmFindClassFormSetInOpCodes(OpCodes.data(), OpCodes.size(), &Class, &Title, &Help, &Guid);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __lsan::ScopedDisabler Disabled;
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.VirtualClock = true;
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                                           UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor,
                                           DxeHobLibConstructor, DxeReportStatusCodeLibConstructor});
  FuzzCheck(bmmtest::InstallPcd() == EFI_SUCCESS);
  FuzzCheck(DxePcdLibConstructor(gImageHandle, gST) == EFI_SUCCESS);
  gMachineSetVariable = gRT->SetVariable;
  SeedOptions();
  FuzzCheck(BootMaintenanceManagerUiLibConstructor(gImageHandle, gST) == EFI_SUCCESS);
  gBaseline = mBmmCallbackInfo->SavedNvData;
  CHAR16 *Header = HiiBuildConfigHdr(&mBootMaintenanceGuid, mBootMaintenanceStorageName,
                                     mBmmCallbackInfo->FormSetDriverHandle);
  gHeader = Header;
  FreePoolBuffer(Header);
  // From here on the pool is malloc's: the menus made on the machine's pool go first.
  BmmFreeAllMenus();
  testbed::test::UseMallocPool(gBS);
  mBmmCallbackInfo->PendingLoadContext->FilePathList = TextToDevicePath(u"\\EFI\\new.efi");
  BmmBuildBootOptionMenu(mBmmCallbackInfo);
  BmmBuildDriverOptionMenu(mBmmCallbackInfo);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  switch (Data[0] % 3) {
    case 0:
      RouteConfig(Data + 1, Size - 1);
      break;
    case 1:
      OptionMenus(Data + 1, Size - 1);
      break;
    default:
      ClassFormSets(Data + 1, Size - 1);
      break;
  }
  return 0;
}

// The terminal and console menus over arbitrary console variables, on the driver-model fixture
// with two serial ports: the input is split at its first three 0xFF 0xFF pairs into "ConOut",
// "ConIn", "ErrOut" and "ConOutDev"; the menus are built, the form data is taken from them and
// given back, and every terminal's path is rewritten. Nothing may read or write outside what was
// given, and the check arrays never pass 100 marks.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <vector>

EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The machine's own records are reached only through its memory arena, which the leak checker
// does not scan: what the testbed allocates is not a leak of ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:testbed::\n"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  Config.DriverModel = true;
  Config.VirtualClock = true;
  Config.SerialPorts = {0, 2};
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                                           UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor});
  mBmmCallbackInfo->BmmHiiHandle =
      HiiAddPackageList(&mBootMaintenanceGuid, NULL, BootMaintenanceForms, BootMaintenanceStrings, NULL);
  testbed::test::FuzzCheck(mBmmCallbackInfo->BmmHiiHandle != NULL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const CHAR16 *const kNames[] = {u"ConOut", u"ConIn", u"ErrOut", u"ConOutDev"};
  std::vector<std::vector<UINT8>> Values(1);
  for (size_t At = 0; At < Size; At++) {
    if (At + 1 < Size && Data[At] == 0xFF && Data[At + 1] == 0xFF && Values.size() < 4) {
      Values.emplace_back();
      At++;
      continue;
    }
    Values.back().push_back(Data[At]);
  }
  for (size_t Index = 0; Index < Values.size(); Index++) {
    std::vector<UINT8> &Value = Values[Index];
    gRT->SetVariable(const_cast<CHAR16 *>(kNames[Index]), &gEfiGlobalVariableGuid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Value.size(),
                     Value.empty() ? nullptr : Value.data());
  }
  BmmBuildTerminalMenu();
  BmmBuildAllConsoleMenus();
  BMM_FAKE_NV_DATA &Form = mBmmCallbackInfo->BmmFakeNvData;
  BmmGetConsoleInCheck(mBmmCallbackInfo);
  BmmGetConsoleOutCheck(mBmmCallbackInfo);
  BmmGetConsoleErrCheck(mBmmCallbackInfo);
  BmmGetTerminalAttributes(mBmmCallbackInfo);
  // Form data as a browser might hand it back: any bytes.
  for (size_t Index = 0; Index < 100; Index++) {
    UINT8 Byte = Size > 0 ? Data[Index % Size] : 0;
    Form.COMBaudRate[Index] = Byte;
    Form.COMParity[Index] = static_cast<UINT8>(Byte >> 4);
    Form.COMTerminalType[Index] = static_cast<UINT8>(Byte & 7);
  }
  BmmApplyTerminalAttributes(&Form);
  BmmApplyConsoleChecks(u"ConOut", &Form);
  for (const std::vector<UINT8> &Value : Values) {
    if (Value.size() >= 4 && IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Value.data()),
                                               Value.size())) {
      std::vector<UINT8> Copy = Value;
      BmmChangeTerminalDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.data()), TRUE);
      UINT8 Type = 0;
      UINT32 Uid = 0;
      BmmIsTerminalDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.data()), &Type, &Uid);
      testbed::test::FuzzCheck(Type < BMM_TERMINAL_TYPE_COUNT);
    }
  }
  BmmFreeAllConsoles();
  return 0;
}

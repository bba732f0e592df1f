// Device manager test driver: DeviceManagerTestDevicesLib's constructor makes the test devices
// (the NIC with its two platform-setup form sets and its VLAN child, the form set on a handle
// without a device path) when the driver loads, before frontdesk starts; the driver stays
// resident, so they stay too. One second of machine time later a timer registers one more
// platform-setup form set ("Late Settings"), after frontdesk's device manager built its page.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

VOID EFIAPI DeviceManagerTestRegisterLate(VOID);  // DeviceManagerTestDevices.cpp

namespace {

constexpr UINT64 kLateDelay = 10000000;  // 1 s in 100 ns units

VOID EFIAPI RegisterLate(EFI_EVENT Event, VOID *Context) {
  gBS->CloseEvent(Event);
  DeviceManagerTestRegisterLate();
  DebugMessage(DEBUG_INFO, "DeviceManagerTestDriver: late form set registered\n");
}

}  // namespace

EFI_STATUS EFIAPI DeviceManagerTestDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_EVENT Late = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RegisterLate, NULL, &Late);
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(Late, TimerRelative, kLateDelay);
  }
  DebugMessage(DEBUG_INFO, "DeviceManagerTestDriver: test devices made, late form set timer %r\n", Status);
  return EFI_SUCCESS;
}

// Device manager test driver: DeviceManagerTestDevicesLib's constructor makes the test devices
// (the NIC with its two platform-setup form sets and its VLAN child, the form set on a handle
// without a device path) when the driver loads, before frontdesk starts; the driver stays
// resident, so they stay too.
#include <Uefi.h>

#include <Library/DebugLib.h>

EFI_STATUS EFIAPI DeviceManagerTestDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DebugMessage(DEBUG_INFO, "DeviceManagerTestDriver: test devices made\n");
  return EFI_SUCCESS;
}

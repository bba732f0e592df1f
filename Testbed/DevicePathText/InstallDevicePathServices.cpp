// Puts the device-path utilities and both text conversions on one new handle; from then on their
// results come from the machine's pool, so that images free them with FreePool.
#include <Testbed/Machine.h>

#include "DevicePathTextInternal.h"
#include "TestbedDevicePathText.h"

namespace testbed {

namespace {

void *MachinePoolAllocate(UINTN Size) {
  void *Buffer = nullptr;
  if (BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) {
    return nullptr;
  }
  return Buffer;
}

void MachinePoolFree(void *Buffer) { BootServices()->FreePool(Buffer); }

}  // namespace

EFI_STATUS InstallDevicePathServices(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  dptext::SetPool(MachinePoolAllocate, MachinePoolFree);
  EFI_HANDLE Handle = nullptr;
  return Bs->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathUtilitiesProtocolGuid, &gDevicePathUtilities,
                                               &gEfiDevicePathToTextProtocolGuid, &gDevicePathToText,
                                               &gEfiDevicePathFromTextProtocolGuid, &gDevicePathFromText, nullptr);
}

}  // namespace testbed

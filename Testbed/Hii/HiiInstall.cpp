// The machine's HII services: one instance whose three protocols share a new handle, and the
// package-list protocol on images that carry an HII resource.
#include <Protocol/DevicePath.h>
#include <Protocol/HiiPackageList.h>
#include <Testbed/Hii.h>
#include <Testbed/Machine.h>

#include "TestbedHii.h"

namespace testbed {

namespace {

hii::HiiInstance *gMachineHii = nullptr;

void *MachinePool(UINTN Size) {
  EFI_BOOT_SERVICES *bs = BootServices();
  void *p = nullptr;
  if (bs == nullptr || EFI_ERROR(bs->AllocatePool(EfiBootServicesData, Size, &p))) return nullptr;
  return p;
}

// A driver handle's device path, looked up without leaving an opening behind.
const EFI_DEVICE_PATH_PROTOCOL *MachineDevicePathOf(EFI_HANDLE Handle) {
  EFI_BOOT_SERVICES *bs = BootServices();
  void *path = nullptr;
  if (bs == nullptr || EFI_ERROR(bs->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, &path, Handle, Handle,
                                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  bs->CloseProtocol(Handle, &gEfiDevicePathProtocolGuid, Handle, Handle);
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path);
}

}  // namespace

hii::HiiInstance *hii::MachineHii() { return gMachineHii; }

EFI_STATUS InstallHii(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *bs = BootServices();
  if (bs == nullptr) return EFI_NOT_READY;
  // A new machine gets a new, empty database; the previous machine's handles are gone with it.
  hii::HiiInstancePtr previous(gMachineHii);
  gMachineHii = nullptr;
  hii::HiiInstancePtr instance = hii::CreateHiiInstance(MachinePool);
  instance->State->DevicePathOf = MachineDevicePathOf;
  instance->State->BootServices = BootServices;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = bs->InstallMultipleProtocolInterfaces(
      &handle, &gEfiHiiDatabaseProtocolGuid, &instance->Database, &gEfiHiiStringProtocolGuid, &instance->String,
      &gEfiHiiConfigRoutingProtocolGuid, &instance->ConfigRouting, nullptr);
  if (EFI_ERROR(status)) return status;
  gMachineHii = instance.release();
  return EFI_SUCCESS;
}

EFI_STATUS InstallHiiPackageListForImage(EFI_HANDLE Image, const void *Data, size_t Size) {
  if (Image == nullptr || Data == nullptr || Size < hii::kPackageListHeader + hii::kPackageHeader) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *header = static_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Data);
  if (header->PackageLength < hii::kPackageListHeader + hii::kPackageHeader || header->PackageLength > Size) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES *bs = BootServices();
  if (bs == nullptr) return EFI_NOT_READY;
  return bs->InstallMultipleProtocolInterfaces(&Image, &gEfiHiiPackageListProtocolGuid, const_cast<void *>(Data),
                                               nullptr);
}

}  // namespace testbed

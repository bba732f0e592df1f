// The rest of the boot-manager library, as far as the fuzz target needs it: no expansion, no
// RAM disks.
#include "InternalBm.h"

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmExpandToFullPath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                   EFI_DEVICE_PATH_PROTOCOL *PreviousFullPath) {
  return nullptr;
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmRamDiskDevicePathPrefix(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return nullptr; }
VOID EFIAPI BmRemoveRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath) {}

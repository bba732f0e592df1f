// Device-path expansion and RAM disks, as far as the load-option code asks for them: a full device
// path (one that starts at a hardware or ACPI node) is its own one expansion; short forms (a hard
// drive, a file, a USB class or a URI first) are not expanded. A RAM disk is named by the path up
// to and including its node and given back through the RAM disk protocol.
#include "InternalBm.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/RamDisk.h>

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmExpandToFullPath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                   EFI_DEVICE_PATH_PROTOCOL *PreviousFullPath) {
  if (FilePath == NULL || PreviousFullPath != NULL) {
    return NULL;
  }
  UINT8 Type = DevicePathType(FilePath);
  if (Type != HARDWARE_DEVICE_PATH && Type != ACPI_DEVICE_PATH) {
    return NULL;
  }
  return DuplicateDevicePath(FilePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmRamDiskDevicePathPrefix(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (FilePath == NULL) {
    return NULL;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Node = FilePath; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return NULL;  // a damaged path: no node to step over
    }
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_RAM_DISK_DP) {
      UINTN Size = (UINTN)((UINT8 *)NextDevicePathNode(Node) - (UINT8 *)FilePath);
      UINT8 *Prefix = (UINT8 *)AllocatePoolBuffer(Size + END_DEVICE_PATH_LENGTH);
      if (Prefix == NULL) {
        return NULL;
      }
      CopyMem(Prefix, FilePath, Size);
      SetDevicePathEndNode(Prefix + Size);
      return (EFI_DEVICE_PATH_PROTOCOL *)Prefix;
    }
  }
  return NULL;
}

VOID EFIAPI BmRemoveRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath) {
  EFI_RAM_DISK_PROTOCOL *RamDisk = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, NULL, (VOID **)&RamDisk);
  if (!EFI_ERROR(Status)) {
    Status = RamDisk->Unregister(RamDiskDevicePath);
  }
  DEBUG((DEBUG_INFO, "[Bds] Unregister RAM disk: %r\n", Status));
}

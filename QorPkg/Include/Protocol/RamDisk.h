// RAM disk protocol (UEFI specification, "RAM Disk Protocol"): registers a memory range as a
// disk, with a RAM disk device path node of the given type.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DevicePath.h>

#define EFI_RAM_DISK_PROTOCOL_GUID \
  { 0xab38a0df, 0x6873, 0x44a9, { 0x87, 0xe6, 0xd4, 0xeb, 0x56, 0x14, 0x84, 0x49 } }

typedef struct _EFI_RAM_DISK_PROTOCOL EFI_RAM_DISK_PROTOCOL;

// RamDiskType is one of the RAM disk type GUIDs of Protocol/DevicePath.h. On success DevicePath
// is a new pool path of the disk (ParentDevicePath, when given, followed by the RAM disk node).
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_REGISTER_RAMDISK)(UINT64 RamDiskBase, UINT64 RamDiskSize,
                                                          EFI_GUID *RamDiskType,
                                                          EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                                          EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_UNREGISTER_RAMDISK)(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

struct _EFI_RAM_DISK_PROTOCOL {
  EFI_RAM_DISK_REGISTER_RAMDISK Register;
  EFI_RAM_DISK_UNREGISTER_RAMDISK Unregister;
};
static_assert(sizeof(EFI_RAM_DISK_PROTOCOL) == 16, "RAM disk protocol layout");

inline EFI_GUID gEfiRamDiskProtocolGuid = EFI_RAM_DISK_PROTOCOL_GUID;

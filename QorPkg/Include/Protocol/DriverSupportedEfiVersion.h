// Driver supported EFI version protocol (UEFI): the UEFI revision a driver was written to, in the
// form of the system table's revision.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID \
  { 0x5c198761, 0x16a8, 0x4e69, { 0x97, 0x2c, 0x89, 0xd6, 0x79, 0x54, 0xf8, 0x1d } }

typedef struct {
  UINT32 Length;           // bytes of this record
  UINT32 FirmwareVersion;  // upper 16 bits major, lower 16 bits minor
} EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL;
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8, "supported EFI version layout");

inline EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid = EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID;

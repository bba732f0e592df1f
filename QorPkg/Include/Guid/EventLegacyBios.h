// Event group signalled before a legacy (compatibility) boot (UEFI specification, CreateEventEx
// event groups).
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_EVENT_LEGACY_BOOT_GUID \
  { 0x2a571201, 0x4966, 0x47f6, { 0x8b, 0x86, 0xf3, 0x1e, 0x41, 0xf3, 0x2f, 0x10 } }

inline EFI_GUID gEfiEventLegacyBootGuid = EFI_EVENT_LEGACY_BOOT_GUID;

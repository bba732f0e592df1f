// EDID active protocol (UEFI specification): the EDID a video output device uses, after any
// override.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_EDID_ACTIVE_PROTOCOL_GUID \
  { 0xbd8c1056, 0x9f36, 0x44ec, { 0x92, 0xa8, 0xa6, 0x33, 0x7f, 0x81, 0x79, 0x86 } }

typedef struct {
  UINT32 SizeOfEdid;  // bytes of Edid; 0 when there is none
  UINT8 *Edid;
} EFI_EDID_ACTIVE_PROTOCOL;
static_assert(sizeof(EFI_EDID_ACTIVE_PROTOCOL) == 16, "EDID active layout");

inline EFI_GUID gEfiEdidActiveProtocolGuid = EFI_EDID_ACTIVE_PROTOCOL_GUID;

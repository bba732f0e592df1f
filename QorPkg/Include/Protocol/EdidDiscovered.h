// EDID discovered protocol (UEFI specification): the EDID a video output device read from its
// display, as found.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_EDID_DISCOVERED_PROTOCOL_GUID \
  { 0x1c0c34f6, 0xd380, 0x41fa, { 0xa0, 0x49, 0x8a, 0xd0, 0x6c, 0x1a, 0x66, 0xaa } }

typedef struct {
  UINT32 SizeOfEdid;  // bytes of Edid; 0 when there is none
  UINT8 *Edid;
} EFI_EDID_DISCOVERED_PROTOCOL;
static_assert(sizeof(EFI_EDID_DISCOVERED_PROTOCOL) == 16, "EDID discovered layout");

inline EFI_GUID gEfiEdidDiscoveredProtocolGuid = EFI_EDID_DISCOVERED_PROTOCOL_GUID;

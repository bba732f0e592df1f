// Boot-device-selection architectural protocol (PI specification, volume 2): the DXE foundation
// calls Entry when every driver has been dispatched.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_BDS_ARCH_PROTOCOL_GUID \
  { 0x665e3ff6, 0x46cc, 0x11d4, { 0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

typedef struct _EFI_BDS_ARCH_PROTOCOL EFI_BDS_ARCH_PROTOCOL;

typedef VOID(EFIAPI *EFI_BDS_ENTRY)(EFI_BDS_ARCH_PROTOCOL *This);

struct _EFI_BDS_ARCH_PROTOCOL {
  EFI_BDS_ENTRY Entry;
};
static_assert(sizeof(EFI_BDS_ARCH_PROTOCOL) == 8, "BDS protocol layout");

inline EFI_GUID gEfiBdsArchProtocolGuid = EFI_BDS_ARCH_PROTOCOL_GUID;

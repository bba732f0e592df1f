// Variable-lock protocol of the variable service: a variable named in a lock request becomes
// read-only once the DXE phase ends.
#pragma once

#include <Uefi/UefiBaseType.h>

#define VARIABLE_LOCK_PROTOCOL_GUID \
  { 0xcd3d0a05, 0x9e24, 0x437c, { 0xa8, 0x91, 0x1e, 0xe0, 0x53, 0xdb, 0x76, 0x38 } }

typedef struct _VARIABLE_LOCK_PROTOCOL VARIABLE_LOCK_PROTOCOL;

typedef EFI_STATUS(EFIAPI *VARIABLE_LOCK_REQUEST_TO_LOCK)(CONST VARIABLE_LOCK_PROTOCOL *This,
                                                          CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid);

struct _VARIABLE_LOCK_PROTOCOL {
  VARIABLE_LOCK_REQUEST_TO_LOCK RequestToLock;
};
static_assert(sizeof(VARIABLE_LOCK_PROTOCOL) == 8, "variable-lock protocol layout");

inline EFI_GUID gVariableLockProtocolGuid = VARIABLE_LOCK_PROTOCOL_GUID;

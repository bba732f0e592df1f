// What the device manager's tests reach beside the library's constructor and destructor.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// The MAC text of a MAC node and the path after it: "MAC:" and the address bytes (6 for interface
// types 0 and 1, else 32) as upper-case hexadecimal pairs separated by ':', then "\" and the last
// VLAN node's id in four hexadecimal digits when it is not 0. FALSE (no text) for a node too short
// for its fields or when memory runs out.
BOOLEAN EFIAPI DeviceManagerMacString(EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 **MacText);

// The next form-set opcode of the platform-setup class in the form-set opcodes Buffer (Size bytes)
// from *Offset, which moves past it; NULL when there is none (*Offset is then Size). A walk ends at
// an opcode under 2 bytes or past the buffer; class GUIDs are read only when the opcode holds them.
CONST EFI_IFR_FORM_SET *EFIAPI DeviceManagerPlatformSetupFormSetInBuffer(CONST UINT8 *Buffer, UINTN Size,
                                                                         UINTN *Offset);

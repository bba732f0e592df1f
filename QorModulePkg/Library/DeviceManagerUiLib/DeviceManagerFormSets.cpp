// The walk over a package list's form-set opcodes for those of the platform-setup class.
#include "DeviceManagerInternal.h"

#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/BaseMemoryLib.h>

CONST EFI_IFR_FORM_SET *EFIAPI DeviceManagerPlatformSetupFormSetInBuffer(CONST UINT8 *Buffer, UINTN Size,
                                                                         UINTN *Offset) {
  while (*Offset <= Size && Size - *Offset >= sizeof(EFI_IFR_OP_HEADER)) {
    auto *FormSet = (CONST EFI_IFR_FORM_SET *)(Buffer + *Offset);
    UINTN Length = FormSet->Header.Length;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - *Offset) {
      break;  // the walk ends at a malformed opcode
    }
    *Offset += Length;
    if (Length < sizeof(EFI_IFR_FORM_SET)) {
      continue;  // no flags byte
    }
    UINTN Count = FormSet->Flags & 3;
    if (sizeof(EFI_IFR_FORM_SET) + Count * sizeof(EFI_GUID) > Length) {
      continue;  // class GUIDs the opcode does not hold
    }
    CONST UINT8 *Classes = (CONST UINT8 *)FormSet + sizeof(EFI_IFR_FORM_SET);
    for (UINTN Index = 0; Index < Count; Index++) {
      if (CompareMem(Classes + Index * sizeof(EFI_GUID), &gEfiHiiPlatformSetupFormsetGuid, sizeof(EFI_GUID)) == 0) {
        return FormSet;
      }
    }
  }
  *Offset = Size;
  return NULL;
}

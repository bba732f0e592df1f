// Machine-specific relocations and the hook after relocation: this firmware has neither.
#include "PeCoffInternal.h"

RETURN_STATUS EFIAPI PeCoffRelocateMachineSpecific(UINT16 *Entry, CHAR8 *Fixup, CHAR8 **FixupData, UINT64 Adjust) {
  return RETURN_UNSUPPORTED;
}

VOID EFIAPI PeCoffAfterRelocateHook(PE_COFF_IMAGE_CONTEXT *Context) {
  ASSERT(Context != NULL);
}

// The native library's stand-ins for what an image's generated entry code provides: the entry
// point is PeiFoundationImageEntry itself (the native load-file PPI answers with it for the
// foundation's file), and the tests construct the linked libraries themselves.
#include "PeiMain.h"

UINTN PeiFoundationEntryPointAddress(VOID) { return (UINTN)PeiFoundationImageEntry; }

EFI_STATUS EFIAPI ProcessLibraryConstructorList(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  return EFI_SUCCESS;
}

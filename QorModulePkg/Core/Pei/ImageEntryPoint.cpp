// The image's entry point is the generated _ModuleEntryPoint, which calls PeiFoundationImageEntry:
// a copy's main routine lies as far from the copy's entry point as it does here.
#include "PeiMain.h"

extern "C" VOID EFIAPI _ModuleEntryPoint(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

UINTN PeiFoundationEntryPointAddress(VOID) { return (UINTN)_ModuleEntryPoint; }

// The PEI services pointer kept in the 8 bytes just below the interrupt descriptor table.
#include <PiPei.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>

namespace {

// The slot: the 64-bit word at (IDT base - 8).
CONST EFI_PEI_SERVICES ***PeiServicesSlot(CONST IA32_DESCRIPTOR &Idtr) {
  return (CONST EFI_PEI_SERVICES ***) (Idtr.Base - sizeof(UINTN));
}

}  // namespace

CONST EFI_PEI_SERVICES **EFIAPI GetPeiServicesPointer(VOID) {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  CONST EFI_PEI_SERVICES **PeiServices = *PeiServicesSlot(Idtr);
  ASSERT (PeiServices != NULL);
  return PeiServices;
}

VOID EFIAPI SetPeiServicesPointer(CONST EFI_PEI_SERVICES **PeiServicesTablePointer) {
  ASSERT (PeiServicesTablePointer != NULL);
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  *PeiServicesSlot(Idtr) = PeiServicesTablePointer;
}

// Temporary RAM goes away once the foundation has moved into permanent memory: the slot and the
// table move with it, into pages of boot-services code that the DXE phase keeps.
VOID EFIAPI MigratePeiServicesPointer(VOID) {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  CONST EFI_PEI_SERVICES **PeiServices = *PeiServicesSlot(Idtr);
  ASSERT (PeiServices != NULL);
  if (PeiServices == NULL) {
    return;
  }
  UINTN Bytes = sizeof(UINTN) + (UINTN) Idtr.Limit + 1;
  EFI_PHYSICAL_ADDRESS Copy = 0;
  EFI_STATUS Status = (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesCode, EFI_SIZE_TO_PAGES (Bytes), &Copy);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return;
  }
  CopyMem((VOID *) (UINTN) Copy, (CONST VOID *) (Idtr.Base - sizeof(UINTN)), Bytes);
  IA32_DESCRIPTOR Moved;
  Moved.Base = (UINTN) Copy + sizeof(UINTN);
  Moved.Limit = Idtr.Limit;
  WriteIdtr(&Moved);
}

// ResetSystem and ResetSystem2: the platform's reset PPIs do the work; without them the request
// is reported as a minor error and the caller goes on.
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>

#include "PeiMain.h"

namespace {

VOID ReportResetNotAvailable() {
  ReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MINOR, PEI_CORE_ERROR_RESET_NOT_AVAILABLE);
}

}  // namespace

EFI_STATUS EFIAPI PeiResetSystem(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RESET_PPI *Reset = NULL;
  if (!EFI_ERROR(PeiLocatePpi(PeiServices, &gEfiPeiResetPpiGuid, 0, NULL, (VOID **)&Reset))) {
    return Reset->ResetSystem(PeiServices);
  }
  ReportResetNotAvailable();
  return EFI_NOT_AVAILABLE_YET;
}

// Without a services argument of its own, it reaches the table through the slot below the IDT.
VOID EFIAPI PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  EFI_PEI_RESET2_PPI *Reset2 = NULL;
  if (!EFI_ERROR(PeiLocatePpi(GetPeiServicesPointer(), &gEfiPeiReset2PpiGuid, 0, NULL, (VOID **)&Reset2))) {
    Reset2->ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
    return;
  }
  ReportResetNotAvailable();
}

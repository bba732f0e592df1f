// ReportStatusCode: every code goes to the status-code PPI (the router, or the older release's
// combined module); before one exists the service answers EFI_NOT_AVAILABLE_YET, which the
// reporting library takes as "not yet".
#include <Ppi/StatusCode.h>

#include "PeiMain.h"

EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                      CONST EFI_STATUS_CODE_DATA *Data) {
  EFI_PEI_STATUS_CODE_PPI *StatusCode = NULL;
  EFI_STATUS Status = PeiLocatePpi(PeiServices, &gEfiPeiStatusCodePpiGuid, 0, NULL, (VOID **)&StatusCode);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return StatusCode->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

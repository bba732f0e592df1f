// Where early-phase status codes go before the status-code PPI is installed. This system has no
// early output device of its own for them: the hook accepts every code and drops it.
#include <PiPei.h>
#include <Library/ReportStatusCodeLib.h>

EFI_STATUS EFIAPI OemStatusCodeHookInit(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OemStatusCodeHookReport(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  return EFI_SUCCESS;
}

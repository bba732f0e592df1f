// The platform hook of the combined status-code module: nothing to set up, nothing to report to.
#include <Library/OemHookStatusCodeLib.h>

EFI_STATUS EFIAPI OemHookStatusCodeInitialize(VOID) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI OemHookStatusCodeReport(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  return EFI_SUCCESS;
}

// A platform hook for oldsink's tests, linked in place of the do-nothing one: it records its
// calls and what the serial port and the memory log held when it was called.
#include <Library/OemHookStatusCodeLib.h>

#include "RecordingHook.h"

HookRecord gHook;

EFI_STATUS EFIAPI OemHookStatusCodeInitialize(VOID) {
  gHook.Initialised++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OemHookStatusCodeReport(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  gHook.Reports.push_back({CodeType, Value, Instance, CallerId, Data});
  if (gHook.OnReport) gHook.OnReport();
  return EFI_SUCCESS;
}

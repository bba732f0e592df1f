// The platform's hook into the older release's combined status-code module: called after the
// serial and memory workers when PcdStatusCodeUseOEM is on. This system's instance
// (OemHookStatusCodeLibNull) does nothing.
#pragma once

#include <PiPei.h>

EFI_STATUS EFIAPI OemHookStatusCodeInitialize(VOID);
EFI_STATUS EFIAPI OemHookStatusCodeReport(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);

// oldsink, the older release's combined status-code module: it installs the status-code PPI
// itself and calls the serial worker, the memory worker and the platform hook directly, each
// when its build switch is on. Image code; the same sources are the native library
// OldStatusCodePeiLib.
#pragma once

#include <PiPei.h>

EFI_STATUS EFIAPI OldStatusCodePeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI OldReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                      CONST EFI_STATUS_CODE_DATA *Data);

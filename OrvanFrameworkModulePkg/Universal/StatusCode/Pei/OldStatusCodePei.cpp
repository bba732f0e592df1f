// oldsink's entry and its status-code PPI.
#include <Library/DebugLib.h>
#include <Library/OemHookStatusCodeLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/SerialPortLib.h>
#include <Ppi/StatusCode.h>

#include <StatusCodeHandlerPei.h>

#include "OldStatusCodePei.h"

namespace {

// Hands each reported status code to up to three sinks in a fixed order: serial line, memory
// record, platform hook. The entry tests the same build-time switches as the report function, so a
// sink that gets reports has had its set-up call. It installs the PPI last, because reports can
// arrive through it from then on.
const EFI_PEI_STATUS_CODE_PPI mStatusCodePpi = {OldReportStatusCode};
const EFI_PEI_PPI_DESCRIPTOR mStatusCodePpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
    const_cast<EFI_PEI_STATUS_CODE_PPI *>(&mStatusCodePpi)};

}  // namespace

EFI_STATUS EFIAPI OldReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                      CONST EFI_STATUS_CODE_DATA *Data) {
  if (FixedPcdGetBool(PcdStatusCodeUseSerial)) {
    WriteStatusCodeLine(CodeType, Value, Instance, CallerId, Data);
  }
  // The memory record takes only type, value and instance; caller and data reach just the other
  // two sinks.
  if (FixedPcdGetBool(PcdStatusCodeUseMemory)) {
    WriteMemoryStatusCodeRecord(CodeType, Value, Instance);
  }
  if (FixedPcdGetBool(PcdStatusCodeUseOEM)) {
    OemHookStatusCodeReport(CodeType, Value, Instance, CallerId, Data);
  }
  // The sinks' results are not passed on, so a reporter sees success whatever they return.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OldStatusCodePeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  if (FixedPcdGetBool(PcdStatusCodeUseSerial)) {
    SerialPortInit();
  }
  if (FixedPcdGetBool(PcdStatusCodeUseMemory)) {
    MemoryStatusCodeInitializeWorker();
  }
  if (FixedPcdGetBool(PcdStatusCodeUseOEM)) {
    OemHookStatusCodeInitialize();
  }
  EFI_STATUS Status = PeiServicesInstallPpi(&mStatusCodePpiList);
  ASSERT_EFI_ERROR (Status);
  return EFI_SUCCESS;
}

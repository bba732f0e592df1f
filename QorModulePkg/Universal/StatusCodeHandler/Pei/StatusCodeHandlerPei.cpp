// reportsink's entry: registers the workers the build switches on with the router.
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/SerialPortLib.h>
#include <Ppi/ReportStatusCodeHandler.h>

#include "StatusCodeHandlerPei.h"

// Locates the router's registration PPI and registers the serial and memory workers, each under
// its own build switch. It fails if that PPI isn't installed yet, so the router's entry has to run
// first.
EFI_STATUS EFIAPI StatusCodeHandlerPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RSC_HANDLER_PPI *RscHandlerPpi = NULL;
  EFI_STATUS Status = PeiServicesLocatePpi(&gEfiPeiRscHandlerPpiGuid, 0, NULL, (VOID **) &RscHandlerPpi);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FixedPcdGetBool(PcdStatusCodeUseSerial)) {
    Status = SerialPortInit();
    ASSERT_EFI_ERROR (Status);
    // Registered after the port is set up, since codes can arrive from here on.
    Status = RscHandlerPpi->Register(SerialStatusCodeReportWorker);
    ASSERT_EFI_ERROR (Status);
  }
  if (FixedPcdGetBool(PcdStatusCodeUseMemory)) {
    // The log HOB must exist before the worker is registered, because the worker looks it up for
    // each code.
    Status = MemoryStatusCodeInitializeWorker();
    ASSERT_EFI_ERROR (Status);
    Status = RscHandlerPpi->Register(MemoryStatusCodeReportWorker);
    ASSERT_EFI_ERROR (Status);
  }
  return EFI_SUCCESS;
}

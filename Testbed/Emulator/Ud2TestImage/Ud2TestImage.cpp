// A test module for the emulator's fault run (current release): dispatched once the
// multi-processor module has installed its services (and with them the processor exception
// handlers), it executes ud2, so that the handlers' serial dump names the invalid opcode and the
// image it happened in.
#include <PiPei.h>

#include <Library/DebugLib.h>

EFI_STATUS EFIAPI Ud2TestImageEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  DEBUG((DEBUG_INFO, "EmulatorUd2Test: ud2 with the exception handlers in place\n"));
  __builtin_trap();  // ud2
  return EFI_SUCCESS;
}

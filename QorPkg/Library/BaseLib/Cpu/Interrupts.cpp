// The interrupt flag, the flags register and the ordering barrier.
#include <Library/ProcessorLayerLib.h>

#include "../BaseLibInternals.h"

VOID EFIAPI EnableInterrupts(VOID) {
  ProcessorEnableInterrupts();
}

VOID EFIAPI DisableInterrupts(VOID) {
  ProcessorDisableInterrupts();
}

UINTN EFIAPI ReadEflags(VOID) {
  return ProcessorReadEflags();
}

BOOLEAN EFIAPI GetInterruptState(VOID) {
  return (BOOLEAN)((ReadEflags() & BIT9) != 0);
}

BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID) {
  BOOLEAN InterruptState = GetInterruptState();
  DisableInterrupts();
  return InterruptState;
}

BOOLEAN EFIAPI RestoreInterrupts(BOOLEAN InterruptState) {
  if (InterruptState) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
  return InterruptState;
}

// A barrier for the code generator only: no instruction is emitted, but no memory access is
// moved or merged across it.
VOID EFIAPI MemoryFence(VOID) {
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

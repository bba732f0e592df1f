// Breakpoint, pause, halt and the loops that wait for a debugger.
#include <Library/ProcessorLayerLib.h>

#include "../BaseLibInternals.h"

VOID EFIAPI TriggerBreakpoint(VOID) {
  ProcessorBreakpoint();
}

// Spins while a local variable that only a debugger can change stays 0 (the processor layer's
// dead loop; natively the testbed's hook, which returns).
VOID EFIAPI LoopForever(VOID) {
  ProcessorDeadLoop();
}

VOID EFIAPI CpuDeadLoop(VOID) {
  ProcessorDeadLoop();
}

VOID EFIAPI DeadLoop(VOID) {
  CpuDeadLoop();
}

VOID EFIAPI CpuPause(VOID) {
  ProcessorPause();
}

VOID EFIAPI HaltCpu(VOID) {
  ProcessorHalt();
}

VOID EFIAPI CpuSleep(VOID) {
  ProcessorSleep();
}

UINTN EFIAPI CpuMonitor(UINTN Eax, UINTN Ecx, UINTN Edx) {
  ProcessorMonitor(Eax, Ecx, Edx);
  return Eax;
}

UINTN EFIAPI CpuMwait(UINTN Eax, UINTN Ecx) {
  ProcessorMwait(Eax, Ecx);
  return Eax;
}

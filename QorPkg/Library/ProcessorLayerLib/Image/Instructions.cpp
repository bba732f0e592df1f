// Identification, MSRs, the time stamp counter, the interrupt flag, stopping and waiting:
// the instructions themselves.
#include <Library/ProcessorLayerLib.h>

// The instruction overwrites all four registers, so all are declared as outputs even when the
// caller passes null for some. SubLeaf is always loaded into ECX, since some leaves select their
// data by it.
VOID EFIAPI ProcessorCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ volatile("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(SubLeaf));
  if (Eax != NULL) {
    *Eax = A;
  }
  if (Ebx != NULL) {
    *Ebx = B;
  }
  if (Ecx != NULL) {
    *Ecx = C;
  }
  if (Edx != NULL) {
    *Edx = D;
  }
}

// The value comes back in two halves, EDX high and EAX low. An index the processor does not
// implement raises a general-protection fault.
UINT64 EFIAPI ProcessorReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

VOID EFIAPI ProcessorWriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ volatile("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)) : "memory");
}

// rdtsc does not serialize, so it can execute before earlier instructions have finished.
UINT64 EFIAPI ProcessorReadTsc(VOID) {
  UINT32 Low, High;
  __asm__ volatile("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

VOID EFIAPI ProcessorDisableInterrupts(VOID) {
  __asm__ volatile("cli" : : : "memory");
}

VOID EFIAPI ProcessorEnableInterrupts(VOID) {
  __asm__ volatile("sti" : : : "memory");
}

UINTN EFIAPI ProcessorReadEflags(VOID) {
  UINTN Flags;
  __asm__ volatile("pushfq\n\tpopq %0" : "=r"(Flags) : : "memory");
  return Flags;
}

// Bit 9 of the flags register is IF, the maskable-interrupt enable.
BOOLEAN EFIAPI ProcessorInterruptsEnabled(VOID) {
  return (ProcessorReadEflags() & BIT9) != 0 ? TRUE : FALSE;
}

VOID EFIAPI ProcessorBreakpoint(VOID) {
  __asm__ volatile("int3" : : : "memory");
}

// Leaves IF as it is: with interrupts disabled, only events such as an NMI or a reset end the
// wait. ProcessorSleep enables them first.
VOID EFIAPI ProcessorHalt(VOID) {
  __asm__ volatile("hlt" : : : "memory");
}

VOID EFIAPI ProcessorSleep(VOID) {
  // sti holds interrupts off for one more instruction, so none is taken between the two.
  __asm__ volatile("sti\n\thlt" : : : "memory");
}

VOID EFIAPI ProcessorPause(VOID) {
  __asm__ volatile("pause" : : : "memory");
}

VOID EFIAPI ProcessorDeadLoop(VOID) {
  // A debugger leaves the loop by changing Index.
  volatile UINTN Index = 0;
  // Index is volatile, so it is loaded again on every turn and a changed value is noticed.
  while (Index == 0) {
    __asm__ volatile("pause" : : : "memory");
  }
}

VOID EFIAPI ProcessorMemoryFence(VOID) {
  __asm__ volatile("mfence" : : : "memory");
}

// Arms the address in Eax for a following ProcessorMwait. The awaited condition should be checked
// again between the two, or a store made before arming is missed.
VOID EFIAPI ProcessorMonitor(UINTN Eax, UINTN Ecx, UINTN Edx) {
  __asm__ volatile("monitor" : : "a"(Eax), "c"(Ecx), "d"(Edx) : "memory");
}

VOID EFIAPI ProcessorMwait(UINTN Eax, UINTN Ecx) {
  __asm__ volatile("mwait" : : "a"(Eax), "c"(Ecx) : "memory");
}

VOID EFIAPI ProcessorWriteBackInvalidateCaches(VOID) {
  __asm__ volatile("wbinvd" : : : "memory");
}

// Drops modified lines without writing them to memory, unlike wbinvd above.
VOID EFIAPI ProcessorInvalidateCaches(VOID) {
  __asm__ volatile("invd" : : : "memory");
}

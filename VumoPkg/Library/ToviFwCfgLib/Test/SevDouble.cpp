// A test double of the platform's memory-encryption query, asked through the processor layer
// (so the testbed's CPUID and MSR models decide): encryption is active when the highest
// extended leaf reaches 0x8000001F, that leaf reports SEV (EAX bit 1) and the SEV status MSR
// 0xC0010131 has bit 0 set. Unlike the platform's own, it does not keep its answer, so tests
// can change the processor between cases.
#include <Library/MemEncryptSevLib.h>
#include <Library/ProcessorLayerLib.h>

BOOLEAN EFIAPI MemEncryptSevIsEnabled(VOID) {
  UINT32 Eax, Ebx, Ecx, Edx;
  ProcessorCpuid(0x80000000, 0, &Eax, &Ebx, &Ecx, &Edx);
  if (Eax < 0x8000001F) {
    return FALSE;
  }
  ProcessorCpuid(0x8000001F, 0, &Eax, &Ebx, &Ecx, &Edx);
  if ((Eax & 0x2) == 0) {
    return FALSE;
  }
  return (ProcessorReadMsr(0xC0010131) & 1) != 0;
}

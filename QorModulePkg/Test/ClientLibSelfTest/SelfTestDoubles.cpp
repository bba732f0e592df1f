// Stand-ins, inside the self-test image only, for what the image's real owners provide: the
// platform's memory-encryption query (asked of the processor: CPUID, and the SEV status MSR
// that the testbed models).
#include <Library/MemEncryptSevLib.h>
#include <Library/ProcessorLayerLib.h>

#include "InternalBm.h"


BOOLEAN EFIAPI MemEncryptSevIsEnabled(VOID) {
  UINT32 Eax, Ebx, Ecx, Edx;
  ProcessorCpuid(0x80000000, 0, &Eax, &Ebx, &Ecx, &Edx);
  if (Eax < 0x8000001F) {
    return FALSE;
  }
  ProcessorCpuid(0x8000001F, 0, &Eax, &Ebx, &Ecx, &Edx);
  return (Eax & 0x2) != 0 && (ProcessorReadMsr(0xC0010131) & 1) != 0;
}

// Microcode updates: the build's microcode region is empty, so there is nothing to load.
#include "MpLib.h"

VOID ApplyMicrocodeUpdate(CPU_MP_DATA *CpuMpData) {
  (void)CpuMpData;
}

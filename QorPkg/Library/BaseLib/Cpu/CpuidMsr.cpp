// CPUID and the model-specific registers.
#include <Library/ProcessorLayerLib.h>

#include "../BaseLibInternals.h"

// Wraps the processor layer's CPUID and model-specific register primitives. CPUID results land in
// locals first, so a caller may pass NULL for any register it does not want and still gets EAX
// back. The narrower and bit-field register forms all go through ReadMsr64 and WriteMsr64.
UINT32 EFIAPI CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  ProcessorCpuid(Index, SubIndex, &A, &B, &C, &D);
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
  return A;
}

UINT32 EFIAPI CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return CpuidLeafEx(Index, 0, Eax, Ebx, Ecx, Edx);
}

UINT64 EFIAPI ReadMsr64(UINT32 Index) {
  return ProcessorReadMsr(Index);
}

UINT32 EFIAPI ReadMsr32(UINT32 Index) {
  return (UINT32)ReadMsr64(Index);
}

UINT64 EFIAPI WriteMsr64(UINT32 Index, UINT64 Value) {
  ProcessorWriteMsr(Index, Value);
  return Value;
}

UINT32 EFIAPI WriteMsr32(UINT32 Index, UINT32 Value) {
  // Value is zero-extended here, so bits 63:32 of the register are written as 0, not preserved.
  WriteMsr64(Index, Value);
  return Value;
}

UINT64 EFIAPI MsrBitFieldAndThenOr64(UINT32 Index, UINTN StartBit, UINTN EndBit, UINT64 AndData, UINT64 OrData) {
  return WriteMsr64(Index, BitFieldAndThenOr64(ReadMsr64(Index), StartBit, EndBit, AndData, OrData));
}

// Control, debug, segment and descriptor-table registers; caches and the TLB.
#include <Library/ProcessorLayerLib.h>

#include "../BaseLibInternals.h"

// Thin wrappers hand register reads and writes to the processor layer, while the cache and TLB
// routines combine them into sequences whose order matters. Each CR and DR write returns the value
// it was given, not a read-back of the register. The descriptor-table forms assert a non-NULL
// pointer before passing it on.
UINTN EFIAPI ReadCr0(VOID) { return ProcessorReadCr0(); }
UINTN EFIAPI ReadCr2(VOID) { return ProcessorReadCr2(); }
UINTN EFIAPI ReadCr3(VOID) { return ProcessorReadCr3(); }
UINTN EFIAPI ReadCr4(VOID) { return ProcessorReadCr4(); }

UINTN EFIAPI WriteCr0(UINTN Value) {
  ProcessorWriteCr0(Value);
  return Value;
}

UINTN EFIAPI WriteCr2(UINTN Value) {
  ProcessorWriteCr2(Value);
  return Value;
}

UINTN EFIAPI WriteCr3(UINTN Value) {
  ProcessorWriteCr3(Value);
  return Value;
}

UINTN EFIAPI WriteCr4(UINTN Value) {
  ProcessorWriteCr4(Value);
  return Value;
}

UINTN EFIAPI ReadDr0(VOID) { return ProcessorReadDr(0); }
UINTN EFIAPI ReadDr1(VOID) { return ProcessorReadDr(1); }
UINTN EFIAPI ReadDr2(VOID) { return ProcessorReadDr(2); }
UINTN EFIAPI ReadDr3(VOID) { return ProcessorReadDr(3); }
UINTN EFIAPI ReadDr6(VOID) { return ProcessorReadDr(6); }
UINTN EFIAPI ReadDr7(VOID) { return ProcessorReadDr(7); }

static UINTN WriteDr(UINTN Index, UINTN Value) {
  ProcessorWriteDr(Index, Value);
  return Value;
}

UINTN EFIAPI WriteDr0(UINTN Value) { return WriteDr(0, Value); }
UINTN EFIAPI WriteDr1(UINTN Value) { return WriteDr(1, Value); }
UINTN EFIAPI WriteDr2(UINTN Value) { return WriteDr(2, Value); }
UINTN EFIAPI WriteDr3(UINTN Value) { return WriteDr(3, Value); }
UINTN EFIAPI WriteDr6(UINTN Value) { return WriteDr(6, Value); }
UINTN EFIAPI WriteDr7(UINTN Value) { return WriteDr(7, Value); }

UINT16 EFIAPI ReadCs(VOID) { return ProcessorReadCs(); }
UINT16 EFIAPI ReadDs(VOID) { return ProcessorReadDs(); }

// CR0 bit 30: cache disable; bit 29: not write-through.
VOID EFIAPI EnableCache(VOID) {
  // Flush while caching is still off, so that no stale line left in the cache can be hit once the
  // bits are cleared.
  ProcessorWriteBackInvalidateCaches();
  WriteCr0(ReadCr0() & ~(UINTN)(BIT30 | BIT29));
}

VOID EFIAPI DisableCache(VOID) {
  // Bit 30 set with bit 29 clear stops new line fills. The flush must come second: done first,
  // later accesses could fill the cache again before it was disabled.
  WriteCr0((ReadCr0() | BIT30) & ~(UINTN)BIT29);
  ProcessorWriteBackInvalidateCaches();
}

VOID EFIAPI FlushTlb(VOID) {
  // Reloading CR3 with its own value drops the cached translations, except those of global pages.
  WriteCr3(ReadCr3());
}

VOID EFIAPI ReadIdtr(IA32_DESCRIPTOR *Idtr) {
  ASSERT (Idtr != NULL);
  ProcessorReadIdtr(Idtr);
}

VOID EFIAPI WriteIdtr(CONST IA32_DESCRIPTOR *Idtr) {
  ASSERT (Idtr != NULL);
  ProcessorWriteIdtr(Idtr);
}

VOID EFIAPI ReadGdtr(IA32_DESCRIPTOR *Gdtr) {
  ASSERT (Gdtr != NULL);
  ProcessorReadGdtr(Gdtr);
}

VOID EFIAPI WriteGdtr(CONST IA32_DESCRIPTOR *Gdtr) {
  ASSERT (Gdtr != NULL);
  ProcessorWriteGdtr(Gdtr);
}

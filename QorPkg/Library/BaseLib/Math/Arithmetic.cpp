// 64-bit shifts, multiplication and division, and byte swapping.
#include "../BaseLibInternals.h"

// Supplies 64-bit arithmetic as plain functions with fixed results where C++ leaves the operation
// undefined. Shift counts are asserted below 64 and also masked, so with assertions off a count of
// 64 shifts by 0. Division asserts a nonzero divisor and otherwise returns 0. The wider byte swaps
// are built from the narrower ones.
UINT64 EFIAPI LShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT (Count < 64);
  return Operand << (Count & 63);
}

UINT64 EFIAPI RShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT (Count < 64);
  return Operand >> (Count & 63);
}

UINT64 EFIAPI ARShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT (Count < 64);
  // The signed cast makes the shift copy the sign bit: 0x8000000000000000 shifted by 4 gives
  // 0xF800000000000000.
  return (UINT64)((INT64)Operand >> (Count & 63));
}

UINT64 EFIAPI MultU64x32(UINT64 Multiplicand, UINT32 Multiplier) {
  return Multiplicand * Multiplier;
}

UINT64 EFIAPI MultU64x64(UINT64 Multiplicand, UINT64 Multiplier) {
  return Multiplicand * Multiplier;
}

INT64 EFIAPI MultS64x64(INT64 Multiplicand, INT64 Multiplier) {
  // Multiplying as unsigned wraps on overflow, which is undefined for signed operands; the low 64
  // bits are the same.
  return (INT64)((UINT64)Multiplicand * (UINT64)Multiplier);
}

UINT64 EFIAPI DivU64x32(UINT64 Dividend, UINT32 Divisor) {
  ASSERT (Divisor != 0);
  return Divisor == 0 ? 0 : Dividend / Divisor;
}

UINT32 EFIAPI ModU64x32(UINT64 Dividend, UINT32 Divisor) {
  ASSERT (Divisor != 0);
  return Divisor == 0 ? 0 : (UINT32)(Dividend % Divisor);
}

UINT64 EFIAPI DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  ASSERT (Divisor != 0);
  if (Divisor == 0) {
    // This return comes before Remainder is touched, so the caller's variable keeps its old value.
    return 0;
  }
  if (Remainder != NULL) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }
  return Dividend / Divisor;
}

UINT64 EFIAPI DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  ASSERT (Divisor != 0);
  if (Divisor == 0) {
    return 0;
  }
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

INT64 EFIAPI DivS64x64Remainder(INT64 Dividend, INT64 Divisor, INT64 *Remainder) {
  ASSERT (Divisor != 0);
  if (Divisor == 0 || (Divisor == -1 && Dividend == MIN_INT64)) {
    // No quotient exists (division by zero) or fits (the most negative value by -1).
    if (Remainder != NULL) {
      *Remainder = 0;
    }
    return Divisor == 0 ? 0 : MIN_INT64;
  }
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

UINT16 EFIAPI SwapBytes16(UINT16 Value) {
  return (UINT16)((Value << 8) | (Value >> 8));
}

UINT32 EFIAPI SwapBytes32(UINT32 Value) {
  // The halves trade places, each swapped: 0x11223344 gives 0x4433 on top and 0x2211 below, so
  // 0x44332211.
  return ((UINT32)SwapBytes16((UINT16)Value) << 16) | SwapBytes16((UINT16)(Value >> 16));
}

UINT64 EFIAPI SwapBytes64(UINT64 Value) {
  return ((UINT64)SwapBytes32((UINT32)Value) << 32) | SwapBytes32((UINT32)(Value >> 32));
}

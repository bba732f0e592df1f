// Bit scans, powers of two and bit fields.
#include "../BaseLibInternals.h"

// Finds set bits with compiler builtins and reads or edits bit fields through one shared mask
// helper. The scans test for 0 first, because the builtins are undefined there, and return -1; the
// power-of-two forms return 0 instead. Field positions are inclusive at both ends, and field data
// is given right-aligned, then shifted up to StartBit.
INTN EFIAPI LowestSetBit32(UINT32 Operand) {
  return Operand == 0 ? -1 : (INTN)__builtin_ctz(Operand);
}

INTN EFIAPI LowestSetBit64(UINT64 Operand) {
  return Operand == 0 ? -1 : (INTN)__builtin_ctzll(Operand);
}

INTN EFIAPI HighestSetBit32(UINT32 Operand) {
  return Operand == 0 ? -1 : 31 - (INTN)__builtin_clz(Operand);
}

INTN EFIAPI HighestSetBit64(UINT64 Operand) {
  return Operand == 0 ? -1 : 63 - (INTN)__builtin_clzll(Operand);
}

UINT32 EFIAPI GetPowerOfTwo32(UINT32 Operand) {
  return Operand == 0 ? 0 : 1u << HighestSetBit32(Operand);
}

UINT64 EFIAPI GetPowerOfTwo64(UINT64 Operand) {
  return Operand == 0 ? 0 : 1ull << HighestSetBit64(Operand);
}

// Mask of bits StartBit..EndBit of a 64-bit word.
static inline UINT64 FieldMask64(UINTN StartBit, UINTN EndBit) {
  // An EndBit of 63 would need a shift by 64, which is undefined, so it is handled apart. For bits
  // 4..7, Upper is 0xFF and removing the low 0xF leaves 0xF0.
  UINT64 Upper = EndBit >= 63 ? MAX_UINT64 : ((1ull << (EndBit + 1)) - 1);
  return Upper & ~((1ull << (StartBit & 63)) - 1);
}

UINT32 EFIAPI BitFieldRead32(UINT32 Operand, UINTN StartBit, UINTN EndBit) {
  ASSERT (EndBit < 32);
  ASSERT (StartBit <= EndBit);
  return (UINT32)((Operand & FieldMask64(StartBit, EndBit & 31)) >> (StartBit & 31));
}

UINT32 EFIAPI BitFieldWrite32(UINT32 Operand, UINTN StartBit, UINTN EndBit, UINT32 Value) {
  ASSERT (EndBit < 32);
  ASSERT (StartBit <= EndBit);
  UINT32 Mask = (UINT32)FieldMask64(StartBit, EndBit & 31);
  // The final mask drops the bits of Value too wide for the field, so its neighbours stay
  // unchanged.
  return (Operand & ~Mask) | (((UINT32)Value << (StartBit & 31)) & Mask);
}

UINT64 EFIAPI BitFieldRead64(UINT64 Operand, UINTN StartBit, UINTN EndBit) {
  ASSERT (EndBit < 64);
  ASSERT (StartBit <= EndBit);
  return (Operand & FieldMask64(StartBit, EndBit)) >> (StartBit & 63);
}

UINT64 EFIAPI BitFieldOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 OrData) {
  ASSERT (EndBit < 64);
  ASSERT (StartBit <= EndBit);
  return Operand | ((OrData << (StartBit & 63)) & FieldMask64(StartBit, EndBit));
}

UINT64 EFIAPI BitFieldAnd64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData) {
  ASSERT (EndBit < 64);
  ASSERT (StartBit <= EndBit);
  UINT64 Mask = FieldMask64(StartBit, EndBit);
  // OR-ing in ~Mask puts ones outside the field, so the AND can clear bits only inside it.
  return Operand & (((AndData << (StartBit & 63)) & Mask) | ~Mask);
}

UINT64 EFIAPI BitFieldAndThenOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData, UINT64 OrData) {
  // The AND runs first, so bits set by OrData survive even where AndData is 0.
  return BitFieldOr64(BitFieldAnd64(Operand, StartBit, EndBit, AndData), StartBit, EndBit, OrData);
}

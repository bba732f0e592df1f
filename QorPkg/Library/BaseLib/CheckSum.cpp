// 8-bit sums and check sums, 32-bit word sums.
#include "BaseLibInternals.h"

namespace {

constexpr UINT64 kEvenBytes = 0x00FF00FF00FF00FFull;
// Words summed before the 16-bit lanes are folded: a lane gains at most 0xFF a word, so 256 words
// keep it below 0x10000.
constexpr UINTN kWordsPerFold = 256;

UINT8 FoldLanes(UINT64 Lanes) {
  return (UINT8)(Lanes + (Lanes >> 16) + (Lanes >> 32) + (Lanes >> 48));
}

}  // namespace

// Eight bytes at a time: the bytes at even and at odd positions of each word go into the 16-bit
// lanes of two sums, folded into the 8-bit result before a lane could carry into the next. The
// result is that of adding the bytes one by one.
UINT8 EFIAPI CalculateSum8(CONST UINT8 *Buffer, UINTN Length) {
  ASSERT (Buffer != NULL);
  ASSERT (Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1));
  UINT8 Sum = 0;
  UINTN Index = 0;
  while (Length - Index >= sizeof(UINT64)) {
    UINTN Words = (Length - Index) / sizeof(UINT64);
    if (Words > kWordsPerFold) {
      Words = kWordsPerFold;
    }
    UINT64 Even = 0, Odd = 0;
    for (; Words > 0; Words--, Index += sizeof(UINT64)) {
      UINT64 Word;
      __builtin_memcpy(&Word, Buffer + Index, sizeof(Word));
      Even += Word & kEvenBytes;
      Odd += (Word >> 8) & kEvenBytes;
    }
    Sum = (UINT8)(Sum + FoldLanes(Even) + FoldLanes(Odd));
  }
  for (; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }
  return Sum;
}

UINT8 EFIAPI ComputeSum8(CONST UINT8 *Buffer, UINTN Length) {
  return CalculateSum8(Buffer, Length);
}

UINT8 EFIAPI ComputeCheckSum8(CONST UINT8 *Buffer, UINTN Length) {
  return (UINT8)(0x100 - ComputeSum8(Buffer, Length));
}

UINT32 EFIAPI ComputeSum32(CONST UINT32 *Buffer, UINTN Length) {
  ASSERT (Buffer != NULL);
  ASSERT (((UINTN) Buffer & 0x3) == 0);
  ASSERT ((Length & 0x3) == 0);
  ASSERT (Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1));
  UINT32 Sum = 0;
  for (UINTN Index = 0; Index < Length / sizeof(UINT32); Index++) {
    Sum += Buffer[Index];
  }
  return Sum;
}

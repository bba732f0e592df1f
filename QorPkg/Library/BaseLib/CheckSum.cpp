// 8-bit sums and check sums, 32-bit word sums.
#include "BaseLibInternals.h"

UINT8 EFIAPI CalculateSum8(CONST UINT8 *Buffer, UINTN Length) {
  ASSERT (Buffer != NULL);
  ASSERT (Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1));
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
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

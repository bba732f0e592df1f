// One step of a change below 1 MiB: the part of [*Base, *Base + *Length) that falls into the
// first fixed-range register after *LastIndex, as the bits to clear and to set in that register.
#include "MtrrLibInternal.h"

RETURN_STATUS MtrrProgramFixedRange(MTRR_MEMORY_CACHE_TYPE Type, UINT64 *Base, UINT64 *Length, INT32 *LastIndex,
                                    UINT64 *ClearMask, UINT64 *OrMask) {
  INT32 Index = *LastIndex + 1;
  for (; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    CONST FIXED_MTRR *Fixed = &mMtrrLibFixedMtrrTable[Index];
    if (*Base >= Fixed->BaseAddress && *Base < Fixed->BaseAddress + 8ULL * Fixed->UnitLength) {
      break;
    }
  }
  if (Index == MTRR_NUMBER_OF_FIXED_MTRR) {
    return RETURN_UNSUPPORTED;
  }
  CONST FIXED_MTRR *Fixed = &mMtrrLibFixedMtrrTable[Index];
  // A start inside a unit takes the whole unit.
  UINT32 LeftShift = (UINT32)((*Base - Fixed->BaseAddress) / Fixed->UnitLength);
  if (LeftShift > 7) {
    return RETURN_UNSUPPORTED;
  }
  UINT32 RightShift = 0;
  if (*Length < (UINT64)Fixed->UnitLength * (8 - LeftShift)) {
    if (*Length % Fixed->UnitLength != 0) {
      return RETURN_UNSUPPORTED;
    }
    RightShift = 8 - LeftShift - (UINT32)(*Length / Fixed->UnitLength);
  }
  CONST UINT64 Keep = MAX_UINT64 >> (8 * RightShift);
  *OrMask = ((0x0101010101010101ULL * (UINT64)Type) << (8 * LeftShift)) & Keep;
  *ClearMask = (MAX_UINT64 << (8 * LeftShift)) & Keep;
  CONST UINT64 End = Fixed->BaseAddress + (UINT64)Fixed->UnitLength * (8 - RightShift);
  *Length -= End - *Base;
  *Base = End;
  *LastIndex = Index;
  return RETURN_SUCCESS;
}

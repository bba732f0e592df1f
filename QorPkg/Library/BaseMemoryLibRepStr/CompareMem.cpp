// CompareMem and IsZeroBuffer.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

// Compares two buffers, or tests one for zeros, after asserting that the ranges are non-null and
// do not wrap. An empty range, or a buffer compared with itself, is answered before any assertion,
// so null is accepted there.
INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  MEM_ASSERT (DestinationBuffer != NULL);
  MEM_ASSERT (SourceBuffer != NULL);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));
  return InternalMemCompareMem(DestinationBuffer, SourceBuffer, Length);
}

// An empty buffer counts as zero, even a null one. For 20 bytes at 0x1003, five single bytes reach
// 0x1008, then one word and seven single bytes follow.
BOOLEAN EFIAPI IsZeroBuffer(CONST VOID *Buffer, UINTN Length) {
  MEM_ASSERT (!(Buffer == NULL && Length > 0));
  MEM_ASSERT (Length == 0 || (Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  CONST UINT8 *Byte = (CONST UINT8 *)Buffer;
  // Eight bytes at a time where the buffer is aligned, then the rest.
  while (Length > 0 && ((UINTN)Byte & 7) != 0) {
    if (*Byte != 0) {
      return FALSE;
    }
    Byte++;
    Length--;
  }
  for (; Length >= 8; Length -= 8, Byte += 8) {
    UINT64 Word;
    __builtin_memcpy(&Word, Byte, sizeof(Word));
    if (Word != 0) {
      return FALSE;
    }
  }
  for (; Length > 0; Length--, Byte++) {
    if (*Byte != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// GUID copy, comparison and search: a GUID is handled as two 64-bit words read and written
// unaligned.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

// Copies, compares and searches for GUIDs as two 8-byte halves. The halves go through memcpy, so
// the GUIDs need no alignment, and equality means that all 16 bytes match.
static inline UINT64 GuidHalf(CONST GUID *Guid, UINTN Half) {
  UINT64 Value;
  __builtin_memcpy(&Value, (CONST UINT8 *)Guid + Half * 8, sizeof(Value));
  return Value;
}

static inline VOID SetGuidHalf(GUID *Guid, UINTN Half, UINT64 Value) {
  __builtin_memcpy((UINT8 *)Guid + Half * 8, &Value, sizeof(Value));
}

GUID *EFIAPI CopyGuid(GUID *DestinationGuid, CONST GUID *SourceGuid) {
  MEM_ASSERT (DestinationGuid != NULL);
  MEM_ASSERT (SourceGuid != NULL);
  // Both halves are read before either is written, so the result is right even when source and
  // destination overlap.
  UINT64 Low = GuidHalf(SourceGuid, 0);
  UINT64 High = GuidHalf(SourceGuid, 1);
  SetGuidHalf(DestinationGuid, 0, Low);
  SetGuidHalf(DestinationGuid, 1, High);
  return DestinationGuid;
}

BOOLEAN EFIAPI CompareGuid(CONST GUID *Guid1, CONST GUID *Guid2) {
  MEM_ASSERT (Guid1 != NULL);
  MEM_ASSERT (Guid2 != NULL);
  return (BOOLEAN)(GuidHalf(Guid1, 0) == GuidHalf(Guid2, 0) && GuidHalf(Guid1, 1) == GuidHalf(Guid2, 1));
}

BOOLEAN EFIAPI IsZeroGuid(CONST GUID *Guid) {
  MEM_ASSERT (Guid != NULL);
  return (BOOLEAN)(GuidHalf(Guid, 0) == 0 && GuidHalf(Guid, 1) == 0);
}

VOID *EFIAPI FindGuidInBuffer(CONST VOID *Buffer, UINTN Length, CONST GUID *Guid) {
  MEM_ASSERT (((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  // The length must be a whole number of 16-byte GUIDs.
  MEM_ASSERT ((Length & (sizeof (*Guid) - 1)) == 0);
  CONST UINT8 *At = (CONST UINT8 *)Buffer;
  // Steps by whole GUIDs: a length of 48 tests offsets 0, 16 and 32, and a match starting at
  // offset 8 is not found.
  for (UINTN Offset = 0; Offset + sizeof(GUID) <= Length; Offset += sizeof(GUID)) {
    if (CompareGuid((CONST GUID *)(At + Offset), Guid)) {
      return (VOID *)(At + Offset);
    }
  }
  return NULL;
}

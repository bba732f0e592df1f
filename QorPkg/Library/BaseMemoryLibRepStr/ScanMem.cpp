// ScanMem8/16/32: the first position holding a value.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

// Finds the first element equal to a value and returns its address, or NULL. Lengths are in bytes
// and become element counts for the workers, which must not get a count of zero because they look
// at the element before their end position.
VOID *EFIAPI ScanMem8(CONST VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) {
    return NULL;
  }
  MEM_ASSERT (Buffer != NULL);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  return (VOID *)InternalMemScanMem8(Buffer, Length, Value);
}

VOID *EFIAPI ScanMem16(CONST VOID *Buffer, UINTN Length, UINT16 Value) {
  // Less than one element is nothing to search.
  if (Length < sizeof(Value)) {
    return NULL;
  }
  MEM_ASSERT (Buffer != NULL);
  MEM_ASSERT (((UINTN)Buffer & (sizeof (Value) - 1)) == 0);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  // An odd last byte is ignored: 7 bytes make 3 elements.
  return (VOID *)InternalMemScanMem16(Buffer, Length / sizeof(Value), Value);
}

VOID *EFIAPI ScanMem32(CONST VOID *Buffer, UINTN Length, UINT32 Value) {
  if (Length < sizeof(Value)) {
    return NULL;
  }
  MEM_ASSERT (Buffer != NULL);
  MEM_ASSERT (((UINTN)Buffer & (sizeof (Value) - 1)) == 0);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  return (VOID *)InternalMemScanMem32(Buffer, Length / sizeof(Value), Value);
}

// ZeroMem and the SetMem family: checking wrappers over the fill workers.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

// Fills memory with zeros or with a repeated value of 1, 2, 4 or 8 bytes. An empty fill returns
// before any assertion; otherwise the checks run first and a worker does the writing and returns
// the buffer.
VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  MEM_ASSERT (Buffer != NULL);
  // The + 1 admits a range that ends on the last address; it cannot wrap because the buffer is not
  // null here.
  MEM_ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));
  return InternalMemZeroMem(Buffer, Length);
}

VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) {
    return Buffer;
  }
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  return InternalMemSetMem(Buffer, Length, Value);
}

VOID *EFIAPI SetMem16(VOID *Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) {
    return Buffer;
  }
  MEM_ASSERT (Buffer != NULL);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  MEM_ASSERT (((UINTN)Buffer & (sizeof (Value) - 1)) == 0);
  // The length is in bytes and must hold whole elements: 6 passes and fills 3, while 7 has its low
  // bit set and fails.
  MEM_ASSERT ((Length & (sizeof (Value) - 1)) == 0);
  return InternalMemSetMem16(Buffer, Length / sizeof(Value), Value);
}

VOID *EFIAPI SetMem32(VOID *Buffer, UINTN Length, UINT32 Value) {
  if (Length == 0) {
    return Buffer;
  }
  MEM_ASSERT (Buffer != NULL);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  MEM_ASSERT (((UINTN)Buffer & (sizeof (Value) - 1)) == 0);
  MEM_ASSERT ((Length & (sizeof (Value) - 1)) == 0);
  return InternalMemSetMem32(Buffer, Length / sizeof(Value), Value);
}

VOID *EFIAPI SetMem64(VOID *Buffer, UINTN Length, UINT64 Value) {
  if (Length == 0) {
    return Buffer;
  }
  MEM_ASSERT (Buffer != NULL);
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  MEM_ASSERT (((UINTN)Buffer & (sizeof (Value) - 1)) == 0);
  MEM_ASSERT ((Length & (sizeof (Value) - 1)) == 0);
  // The worker counts elements, so 24 bytes become 3.
  return InternalMemSetMem64(Buffer, Length / sizeof(Value), Value);
}

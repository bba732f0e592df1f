// CopyMem: the checking wrapper over the copy worker.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternals.h"

// Settles empty and same-address copies itself, asserts that neither range wraps past the top of
// the address space, and leaves the rest, overlapping ranges included, to InternalMemCopyMem.
VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
  MEM_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));
  if (DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  return InternalMemCopyMem(DestinationBuffer, SourceBuffer, Length);
}

// Cache maintenance on this processor: its instruction cache snoops memory writes.
#include <Library/CacheMaintenanceLib.h>
#include <Library/DebugLib.h>

VOID *EFIAPI InvalidateInstructionCacheRange(VOID *Address, UINTN Length) {
  if (Length == 0) {
    return Address;
  }
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Address));
  return Address;
}

// Publication of permanent memory to the early-phase foundation.
#include <PiPei.h>
#include <Library/DebugLib.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/PeiServicesLib.h>

RETURN_STATUS EFIAPI PublishPeiMemoryRange(EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength) {
  ASSERT (MemoryLength > 0);
  // Compared by subtraction, since MemoryBegin + MemoryLength could wrap; a range whose last byte
  // is exactly MAX_ADDRESS still passes, one byte more asserts.
  ASSERT (MemoryLength <= (MAX_ADDRESS - MemoryBegin + 1));
  EFI_STATUS Status = PeiServicesInstallPeiMemory(MemoryBegin, MemoryLength);
  ASSERT_EFI_ERROR (Status);
  return Status;
}

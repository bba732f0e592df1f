// Pool and page allocation for early-phase modules, through the PEI services. Early-phase pool
// is never given back; every page allocation becomes a memory-allocation HOB that the DXE phase
// inherits.
#include <PiPei.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

VOID *EFIAPI InternalAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  if (Pages == 0) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = PeiServicesAllocatePages(MemoryType, Pages, &Memory);
  return EFI_ERROR (Status) ? NULL : (VOID *) (UINTN) Memory;
}

VOID *EFIAPI AllocatePageRange(UINTN Pages) {
  return InternalAllocatePages(EfiBootServicesData, Pages);
}

VOID *EFIAPI AllocateRuntimePageRange(UINTN Pages) {
  return InternalAllocatePages(EfiRuntimeServicesData, Pages);
}

VOID *EFIAPI AllocateReservedPageRange(UINTN Pages) {
  return InternalAllocatePages(EfiReservedMemoryType, Pages);
}

VOID *EFIAPI AllocateAlignedPageRange(UINTN Pages, UINTN Alignment) {
  return InternalAllocateAlignedPages(EfiBootServicesData, Pages, Alignment);
}

VOID *EFIAPI AllocateAlignedRuntimePageRange(UINTN Pages, UINTN Alignment) {
  return InternalAllocateAlignedPages(EfiRuntimeServicesData, Pages, Alignment);
}

#if !QOR_RELEASE_OLDER
VOID EFIAPI FreePageRange(VOID *Buffer, UINTN Pages) {
  ASSERT (Pages != 0);
  EFI_STATUS Status = PeiServicesFreePages((EFI_PHYSICAL_ADDRESS) (UINTN) Buffer, Pages);
  ASSERT_EFI_ERROR (Status);
}
#else
// The older foundation cannot take pages back: they stay allocated.
VOID EFIAPI FreePageRange(VOID *Buffer, UINTN Pages) {
  ASSERT (Pages != 0);
}
#endif

VOID EFIAPI FreeAlignedPageRange(VOID *Buffer, UINTN Pages) {
  FreePageRange(Buffer, Pages);
}

// ---- Pool ----

VOID *EFIAPI InternalAllocatePool(EFI_MEMORY_TYPE MemoryType, UINTN AllocationSize) {
  // Early-phase pool has no memory type of its own: it lives in the HOB list.
  VOID *Buffer = NULL;
  EFI_STATUS Status = PeiServicesAllocatePool(AllocationSize, &Buffer);
  return EFI_ERROR (Status) ? NULL : Buffer;
}

VOID *EFIAPI AllocatePoolBuffer(UINTN AllocationSize) {
  return InternalAllocatePool(EfiBootServicesData, AllocationSize);
}

VOID *EFIAPI AllocateRuntimeDataPool(UINTN AllocationSize) {
  return InternalAllocatePool(EfiRuntimeServicesData, AllocationSize);
}

VOID *EFIAPI InternalAllocateZeroedPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize) {
  VOID *Memory = InternalAllocatePool(PoolType, AllocationSize);
  if (Memory != NULL) {
    Memory = ZeroMem(Memory, AllocationSize);
  }
  return Memory;
}

VOID *EFIAPI AllocateZeroedPool(UINTN AllocationSize) {
  return InternalAllocateZeroedPool(EfiBootServicesData, AllocationSize);
}

VOID *EFIAPI InternalAllocateCopyPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize, CONST VOID *Buffer) {
  ASSERT (Buffer != NULL);
  ASSERT (AllocationSize <= (MAX_ADDRESS - (UINTN) Buffer + 1));
  VOID *Memory = InternalAllocatePool(PoolType, AllocationSize);
  if (Memory != NULL) {
    Memory = CopyMem(Memory, Buffer, AllocationSize);
  }
  return Memory;
}

VOID *EFIAPI AllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer) {
  return InternalAllocateCopyPool(EfiBootServicesData, AllocationSize, Buffer);
}

VOID *EFIAPI AllocateRuntimeCopyPool(UINTN AllocationSize, CONST VOID *Buffer) {
  return InternalAllocateCopyPool(EfiRuntimeServicesData, AllocationSize, Buffer);
}

// The old buffer is left where it is: early-phase pool cannot be given back.
VOID *EFIAPI InternalReallocatePool(EFI_MEMORY_TYPE PoolType, UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = InternalAllocateZeroedPool(PoolType, NewSize);
  if (NewBuffer != NULL && OldBuffer != NULL) {
    CopyMem(NewBuffer, OldBuffer, MIN (OldSize, NewSize));
    FreePoolBuffer(OldBuffer);
  }
  return NewBuffer;
}

VOID *EFIAPI ReallocatePoolBuffer(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  return InternalReallocatePool(EfiBootServicesData, OldSize, NewSize, OldBuffer);
}

VOID EFIAPI FreePoolBuffer(VOID *Buffer) {
  // Nothing to do: early-phase pool is never returned.
}

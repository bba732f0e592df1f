// Pool and page allocation for DXE images and applications, through the boot services.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Turns the boot services' pool and page calls into functions that return a pointer, or NULL on
// failure. Pool requests meet in InternalAllocatePool, which the zeroing, copying and reallocating
// variants build on, while the page functions call the page services; thin public wrappers only
// pick the memory type. No state is kept here, so the caller owns each block, must return pool
// memory through FreePoolBuffer, and must remember the page count for FreePageRange or
// FreeAlignedPageRange.
VOID *EFIAPI InternalAllocatePool(EFI_MEMORY_TYPE MemoryType, UINTN AllocationSize) {
  VOID *Memory = NULL;
  EFI_STATUS Status = gBS->AllocatePool(MemoryType, AllocationSize, &Memory);
  return EFI_ERROR (Status) ? NULL : Memory;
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
  // The source may not run past the top of the address space: a Buffer at MAX_ADDRESS - 15 allows
  // at most 16 bytes.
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

// A new zero-filled buffer of NewSize holding the first min(OldSize, NewSize) bytes of the old
// one; the old buffer is freed only once the new one exists, so a failure loses nothing.
VOID *EFIAPI InternalReallocatePool(EFI_MEMORY_TYPE PoolType, UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = InternalAllocateZeroedPool(PoolType, NewSize);
  if (NewBuffer != NULL && OldBuffer != NULL) {
    // Growing from 8 to 32 bytes copies 8 and leaves 24 zeros; shrinking from 16 to 8 copies 8.
    // OldSize must not exceed the old block's real size, since that many bytes may be read.
    CopyMem(NewBuffer, OldBuffer, MIN (OldSize, NewSize));
    FreePoolBuffer(OldBuffer);
  }
  return NewBuffer;
}

VOID *EFIAPI ReallocatePoolBuffer(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  return InternalReallocatePool(EfiBootServicesData, OldSize, NewSize, OldBuffer);
}

VOID EFIAPI FreePoolBuffer(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  // The caller gets no status, so a refused free shows only through this assertion.
  ASSERT_EFI_ERROR (Status);
}

VOID *EFIAPI InternalAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  // Zero pages give NULL without a service call, so the result alone does not tell this from a
  // failed allocation.
  if (Pages == 0) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Memory);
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

// Over-allocates by the alignment and gives the unaligned head and tail back, so that exactly
// Pages pages stay allocated.
VOID *EFIAPI InternalAllocateAlignedPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment) {
  // Zero passes this power-of-two test too and, like an alignment of up to one page, takes the
  // plain page path below.
  ASSERT ((Alignment & (Alignment - 1)) == 0);
  if (Pages == 0) {
    return NULL;
  }
  if (Alignment <= EFI_PAGE_SIZE) {
    return InternalAllocatePages(MemoryType, Pages);
  }
  UINTN AlignmentMask = Alignment - 1;
  UINTN RealPages = Pages + EFI_SIZE_TO_PAGES (Alignment);
  ASSERT (RealPages > Pages);
  // Repeats the asserted overflow check for builds in which assertions do not stop execution.
  if (RealPages <= Pages) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, MemoryType, RealPages, &Memory);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
  // Rounds up to the boundary: 3 pages at 0x10000 alignment allocate 19; if those start at
  // 0x101000, the result is 0x110000, with 15 head pages to free and 1 tail page at 0x113000.
  UINTN AlignedMemory = ((UINTN) Memory + AlignmentMask) & ~AlignmentMask;
  UINTN HeadPages = EFI_SIZE_TO_PAGES (AlignedMemory - (UINTN) Memory);
  if (HeadPages != 0) {
    Status = gBS->FreePages(Memory, HeadPages);
    ASSERT_EFI_ERROR (Status);
  }
  UINTN TailStart = AlignedMemory + EFI_PAGES_TO_SIZE (Pages);
  UINTN TailPages = RealPages - Pages - HeadPages;
  if (TailPages != 0) {
    Status = gBS->FreePages(TailStart, TailPages);
    ASSERT_EFI_ERROR (Status);
  }
  return (VOID *) AlignedMemory;
}

VOID *EFIAPI AllocateAlignedPageRange(UINTN Pages, UINTN Alignment) {
  return InternalAllocateAlignedPages(EfiBootServicesData, Pages, Alignment);
}

VOID *EFIAPI AllocateAlignedRuntimePageRange(UINTN Pages, UINTN Alignment) {
  return InternalAllocateAlignedPages(EfiRuntimeServicesData, Pages, Alignment);
}

VOID EFIAPI FreePageRange(VOID *Buffer, UINTN Pages) {
  ASSERT (Pages != 0);
  EFI_STATUS Status = gBS->FreePages((EFI_PHYSICAL_ADDRESS) (UINTN) Buffer, Pages);
  ASSERT_EFI_ERROR (Status);
}

// The head and tail went back at allocation, so Pages is the count asked for, not the larger one
// first allocated.
VOID EFIAPI FreeAlignedPageRange(VOID *Buffer, UINTN Pages) {
  FreePageRange(Buffer, Pages);
}

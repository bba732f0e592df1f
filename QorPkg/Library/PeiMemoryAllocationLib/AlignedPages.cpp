// Aligned page allocation in the early phase: over-allocate by the alignment, then give back the
// unaligned head and tail, so exactly the requested pages stay allocated. The current foundation
// has a FreePages service; the older one has none, and the HOB list is edited instead.
#include <PiPei.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

namespace {

#if QOR_RELEASE_OLDER
// The memory-allocation HOB the foundation made for the block that starts at Base.
EFI_HOB_MEMORY_ALLOCATION *FindAllocationHob(EFI_PHYSICAL_ADDRESS Base) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *) GetHobList();
  while ((Hob.Raw = (UINT8 *) FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw)) != NULL) {
    if (Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress == Base) {
      return Hob.MemoryAllocation;
    }
    Hob.Raw = GET_NEXT_HOB (Hob);
  }
  return NULL;
}

// Describes the block [Memory, Memory + RealPages) as an unaligned head and a tail of
// conventional memory around the aligned pages of the requested type.
VOID TrimAllocation(EFI_MEMORY_TYPE MemoryType, EFI_PHYSICAL_ADDRESS Memory, UINTN RealPages, UINTN AlignedMemory,
                    UINTN Pages) {
  EFI_HOB_MEMORY_ALLOCATION *Hob = FindAllocationHob(Memory);
  ASSERT (Hob != NULL);
  if (Hob == NULL) {
    return;
  }
  UINTN HeadBytes = AlignedMemory - (UINTN) Memory;
  if (HeadBytes == 0) {
    Hob->AllocDescriptor.MemoryLength = EFI_PAGES_TO_SIZE (Pages);
  } else {
    Hob->AllocDescriptor.MemoryLength = HeadBytes;
    Hob->AllocDescriptor.MemoryType = EfiConventionalMemory;
    AddMemoryAllocationHob(AlignedMemory, EFI_PAGES_TO_SIZE (Pages), MemoryType);
  }
  UINTN TailStart = AlignedMemory + EFI_PAGES_TO_SIZE (Pages);
  UINTN TailBytes = (UINTN) Memory + EFI_PAGES_TO_SIZE (RealPages) - TailStart;
  if (TailBytes != 0) {
    AddMemoryAllocationHob(TailStart, TailBytes, EfiConventionalMemory);
  }
}
#else
VOID TrimAllocation(EFI_MEMORY_TYPE MemoryType, EFI_PHYSICAL_ADDRESS Memory, UINTN RealPages, UINTN AlignedMemory,
                    UINTN Pages) {
  UINTN HeadPages = EFI_SIZE_TO_PAGES (AlignedMemory - (UINTN) Memory);
  if (HeadPages != 0) {
    EFI_STATUS Status = PeiServicesFreePages(Memory, HeadPages);
    ASSERT_EFI_ERROR (Status);
  }
  UINTN TailStart = AlignedMemory + EFI_PAGES_TO_SIZE (Pages);
  UINTN TailPages = RealPages - Pages - HeadPages;
  if (TailPages != 0) {
    EFI_STATUS Status = PeiServicesFreePages(TailStart, TailPages);
    ASSERT_EFI_ERROR (Status);
  }
}
#endif

}  // namespace

VOID *EFIAPI InternalAllocateAlignedPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment) {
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
  if (RealPages <= Pages) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = PeiServicesAllocatePages(MemoryType, RealPages, &Memory);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
  UINTN AlignedMemory = ((UINTN) Memory + AlignmentMask) & ~AlignmentMask;
  TrimAllocation(MemoryType, Memory, RealPages, AlignedMemory, Pages);
  return (VOID *) AlignedMemory;
}

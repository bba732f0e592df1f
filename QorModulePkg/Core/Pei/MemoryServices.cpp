// The early phase's memory services: InstallPeiMemory, AllocatePages (top down; in the current
// release also from temporary RAM before permanent memory exists), FreePages (current release),
// AllocatePool, the allocation-HOB workers, and the move of pages handed out from temporary RAM.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>

#include "PeiMain.h"

// Hands out page ranges downward from the top of a free window and records each one as a
// memory-allocation HOB, so the HOB list is also the book of what is in use. In the current
// release a freed range stays in that list as an EfiConventionalMemory HOB until it rejoins the
// window or serves a later request. SetUpMemoryServices starts the list in the first pass, and
// page requests before that get EFI_NOT_AVAILABLE_YET. PeiInstallPeiMemory redirects the window to
// permanent memory; MoveTemporaryPages later copies the pages already handed out, and
// RebaseAllocationHobs then corrects their HOBs using the offset it recorded.
EFI_STATUS BuildHandOffHob(EFI_BOOT_MODE BootMode, EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);

namespace {

constexpr UINT64 kPage = EFI_PAGE_SIZE;

// EfiConventionalMemory is refused because the allocation HOBs use that type to mark freed ranges;
// an allocation carrying it would look free.
BOOLEAN AcceptedType(EFI_MEMORY_TYPE Type) {
  return (Type >= EfiReservedMemoryType && Type <= EfiRuntimeServicesData) || Type == EfiACPIReclaimMemory ||
         Type == EfiACPIMemoryNVS;
}

// The window pages come from: permanent memory between InstallPeiMemory and the switch, else the
// free memory of the hand-off HOB.
struct WINDOW {
  // Points at the live field, so a caller that lowers or raises *Top changes the private record or
  // the hand-off HOB itself.
  UINT64 *Top;
  UINT64 Bottom;
};

// Once PeiMemoryInstalled is set, the hand-off HOB describes permanent memory, so the second case
// serves both the time before InstallPeiMemory and the time after the switch.
WINDOW FreeWindow(PEI_PRIVATE_DATA *Private) {
  if (Private->MemoryInstallPending && !Private->PeiMemoryInstalled) {
    return {&Private->FreePhysicalMemoryTop, Private->PhysicalMemoryBegin};
  }
  return {&Private->HobList->EfiFreeMemoryTop, Private->HobList->EfiFreeMemoryBottom};
}

#if !QOR_RELEASE_OLDER
EFI_HOB_MEMORY_ALLOCATION *FirstAllocation(PEI_PRIVATE_DATA *Private) {
  return (EFI_HOB_MEMORY_ALLOCATION *)FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Private->HobList);
}

EFI_HOB_MEMORY_ALLOCATION *NextAllocation(EFI_HOB_MEMORY_ALLOCATION *Hob) {
  return (EFI_HOB_MEMORY_ALLOCATION *)FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                                        (UINT8 *)Hob + Hob->Header.HobLength);
}

UINT64 End(CONST EFI_HOB_MEMORY_ALLOCATION *Hob) {
  return Hob->AllocDescriptor.MemoryBaseAddress + Hob->AllocDescriptor.MemoryLength;
}
#endif

}  // namespace

#if !QOR_RELEASE_OLDER
// Relabels an unused HOB where one exists, so that repeated allocating and freeing does not keep
// lengthening the HOB list.
VOID ReuseOrBuildAllocationHob(PEI_PRIVATE_DATA *Private, UINT64 Base, UINT64 Length, EFI_MEMORY_TYPE Type) {
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)FindNextHobOfType(EFI_HOB_TYPE_UNUSED, Private->HobList); Hob != NULL;
       Hob = (EFI_HOB_GENERIC_HEADER *)FindNextHobOfType(EFI_HOB_TYPE_UNUSED, (UINT8 *)Hob + Hob->HobLength)) {
    // Only an exact size match will do: the header's length is left as it is, and the list walk
    // steps by it.
    if (Hob->HobLength == sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
      auto *Allocation = (EFI_HOB_MEMORY_ALLOCATION *)Hob;
      Allocation->Header.HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
      ZeroMem(&Allocation->AllocDescriptor.Name, sizeof(EFI_GUID));
      Allocation->AllocDescriptor.MemoryBaseAddress = Base;
      Allocation->AllocDescriptor.MemoryLength = Length;
      Allocation->AllocDescriptor.MemoryType = Type;
      ZeroMem(Allocation->AllocDescriptor.Reserved, sizeof(Allocation->AllocDescriptor.Reserved));
      return;
    }
  }
  AddMemoryAllocationHob(Base, Length, Type);
}

// Narrows Hob to exactly Base and Length with the new type, and gives what is left on either side
// HOBs of the old type. The piece must lie inside Hob's range. For example, cutting 0x2000 bytes
// at 0x3000 out of 0x1000-0x9000 leaves a tail at 0x5000 of 0x4000 bytes and a head at 0x1000 of
// 0x2000 bytes.
VOID SplitAllocationHob(PEI_PRIVATE_DATA *Private, EFI_HOB_MEMORY_ALLOCATION *Hob, UINT64 Base, UINT64 Length,
                        EFI_MEMORY_TYPE Type) {
  const UINT64 OldBase = Hob->AllocDescriptor.MemoryBaseAddress;
  const UINT64 OldEnd = End(Hob);
  const EFI_MEMORY_TYPE OldType = Hob->AllocDescriptor.MemoryType;
  if (OldEnd > Base + Length) {
    ReuseOrBuildAllocationHob(Private, Base + Length, OldEnd - (Base + Length), OldType);
  }
  if (OldBase < Base) {
    ReuseOrBuildAllocationHob(Private, OldBase, Base - OldBase, OldType);
  }
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = Type;
}

// Raises the window's top over a freed range that starts right at it, then over freed ranges that
// follow. With the top at 0x8000, freeing 0x1000 bytes there moves it to 0x9000; a freed 0x2000
// bytes at 0x9000 then takes it to 0xB000. A range that does not touch the top stays a freed HOB.
VOID ReturnFreedToFreeMemory(PEI_PRIVATE_DATA *Private, EFI_HOB_MEMORY_ALLOCATION *Hob) {
  WINDOW Window = FreeWindow(Private);
  while (Hob != NULL && Hob->AllocDescriptor.MemoryBaseAddress == *Window.Top) {
    *Window.Top += Hob->AllocDescriptor.MemoryLength;
    // Retired before the search below, so that the walk no longer sees it and its slot can be
    // reused.
    Hob->Header.HobType = EFI_HOB_TYPE_UNUSED;
    EFI_HOB_MEMORY_ALLOCATION *Next = NULL;
    for (auto *Other = FirstAllocation(Private); Other != NULL; Other = NextAllocation(Other)) {
      if (Other->AllocDescriptor.MemoryType == EfiConventionalMemory &&
          Other->AllocDescriptor.MemoryBaseAddress == *Window.Top) {
        Next = Other;
        break;
      }
    }
    Hob = Next;
  }
}

// Joins adjacent freed ranges by folding the earlier HOB in the list into the later one. The outer
// walk can still step on from a retired HOB because its length is unchanged. One pass may leave
// neighbours unjoined, so the caller repeats while TRUE comes back.
BOOLEAN MergeFreedAllocations(PEI_PRIVATE_DATA *Private) {
  BOOLEAN Merged = FALSE;
  for (auto *A = FirstAllocation(Private); A != NULL; A = NextAllocation(A)) {
    if (A->AllocDescriptor.MemoryType != EfiConventionalMemory) {
      continue;
    }
    for (auto *B = NextAllocation(A); B != NULL; B = NextAllocation(B)) {
      if (B->AllocDescriptor.MemoryType != EfiConventionalMemory) {
        continue;
      }
      if (End(B) == A->AllocDescriptor.MemoryBaseAddress) {
        B->AllocDescriptor.MemoryLength += A->AllocDescriptor.MemoryLength;
      } else if (End(A) == B->AllocDescriptor.MemoryBaseAddress) {
        B->AllocDescriptor.MemoryBaseAddress = A->AllocDescriptor.MemoryBaseAddress;
        B->AllocDescriptor.MemoryLength += A->AllocDescriptor.MemoryLength;
      } else {
        continue;
      }
      A->Header.HobType = EFI_HOB_TYPE_UNUSED;
      Merged = TRUE;
      break;
    }
  }
  return Merged;
}

// Takes the highest fitting piece of the first freed range that is large enough, and merges
// neighbours only when none fits. Each successful merge retires at least one HOB, so the retries
// come to an end.
EFI_STATUS TakeFromFreedAllocations(PEI_PRIVATE_DATA *Private, EFI_MEMORY_TYPE Type, UINT64 Pages, UINT64 Granularity,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  for (;;) {
    for (auto *Hob = FirstAllocation(Private); Hob != NULL; Hob = NextAllocation(Hob)) {
      // Page counts are compared, so that a large request cannot wrap.
      if (Hob->AllocDescriptor.MemoryType != EfiConventionalMemory ||
          Hob->AllocDescriptor.MemoryLength / kPage < Pages) {
        continue;
      }
      // The mask needs Granularity to be a power of two. For 3 pages from 0x10000-0x18000 at 4 KB
      // granularity this gives 0x15000. Coarser rounding can fall below the range's base, hence
      // the check that follows.
      UINT64 Candidate = (End(Hob) - Pages * kPage) & ~(Granularity - 1);
      if (Candidate >= Hob->AllocDescriptor.MemoryBaseAddress) {
        SplitAllocationHob(Private, Hob, Candidate, Pages * kPage, Type);
        *Memory = Candidate;
        return EFI_SUCCESS;
      }
    }
    if (!MergeFreedAllocations(Private)) {
      return EFI_NOT_FOUND;
    }
  }
}
#endif

// Only records the range; nothing is moved here. Page requests come from the new range from now
// on, while the HOB list stays in temporary RAM until the switch.
EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength) {
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  DEBUG ((DEBUG_INFO, "PeiInstallPeiMemory MemoryBegin 0x%LX, MemoryLength 0x%LX\n", MemoryBegin, MemoryLength));
  if (Private->PeiMemoryInstalled) {
    DEBUG ((DEBUG_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n"));
    ASSERT (FALSE);
    return EFI_SUCCESS;
  }
  Private->PhysicalMemoryBegin = MemoryBegin;
  Private->PhysicalMemoryLength = MemoryLength;
  Private->FreePhysicalMemoryTop = MemoryBegin + MemoryLength;
  Private->MemoryInstallPending = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory) {
  if (!AcceptedType(MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  if (Private->HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
#if QOR_RELEASE_OLDER
  // No pages come from temporary RAM; the window keeps room for the allocation HOB.
  if (!Private->MemoryInstallPending && !Private->PeiMemoryInstalled) {
    return EFI_NOT_AVAILABLE_YET;
  }
  WINDOW Window = FreeWindow(Private);
  // The space for the HOB is checked on its own first, so that subtracting it below cannot wrap.
  const UINT64 Reserve = sizeof(EFI_HOB_MEMORY_ALLOCATION);
  if (*Window.Top - Window.Bottom < Reserve || (*Window.Top - Window.Bottom - Reserve) / kPage < Pages) {
    return EFI_OUT_OF_RESOURCES;
  }
#else
  WINDOW Window = FreeWindow(Private);
  // The top need not be page aligned: 0x7F10 becomes 0x7000, and the 0xF10 bytes above are given
  // up.
  const UINT64 Aligned = *Window.Top & ~(kPage - 1);
  // If the padding exceeds the free space, the aligned top would lie below the bottom and the page
  // count below would wrap.
  if (*Window.Top - Window.Bottom < *Window.Top - Aligned) {
    DEBUG ((DEBUG_ERROR, "AllocatePages failed: Out of space after padding.\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  *Window.Top = Aligned;
  const UINT64 Left = (*Window.Top - Window.Bottom) / kPage;
  if (Left < Pages) {
    // Freed ranges are a fallback, used once the window itself is too small. The split there has
    // already written the HOB, so this path returns without building another.
    if (!EFI_ERROR(TakeFromFreedAllocations(Private, MemoryType, Pages, kPage, Memory))) {
      return EFI_SUCCESS;
    }
    DEBUG ((DEBUG_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", (UINT64)Pages));
    DEBUG ((DEBUG_ERROR, "There is only left 0x%lx pages memory resource to be allocated.\n", Left));
    return EFI_OUT_OF_RESOURCES;
  }
#endif
  *Window.Top -= Pages * kPage;
  *Memory = *Window.Top;
#if QOR_RELEASE_OLDER
  AddMemoryAllocationHob(*Memory, Pages * kPage, MemoryType);
#else
  ReuseOrBuildAllocationHob(Private, *Memory, Pages * kPage, MemoryType);
#endif
  return EFI_SUCCESS;
}

#if !QOR_RELEASE_OLDER
EFI_STATUS EFIAPI PeiFreePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  // Page counts, not byte counts, are checked: Pages x 4096 can wrap.
  if (Pages == 0 || (Memory & (kPage - 1)) != 0 || Pages > (MAX_UINT64 - Memory) / kPage ||
      Memory + Pages * kPage - 1 < Memory) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  if (Private->HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  // Looks for one live allocation that holds the whole range. Freeing pages twice, or a range that
  // spans two allocations, therefore ends in EFI_NOT_FOUND; freeing part of an allocation splits
  // it.
  for (auto *Hob = FirstAllocation(Private); Hob != NULL; Hob = NextAllocation(Hob)) {
    if (Hob->AllocDescriptor.MemoryType != EfiConventionalMemory && Memory >= Hob->AllocDescriptor.MemoryBaseAddress &&
        Memory - Hob->AllocDescriptor.MemoryBaseAddress <= Hob->AllocDescriptor.MemoryLength &&
        Pages <= (End(Hob) - Memory) / kPage) {
      SplitAllocationHob(Private, Hob, Memory, Pages * kPage, EfiConventionalMemory);
      ReturnFreedToFreeMemory(Private, Hob);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
#endif

EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  // A HOB's length is 16 bits wide: 0xFFF0 plus the 8-byte header is 0xFFF8, which still fits.
  if (Size > 0xFFF0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The buffer is the body of a HOB, so pool memory moves with the heap, and pointers into it must
  // be adjusted as the rebase pass does.
  EFI_HOB_MEMORY_POOL *Hob = NULL;
  EFI_STATUS Status = PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL, (UINT16)(Size + sizeof(EFI_HOB_MEMORY_POOL)),
                                   (VOID **)&Hob);
  ASSERT_EFI_ERROR (Status);
  *Buffer = Hob + 1;
  return Status;
}

VOID SetUpMemoryServices(PEI_PRIVATE_DATA *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                         PEI_PRIVATE_DATA *OldCoreData) {
  // Cleared in the shadowed pass too, whose record is a copy that still carries the flag set by
  // InstallPeiMemory.
  Private->MemoryInstallPending = FALSE;
  if (OldCoreData == NULL) {
    Private->PeiMemoryInstalled = FALSE;
    Private->HobList = (EFI_HOB_HANDOFF_INFO_TABLE *)SecCoreData->PeiTemporaryRamBase;
    BuildHandOffHob(BOOT_WITH_FULL_CONFIGURATION, (UINT64)(UINTN)SecCoreData->PeiTemporaryRamBase,
                    SecCoreData->PeiTemporaryRamSize);
    Private->Services = &Private->ServicesTable;
  }
}

#if !QOR_RELEASE_OLDER
// Copies the pages between the free top and the memory top of temporary RAM to just below the free
// top of permanent memory. With 0x2000 bytes at 0x5000 and a free top of 0x90000, they land at
// 0x8E000, with a positive offset of 0x89000.
VOID MoveTemporaryPages(PEI_PRIVATE_DATA *Private, BOOLEAN TemporaryRamMigrated) {
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = Private->HobList;
  Private->MemoryPages.Size = HandOff->EfiMemoryTop - HandOff->EfiFreeMemoryTop;
  if (Private->MemoryPages.Size == 0) {
    return;
  }
  Private->MemoryPages.Base = HandOff->EfiFreeMemoryTop;
  ASSERT (Private->MemoryPages.Size <= Private->FreePhysicalMemoryTop);
  const UINT64 NewMemPagesBase = (Private->FreePhysicalMemoryTop - Private->MemoryPages.Size) & ~(kPage - 1);
  ASSERT (NewMemPagesBase >= Private->PhysicalMemoryBegin);
  UINT64 Source = Private->MemoryPages.Base;
  // If temporary RAM has already been migrated, the bytes are read from their migrated place,
  // while Base keeps the old address that the HOBs still hold.
  if (TemporaryRamMigrated) {
    Source = Private->HeapOffsetPositive ? Source + Private->HeapOffset : Source - Private->HeapOffset;
  }
  CopyMem((VOID *)(UINTN)NewMemPagesBase, (VOID *)(UINTN)Source, Private->MemoryPages.Size);
  Private->MemoryPages.OffsetPositive = NewMemPagesBase >= Private->MemoryPages.Base;
  Private->MemoryPages.Offset = Private->MemoryPages.OffsetPositive ? NewMemPagesBase - Private->MemoryPages.Base
                                                                    : Private->MemoryPages.Base - NewMemPagesBase;
  DEBUG ((DEBUG_INFO, "Pages Offset = 0x%lX\n", Private->MemoryPages.Offset));
  // Keeps later allocations below the copied pages; the rebase pass puts this value into the
  // hand-off HOB.
  Private->FreePhysicalMemoryTop = NewMemPagesBase;
}

VOID RebaseAllocationHobs(PEI_PRIVATE_DATA *Private) {
  if (Private->MemoryPages.Size == 0) {
    return;
  }
  for (auto *Hob = FirstAllocation(Private); Hob != NULL; Hob = NextAllocation(Hob)) {
    UINT64 Base = Hob->AllocDescriptor.MemoryBaseAddress;
    // HOBs for pages taken from permanent memory before the switch lie outside the moved range and
    // keep their address. Comparing the difference with Size avoids an end address that could
    // wrap.
    if (Base >= Private->MemoryPages.Base && Base - Private->MemoryPages.Base < Private->MemoryPages.Size) {
      Hob->AllocDescriptor.MemoryBaseAddress = Private->MemoryPages.OffsetPositive ? Base + Private->MemoryPages.Offset
                                                                                   : Base - Private->MemoryPages.Offset;
    }
  }
}
#endif

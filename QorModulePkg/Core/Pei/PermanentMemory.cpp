// The move to permanent memory after the first InstallPeiMemory: a new stack at its bottom (half
// the memory, at most 128 KiB), the heap with the HOB list and the pieces of temporary RAM that
// were neither (the holes) above it, the pages handed out from temporary RAM at its top; then the
// rebase pass on the new stack. SEC's migration PPI copies temporary RAM itself when it is there.
// A move with less new stack than the temporary stack, or without room for the heap, stops in
// the dead loop (after the assertion in the current release): nothing is copied outside
// permanent memory.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/TemporaryRamSupport.h>

#include "PeiMain.h"

namespace {

UINT64 Distance(UINT64 From, UINT64 To, BOOLEAN *Positive) {
  *Positive = To >= From;
  return *Positive ? To - From : From - To;
}

template <typename T>
T *Moved(T *Pointer, UINT64 Offset, BOOLEAN Positive) {
  CONST UINT64 Address = (UINT64)(UINTN)Pointer;
  return (T *)(UINTN)(Positive ? Address + Offset : Address - Offset);
}

[[noreturn]] VOID Stop() {
  for (;;) {
    CpuDeadLoop();
  }
}

// Debug code: how much of the temporary stack SEC's fill pattern shows was used.
VOID PrintTemporaryMemoryUse(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private) {
  DEBUG_CODE_BEGIN ();
  CONST UINT32 *Word = (CONST UINT32 *)SecCoreData->StackBase;
  CONST UINT32 *End = (CONST UINT32 *)((CONST UINT8 *)SecCoreData->StackBase + SecCoreData->StackSize);
  while (Word < End && *Word == 0x5AA55AA5) {
    Word++;
  }
  DEBUG ((DEBUG_INFO, "Temp Stack : BaseAddress=0x%p Length=0x%X\n", SecCoreData->StackBase,
          (UINT32)SecCoreData->StackSize));
  DEBUG ((DEBUG_INFO, "Temp Heap  : BaseAddress=0x%p Length=0x%X\n", SecCoreData->PeiTemporaryRamBase,
          (UINT32)SecCoreData->PeiTemporaryRamSize));
  DEBUG ((DEBUG_INFO, "Total temporary memory:    %d bytes.\n", (UINT32)SecCoreData->TemporaryRamSize));
  DEBUG ((DEBUG_INFO, "  temporary memory stack ever used:       %d bytes.\n",
          (UINT32)(UINT64)((CONST UINT8 *)End - (CONST UINT8 *)Word)));
  DEBUG ((DEBUG_INFO, "  temporary memory heap used for HobList: %d bytes.\n",
          (UINT32)(Private->HobList->EfiFreeMemoryBottom - Private->HobList->EfiMemoryBottom)));
  DEBUG_CODE_END ();
}

VOID EFIAPI ResumePeiFoundation(VOID *Context1, VOID *Context2) {
  PeiFoundationMain((CONST EFI_SEC_PEI_HAND_OFF *)Context1, NULL, (PEI_PRIVATE_DATA *)Context2);
}

// Copies the pieces of temporary RAM that are neither heap nor stack to At upward, recording
// each in Holes.
VOID CopyHoles(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private, UINT64 At) {
  CONST UINT64 HeapBase = (UINT64)(UINTN)SecCoreData->PeiTemporaryRamBase;
  CONST UINT64 StackBase = (UINT64)(UINTN)SecCoreData->StackBase;
  CONST UINT64 LowBase = MIN(HeapBase, StackBase);
  CONST UINT64 LowEnd = HeapBase < StackBase ? HeapBase + SecCoreData->PeiTemporaryRamSize : StackBase + SecCoreData->StackSize;
  CONST UINT64 HighBase = MAX(HeapBase, StackBase);
  CONST UINT64 HighEnd = HeapBase < StackBase ? StackBase + SecCoreData->StackSize : HeapBase + SecCoreData->PeiTemporaryRamSize;
  CONST UINT64 RamBase = (UINT64)(UINTN)SecCoreData->TemporaryRamBase;
  CONST UINT64 RamEnd = RamBase + SecCoreData->TemporaryRamSize;
  CONST UINT64 Pieces[3][2] = {{RamBase, LowBase}, {LowEnd, HighBase}, {HighEnd, RamEnd}};
  for (UINTN Index = 0; Index < 3; Index++) {
    PEI_HOLE_RECORD &Hole = Private->Holes[Index];
    Hole.Size = Pieces[Index][1] > Pieces[Index][0] ? Pieces[Index][1] - Pieces[Index][0] : 0;
    if (Hole.Size == 0) {
      continue;
    }
    Hole.Base = Pieces[Index][0];
    Hole.Offset = Distance(Hole.Base, At, &Hole.OffsetPositive);
    CopyMem((VOID *)(UINTN)At, (CONST VOID *)(UINTN)Hole.Base, (UINTN)Hole.Size);
    At += Hole.Size;
  }
}

}  // namespace

VOID SwitchToPermanentMemory(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private) {
  if (!Private->MemoryInstallPending) {
    return;
  }
  PrintTemporaryMemoryUse(SecCoreData, Private);
  UINT64 NewStackSize = ALIGN_VALUE(Private->PhysicalMemoryLength / 2, EFI_PAGE_SIZE);
  if (NewStackSize > _gPcd_FixedAtBuild_PcdEarlyloaderMaxPeiStackSize) {
    NewStackSize = _gPcd_FixedAtBuild_PcdEarlyloaderMaxPeiStackSize;
  }
  DEBUG ((DEBUG_INFO, "Old Stack size %d, New stack size %d\n", (INT32)SecCoreData->StackSize, (INT32)NewStackSize));
  ASSERT (NewStackSize >= SecCoreData->StackSize);
  if (NewStackSize < SecCoreData->StackSize) {
    Stop();
  }
  CONST UINT64 NewStackTop = Private->PhysicalMemoryBegin + NewStackSize;
  CONST UINT64 OldStackTop = (UINT64)(UINTN)SecCoreData->StackBase + SecCoreData->StackSize;
  Private->StackOffset = Distance(OldStackTop, NewStackTop, &Private->StackOffsetPositive);
  DEBUG ((DEBUG_INFO, "Stack Hob: BaseAddress=0x%lX Length=0x%lX\n", Private->PhysicalMemoryBegin, NewStackSize));
  AddStackHob(Private->PhysicalMemoryBegin, NewStackSize);

  CONST EFI_PEI_SERVICES **Services = &Private->Services;
  VOID *Interface = NULL;
  if (!EFI_ERROR((*Services)->LocatePpi(Services, &gEfiTemporaryRamSupportPpiGuid, 0, NULL, &Interface))) {
    auto *Migration = (EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *)Interface;
    // SEC copies the whole temporary RAM to the new stack's base: it must fit below the pages
    // handed out so far and those that follow from temporary RAM.
    CONST UINT64 CopyBase = NewStackTop - SecCoreData->StackSize;
    CONST UINT64 TemporaryPages =
        ALIGN_VALUE(Private->HobList->EfiMemoryTop - Private->HobList->EfiFreeMemoryTop, EFI_PAGE_SIZE);
    CONST UINT64 PagesBase =
        TemporaryPages <= Private->FreePhysicalMemoryTop ? Private->FreePhysicalMemoryTop - TemporaryPages : 0;
    ASSERT (CopyBase + SecCoreData->TemporaryRamSize <= PagesBase);
    if (CopyBase + SecCoreData->TemporaryRamSize > PagesBase) {
      Stop();
    }
    Private->HeapOffset = Distance((UINT64)(UINTN)SecCoreData->PeiTemporaryRamBase, NewStackTop,
                                   &Private->HeapOffsetPositive);
    DEBUG ((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", Private->HeapOffset, Private->StackOffset));
    CONST UINT64 StackOffset = Private->StackOffset;
    CONST BOOLEAN StackOffsetPositive = Private->StackOffsetPositive;
    Migration->TemporaryRamMigration(Services, (EFI_PHYSICAL_ADDRESS)(UINTN)SecCoreData->TemporaryRamBase, CopyBase,
                                     (UINTN)SecCoreData->TemporaryRamSize);
    // On the new stack now: the records that lived on the old one are found moved with it.
    PEI_PRIVATE_DATA *MovedPrivate = Moved(Private, StackOffset, StackOffsetPositive);
    CONST EFI_SEC_PEI_HAND_OFF *MovedSecCoreData = Moved(SecCoreData, StackOffset, StackOffsetPositive);
#if !QOR_RELEASE_OLDER
    MoveTemporaryPages(MovedPrivate, TRUE);
#endif
    PeiFoundationMain(MovedSecCoreData, NULL, MovedPrivate);
  } else {
#if !QOR_RELEASE_OLDER
    MoveTemporaryPages(Private, FALSE);
#endif
    MigratePeiServicesPointer();
    CONST UINT64 HoleSize = SecCoreData->TemporaryRamSize - SecCoreData->PeiTemporaryRamSize - SecCoreData->StackSize;
    CONST UINT64 BaseOfNewHeap = HoleSize != 0 ? ALIGN_VALUE(NewStackTop + HoleSize, 8) : NewStackTop;
    Private->HeapOffset = Distance((UINT64)(UINTN)SecCoreData->PeiTemporaryRamBase, BaseOfNewHeap,
                                   &Private->HeapOffsetPositive);
    DEBUG ((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", Private->HeapOffset, Private->StackOffset));
    CONST UINT64 HeapTemporaryRamSize = Private->HobList->EfiFreeMemoryBottom - Private->HobList->EfiMemoryBottom;
    ASSERT (BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop);
    if (BaseOfNewHeap + HeapTemporaryRamSize > Private->FreePhysicalMemoryTop) {
      Stop();
    }
    CopyMem((VOID *)(UINTN)BaseOfNewHeap, SecCoreData->PeiTemporaryRamBase, (UINTN)HeapTemporaryRamSize);
    CopyMem((VOID *)(UINTN)(NewStackTop - SecCoreData->StackSize), SecCoreData->StackBase,
            (UINTN)SecCoreData->StackSize);
    if (HoleSize != 0) {
      CopyHoles(SecCoreData, Private, NewStackTop);
    }
    SwitchStack(ResumePeiFoundation, (VOID *)SecCoreData, Private, (VOID *)(UINTN)NewStackTop);
  }
  // Control never comes back.
  ASSERT (FALSE);
  Stop();
}

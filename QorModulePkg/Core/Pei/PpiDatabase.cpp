// The PPI database: InstallPpi, ReInstallPpi, LocatePpi and NotifyPpi over 64 shared slots,
// callback notifications (run inside the service that triggers them) and dispatch notifications
// (run only by RunDispatchNotifications), SEC's list, and the rebase after the move to permanent
// memory.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Ppi/SecHobData.h>

#include "PeiMain.h"

namespace {

// GUIDs compared unaligned: a dependency expression holds the GUIDs it asks for at any offset.
BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) { return CompareGuid(A, B); }

CONST EFI_PEI_SERVICES **ServicesOf(PEI_PRIVATE_DATA *Private) { return &Private->Services; }

// One range of temporary RAM that moved, and by how much.
struct MOVED_RANGE {
  UINT64 Start;
  UINT64 Size;
  UINT64 Offset;
  // Offset is an unsigned distance, so the direction is kept here: TRUE adds it, FALSE subtracts
  // it.
  BOOLEAN Positive;
};

// Moves Pointer by the first range that holds it; TRUE when one did.
BOOLEAN RebasePointer(VOID **Pointer, CONST MOVED_RANGE *Ranges, UINTN Count) {
  UINT64 Value = (UINT64)(UINTN)*Pointer;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Subtracting Start before comparing with Size avoids forming Start + Size, which could wrap.
    // With Start 0x1000, Size 0x100 and a positive Offset of 0x5000, 0x1040 becomes 0x6040, while
    // 0x1100 is already outside and stays.
    if (Ranges[Index].Size != 0 && Value >= Ranges[Index].Start && Value - Ranges[Index].Start < Ranges[Index].Size) {
      Value = Ranges[Index].Positive ? Value + Ranges[Index].Offset : Value - Ranges[Index].Offset;
      *Pointer = (VOID *)(UINTN)Value;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// PeiServices has to be the address of the Services field inside the private record, as ServicesOf
// returns it. CR subtracts the field's offset from that address, so a copy of the table pointer
// kept elsewhere would lead to unrelated memory.
PEI_PRIVATE_DATA *PeiPrivateFromServices(CONST EFI_PEI_SERVICES **PeiServices) {
  return CR(PeiServices, PEI_PRIVATE_DATA, Services, PEI_CORE_SIGNATURE);
}

// PPIs fill the slot array from index 0 upward and notifications from the last index downward, so
// all three notification limits start at the top. The two PPI counts are not set here and must
// already be zero. On a later pass OldCoreData is not NULL and the database keeps its contents.
VOID SetUpPpiDatabase(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData) {
  if (OldCoreData == NULL) {
    Private->PpiData.NotifyNextFree = PEI_MAX_PPI - 1;
    Private->PpiData.DispatchNotifyLimit = PEI_MAX_PPI - 1;
    Private->PpiData.DispatchedNotifyLimit = PEI_MAX_PPI - 1;
  }
}

// Matches the PPIs in slots InstallFirst to InstallEnd - 1 with the notifications from NotifyFirst
// down to NotifyStop + 1. Going down follows registration order, because newer notifications sit
// lower. The bounds are passed by value, so a PPI that a notification function installs does not
// extend this run; the nested install call runs the callbacks for it.
VOID RunNotifications(PEI_PRIVATE_DATA *Private, INTN InstallFirst, INTN InstallEnd, INTN NotifyFirst, INTN NotifyStop) {
  EFI_PEI_PPI_DESCRIPTOR **Slots = Private->PpiData.PpiListPtrs;
  for (INTN Notify = NotifyFirst; Notify > NotifyStop; Notify--) {
    for (INTN Install = InstallFirst; Install < InstallEnd; Install++) {
      CONST auto *NotifyDescriptor = (CONST EFI_PEI_NOTIFY_DESCRIPTOR *)Slots[Notify];
      if (SameGuid(Slots[Install]->Guid, NotifyDescriptor->Guid)) {
        DEBUG ((DEBUG_INFO, "Notify: PPI Guid: %g, Peim notify entry point: %p\n", Slots[Install]->Guid,
                NotifyDescriptor->Notify));
        NotifyDescriptor->Notify((EFI_PEI_SERVICES **)ServicesOf(Private), (EFI_PEI_NOTIFY_DESCRIPTOR *)NotifyDescriptor,
                                 Slots[Install]->Ppi);
      }
    }
  }
}

// Records pointers to the caller's descriptors, not copies, so these must stay valid while
// installed. Callbacks run only after the whole list is recorded, which lets a callback locate a
// PPI that comes later in the same list.
EFI_STATUS InstallPpiWorker(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList, BOOLEAN Single) {
  if (PpiList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  PEI_PPI_DATABASE &Db = Private->PpiData;
  CONST INTN First = Db.PpiCount;
  for (CONST EFI_PEI_PPI_DESCRIPTOR *At = PpiList;; At++) {
    // The two ends have met: with PPIs in slots 0 to 9 and NotifyNextFree at 9, PpiCount is 10 and
    // no slot is free. Resetting PpiCount is enough to undo the call, since slots from PpiCount up
    // to NotifyNextFree count as free whatever they hold.
    if (Db.PpiCount == Db.NotifyNextFree + 1) {
      // Full: the whole call is undone, so that no PPI stays without its notifications.
      Db.PpiCount = First;
      return EFI_OUT_OF_RESOURCES;
    }
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      Db.PpiCount = First;
      DEBUG ((DEBUG_ERROR, "ERROR -> InstallPpi: %g %p\n", At->Guid, At->Ppi));
      return EFI_INVALID_PARAMETER;
    }
    DEBUG ((DEBUG_INFO, "Install PPI: %g\n", At->Guid));
    Db.PpiListPtrs[Db.PpiCount] = (EFI_PEI_PPI_DESCRIPTOR *)At;
    Db.PpiCount++;
    if (Single || (At->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  RunNotifications(Private, First, Db.PpiCount, Db.DispatchNotifyLimit, Db.NotifyNextFree);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiInstallPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  return InstallPpiWorker(PeiServices, PpiList, FALSE);
}

// Replaces one descriptor, found by its address and not by its GUID. Only callback notifications
// run here; DispatchedPpiCount is left alone, so RunDispatchNotifications does not revisit a slot
// it has already covered.
EFI_STATUS EFIAPI PeiReInstallPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  if (OldPpi == NULL || NewPpi == NULL || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  PEI_PPI_DATABASE &Db = Private->PpiData;
  INTN Index = 0;
  while (Index < Db.PpiCount && Db.PpiListPtrs[Index] != OldPpi) {
    Index++;
  }
  if (Index == Db.PpiCount) {
    return EFI_NOT_FOUND;
  }
  DEBUG ((DEBUG_INFO, "Reinstall PPI: %g\n", NewPpi->Guid));
  ASSERT (Index < (INTN)(_gPcd_FixedAtBuild_PcdEarlyloaderMaxPpiSupported));
  // The new descriptor takes over the old slot, so the other PPIs keep their places in the search
  // order of PeiLocatePpi.
  Db.PpiListPtrs[Index] = (EFI_PEI_PPI_DESCRIPTOR *)NewPpi;
  RunNotifications(Private, Index, Index + 1, Db.DispatchNotifyLimit, Db.NotifyNextFree);
  return EFI_SUCCESS;
}

// Instance counts matches from zero in slot order: with GUIDs A, B, A installed, instance 1 of A
// is slot 2. Either output may be NULL, and neither is written when the result is EFI_NOT_FOUND.
EFI_STATUS EFIAPI PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN Instance,
                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  PEI_PPI_DATABASE &Db = Private->PpiData;
  for (INTN Index = 0; Index < Db.PpiCount; Index++) {
    if (!SameGuid(Db.PpiListPtrs[Index]->Guid, Guid)) {
      continue;
    }
    if (Instance == 0) {
      if (PpiDescriptor != NULL) {
        *PpiDescriptor = Db.PpiListPtrs[Index];
      }
      if (Ppi != NULL) {
        *Ppi = Db.PpiListPtrs[Index]->Ppi;
      }
      return EFI_SUCCESS;
    }
    Instance--;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RegisterNotifyWorker(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList,
                                BOOLEAN Single) {
  if (NotifyList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  PEI_PPI_DATABASE &Db = Private->PpiData;
  EFI_PEI_PPI_DESCRIPTOR **Slots = Db.PpiListPtrs;
  CONST INTN First = Db.NotifyNextFree;
  INTN DispatchCount = 0;
  for (CONST EFI_PEI_NOTIFY_DESCRIPTOR *At = NotifyList;; At++) {
    if (Db.NotifyNextFree == Db.PpiCount - 1) {
      // Full: the whole call is undone, so that no dispatch notification is left among the
      // callback ones.
      Db.NotifyNextFree = First;
      return EFI_OUT_OF_RESOURCES;
    }
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      Db.NotifyNextFree = First;
      DEBUG ((DEBUG_ERROR, "ERROR -> InstallNotify: %g %p\n", At->Guid, At->Notify));
      return EFI_INVALID_PARAMETER;
    }
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0) {
      DispatchCount++;
    }
    Slots[Db.NotifyNextFree] = (EFI_PEI_PPI_DESCRIPTOR *)At;
    Db.NotifyNextFree--;
    DEBUG ((DEBUG_INFO, "Register PPI Notify: %g\n", At->Guid));
    if (Single || (At->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  // The new dispatch notifications move above the callback ones; each kind keeps its order.
  if (DispatchCount != 0) {
    // Suppose callback A is in slot 63 and a call adds callback C in 62 and dispatch D in 61. D is
    // lifted out, C and A shift down to 61 and 62, and D lands in 63, with DispatchNotifyLimit now
    // 62. Slots below Index are untouched, so the walk misses none of the new entries.
    for (INTN Index = First; Index > Db.NotifyNextFree; Index--) {
      EFI_PEI_PPI_DESCRIPTOR *Descriptor = Slots[Index];
      if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) == 0) {
        continue;
      }
      for (INTN Move = Index; Move < Db.DispatchNotifyLimit; Move++) {
        Slots[Move] = Slots[Move + 1];
      }
      Slots[Db.DispatchNotifyLimit] = Descriptor;
      Db.DispatchNotifyLimit--;
    }
  }
  // Callbacks also fire for PPIs installed before they were registered. The shift moved the first
  // new callback down by DispatchCount: in the example First is 62, so the run covers slot 61 (C)
  // and does not call A again.
  RunNotifications(Private, 0, Db.PpiCount, First - DispatchCount, Db.NotifyNextFree);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiNotifyPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  return RegisterNotifyWorker(PeiServices, NotifyList, FALSE);
}

// The Dispatched limits mark what earlier runs covered. With two PPIs and the notification in slot
// 63 done, a new PPI in slot 2 and a new notification in slot 62 are handled in two steps: slot 62
// sees PPIs 0 and 1, then PPI 2 is shown to slots 63 and 62. No pair repeats.
VOID RunDispatchNotifications(PEI_PRIVATE_DATA *Private) {
  PEI_PPI_DATABASE &Db = Private->PpiData;
  do {
    while (Db.DispatchedNotifyLimit != Db.DispatchNotifyLimit) {
      // The limit is read once before the run. A notification function may register more dispatch
      // notifications, and these must stay beyond the recorded limit so that the loop comes round
      // for them.
      INTN Limit = Db.DispatchNotifyLimit;
      RunNotifications(Private, 0, Db.DispatchedPpiCount, Db.DispatchedNotifyLimit, Limit);
      Db.DispatchedNotifyLimit = Limit;
    }
    while (Db.DispatchedPpiCount != Db.PpiCount) {
      INTN End = Db.PpiCount;
      RunNotifications(Private, Db.DispatchedPpiCount, End, PEI_MAX_PPI - 1, Db.DispatchNotifyLimit);
      Db.DispatchedPpiCount = End;
    }
  } while (Db.DispatchedNotifyLimit != Db.DispatchNotifyLimit);
}

VOID InstallSecPpiList(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
#if QOR_RELEASE_OLDER
  // One InstallPpi call: SEC's list may hold PPIs only.
  PeiInstallPpi(PeiServices, PpiList);
#else
  // Entries go in one at a time because the list may mix PPIs and notifications; Single makes the
  // workers ignore the terminate flag, which is tested here instead. A callback fires whether its
  // PPI comes before or after it in the list. PpiList must not be NULL, as Flags is read before
  // either worker tests the pointer.
  for (CONST EFI_PEI_PPI_DESCRIPTOR *At = PpiList;; At++) {
    EFI_STATUS Status;
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0) {
      Status = RegisterNotifyWorker(PeiServices, (CONST EFI_PEI_NOTIFY_DESCRIPTOR *)At, TRUE);
    } else {
      Status = InstallPpiWorker(PeiServices, At, TRUE);
    }
    ASSERT_EFI_ERROR (Status);
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  // Looked up only after the loop, since SEC can supply this PPI in the list just installed. If it
  // is absent or GetHobs fails, no SEC HOBs are added.
  EFI_SEC_HOB_DATA_PPI *SecHobData = NULL;
  if (!EFI_ERROR(PeiLocatePpi(PeiServices, &gEfiSecHobDataPpiGuid, 0, NULL, (VOID **)&SecHobData))) {
    EFI_HOB_GENERIC_HEADER *SecHobs = NULL;
    if (!EFI_ERROR(SecHobData->GetHobs(SecHobData, &SecHobs))) {
      EFI_STATUS Status = PeiInstallSecHobData(PeiServices, SecHobs);
      ASSERT_EFI_ERROR (Status);
    }
  }
#endif
}

VOID RebasePpiPointers(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private) {
  // Room for the handed-out pages, the heap, the stack and the three holes.
  MOVED_RANGE Ranges[6];
  UINTN Count = 0;
#if !QOR_RELEASE_OLDER
  // This range goes first because RebasePointer stops at the first match: a pointer into pages
  // handed out from temporary RAM must follow their own move, not the heap's.
  if (Private->MemoryPages.Size != 0) {
    Ranges[Count++] = {Private->MemoryPages.Base, Private->MemoryPages.Size, Private->MemoryPages.Offset,
                       Private->MemoryPages.OffsetPositive};
  }
#endif
  Ranges[Count++] = {(UINT64)(UINTN)SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize,
                     Private->HeapOffset, Private->HeapOffsetPositive};
  Ranges[Count++] = {(UINT64)(UINTN)SecCoreData->StackBase, SecCoreData->StackSize, Private->StackOffset,
                     Private->StackOffsetPositive};
  for (CONST PEI_HOLE_RECORD &Hole : Private->Holes) {
    if (Hole.Size != 0) {
      Ranges[Count++] = {Hole.Base, Hole.Size, Hole.Offset, Hole.OffsetPositive};
    }
  }
  // Each of the descriptor, its GUID and its interface (or function) moves once, by whichever
  // range holds it. Descriptors outside every range (in module images) are left as they are.
  PEI_PPI_DATABASE &Db = Private->PpiData;
  // Both ends of the array are walked and the free gap between them is skipped. Notifications pass
  // through the same code as PPIs, their function pointer being in the place of Ppi.
  for (INTN Index = 0; Index < PEI_MAX_PPI; Index++) {
    if (Index >= Db.PpiCount && Index <= Db.NotifyNextFree) {
      continue;
    }
    // The slot is rebased before the fields, so the writes below reach the descriptor's copy in
    // permanent memory.
    if (!RebasePointer((VOID **)&Db.PpiListPtrs[Index], Ranges, Count)) {
      continue;
    }
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = Db.PpiListPtrs[Index];
    RebasePointer((VOID **)&Descriptor->Guid, Ranges, Count);
    RebasePointer(&Descriptor->Ppi, Ranges, Count);
  }
}

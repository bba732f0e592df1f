// The in-memory list of environment variables and the store's write path, which keeps the UEFI
// variable and the list in step.
#include "ShellEnvStore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Zero until first used; every access goes through CacheHead(), which makes it an empty list.
LIST_LINK mEnvCache;

LIST_LINK *CacheHead() {
  if (mEnvCache.ForwardLink == NULL) {
    InitListHead(&mEnvCache);
  }
  return &mEnvCache;
}

// An index of the list by name, so that a lookup costs the same with a thousand variables as with
// ten: open addressing with linear probing, a power-of-two number of slots, at most half used.
// Each slot also holds the entry's place in the list (places grow from the head to the tail;
// new entries go to the tail), which orders the entries a line names. The index is made from the
// list when first needed and after the list was loaded afresh; a new or removed entry updates it.
struct NAME_SLOT {
  SHELL_ENV_ENTRY *Entry;  // NULL: a free slot
  UINTN Place;
  UINT32 Hash;
};

NAME_SLOT *mNameSlots;
UINTN mNameSlotCount;
UINTN mNameSlotsUsed;
UINTN mNextPlace;

UINT32 NameHash(CONST CHAR16 *Name, UINTN Length) {
  UINT32 Hash = 2166136261u;
  for (UINTN At = 0; At < Length; At++) {
    Hash = (Hash ^ Name[At]) * 16777619u;
  }
  return Hash;
}

BOOLEAN SameName(CONST CHAR16 *Key, CONST CHAR16 *Name, UINTN Length) {
  for (UINTN At = 0; At < Length; At++) {
    if (Key[At] != Name[At]) {
      return FALSE;
    }
  }
  return Key[Length] == 0;
}

VOID PlaceSlot(CONST NAME_SLOT &Slot) {
  UINTN At = Slot.Hash & (mNameSlotCount - 1);
  while (mNameSlots[At].Entry != NULL) {
    At = (At + 1) & (mNameSlotCount - 1);
  }
  mNameSlots[At] = Slot;
}

VOID DropIndex() {
  if (mNameSlots != NULL) {
    FreePoolBuffer(mNameSlots);
  }
  mNameSlots = NULL;
  mNameSlotCount = 0;
  mNameSlotsUsed = 0;
}

// Makes the index from the list (checked once as the walk starts, then followed link by link),
// with room for one more entry. FALSE when memory runs out (lookups then walk the list).
BOOLEAN MakeIndex() {
  LIST_LINK *Head = CacheHead();
  UINTN Count = 0;
  for (LIST_LINK *Node = GetFirstNode(Head); Node != Head; Node = Node->ForwardLink) {
    Count++;
  }
  UINTN SlotCount = 64;
  while (SlotCount < (Count + 1) * 2) {
    SlotCount *= 2;
  }
  DropIndex();
  mNameSlots = static_cast<NAME_SLOT *>(AllocateZeroedPool(SlotCount * sizeof(NAME_SLOT)));
  if (mNameSlots == NULL) {
    return FALSE;
  }
  mNameSlotCount = SlotCount;
  mNextPlace = 0;
  for (LIST_LINK *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
    SHELL_ENV_ENTRY *Entry = BASE_CR(Node, SHELL_ENV_ENTRY, Link);
    PlaceSlot({Entry, mNextPlace++, NameHash(Entry->Key, StrLen(Entry->Key))});
    mNameSlotsUsed++;
  }
  return TRUE;
}

// The slot of the entry named by Length characters at Name, or MAX_UINTN; the index is made first
// when there is none.
UINTN SlotOf(CONST CHAR16 *Name, UINTN Length) {
  if (mNameSlots == NULL && !MakeIndex()) {
    return MAX_UINTN;
  }
  UINT32 Hash = NameHash(Name, Length);
  for (UINTN At = Hash & (mNameSlotCount - 1); mNameSlots[At].Entry != NULL; At = (At + 1) & (mNameSlotCount - 1)) {
    if (mNameSlots[At].Hash == Hash && SameName(mNameSlots[At].Entry->Key, Name, Length)) {
      return At;
    }
  }
  return MAX_UINTN;
}

// Without an index (memory ran out): the list, checked once as the walk starts, then followed
// link by link.
SHELL_ENV_ENTRY *WalkFor(CONST CHAR16 *Name, UINTN Length, UINTN *Place) {
  LIST_LINK *Head = CacheHead();
  UINTN At = 0;
  for (LIST_LINK *Node = GetFirstNode(Head); Node != Head; Node = Node->ForwardLink, At++) {
    SHELL_ENV_ENTRY *Entry = BASE_CR(Node, SHELL_ENV_ENTRY, Link);
    if (SameName(Entry->Key, Name, Length)) {
      *Place = At;
      return Entry;
    }
  }
  return NULL;
}

SHELL_ENV_ENTRY *FindNamed(CONST CHAR16 *Name, UINTN Length, UINTN *Place) {
  UINTN At = SlotOf(Name, Length);
  if (At != MAX_UINTN) {
    *Place = mNameSlots[At].Place;
    return mNameSlots[At].Entry;
  }
  return mNameSlots == NULL ? WalkFor(Name, Length, Place) : NULL;
}

SHELL_ENV_ENTRY *FindEntry(CONST CHAR16 *Name) {
  UINTN Place = 0;
  return FindNamed(Name, StrLen(Name), &Place);
}

// A new entry at the list's tail joins the index (which grows, or is made again later, when full).
VOID IndexNewEntry(SHELL_ENV_ENTRY *Entry) {
  if (mNameSlots == NULL) {
    return;
  }
  if ((mNameSlotsUsed + 1) * 2 > mNameSlotCount) {
    DropIndex();  // made again, larger, at the next lookup
    return;
  }
  PlaceSlot({Entry, mNextPlace++, NameHash(Entry->Key, StrLen(Entry->Key))});
  mNameSlotsUsed++;
}

// An entry about to leave the list leaves the index; the run of slots after it moves back to
// where a search finds it.
VOID UnindexEntry(SHELL_ENV_ENTRY *Entry) {
  if (mNameSlots == NULL) {
    return;
  }
  UINTN At = SlotOf(Entry->Key, StrLen(Entry->Key));
  if (At == MAX_UINTN) {
    return;
  }
  mNameSlots[At].Entry = NULL;
  mNameSlotsUsed--;
  for (UINTN Next = (At + 1) & (mNameSlotCount - 1); mNameSlots[Next].Entry != NULL;
       Next = (Next + 1) & (mNameSlotCount - 1)) {
    NAME_SLOT Moved = mNameSlots[Next];
    mNameSlots[Next].Entry = NULL;
    PlaceSlot(Moved);
  }
}

CHAR16 *TerminatedCopy(CONST VOID *Data, UINTN Size) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedPool(ALIGN_VALUE(Size, sizeof(CHAR16)) + sizeof(CHAR16)));
  if (Copy != NULL && Size != 0) {
    CopyMem(Copy, Data, Size);
  }
  return Copy;
}

UINT32 AttributesFor(BOOLEAN Volatile) {
  return Volatile ? SHELL_ENV_VOLATILE_ATTRIBUTES : SHELL_ENV_NON_VOLATILE_ATTRIBUTES;
}

}  // namespace

EFI_STATUS EFIAPI ShellEnvCacheGet(CONST CHAR16 *Name, CHAR16 **Value, UINTN *Size, UINT32 *Attributes) {
  if (Name == NULL || Value == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_ENTRY *Entry = FindEntry(Name);
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN ValueSize = StrSize(Entry->Value);
  *Value = static_cast<CHAR16 *>(AllocateCopyPool(ValueSize, Entry->Value));
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = ValueSize;
  if (Attributes != NULL) {
    *Attributes = Entry->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellEnvCacheSet(CONST CHAR16 *Name, CONST CHAR16 *Value, UINTN Size, UINT32 Attributes) {
  if (Name == NULL || (Value == NULL && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Copy = TerminatedCopy(Value, Size);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_ENV_ENTRY *Entry = FindEntry(Name);
  if (Entry != NULL) {
    FreePoolBuffer(Entry->Value);
    Entry->Value = Copy;
    Entry->Attributes = Attributes;
    return EFI_SUCCESS;
  }
  Entry = static_cast<SHELL_ENV_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_ENV_ENTRY)));
  CHAR16 *Key = TerminatedCopy(Name, StrLen(Name) * sizeof(CHAR16));
  if (Entry == NULL || Key == NULL) {
    if (Entry != NULL) FreePoolBuffer(Entry);
    if (Key != NULL) FreePoolBuffer(Key);
    FreePoolBuffer(Copy);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Key = Key;
  Entry->Value = Copy;
  Entry->Attributes = Attributes;
  InsertAtListTail(CacheHead(), &Entry->Link);
  IndexNewEntry(Entry);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellEnvCacheRemove(CONST CHAR16 *Name) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_ENTRY *Entry = FindEntry(Name);
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  UnindexEntry(Entry);
  RemoveListEntry(&Entry->Link);
  FreePoolBuffer(Entry->Key);
  FreePoolBuffer(Entry->Value);
  FreePoolBuffer(Entry);
  return EFI_SUCCESS;
}

CONST LIST_LINK *EFIAPI ShellEnvCacheList(VOID) { return CacheHead(); }

CONST SHELL_ENV_ENTRY *EFIAPI ShellEnvCacheFind(CONST CHAR16 *Name, UINTN Length, UINTN *Place) {
  if (Name == NULL || Place == NULL) {
    return NULL;
  }
  return FindNamed(Name, Length, Place);
}

VOID EFIAPI ShellEnvCacheFree(VOID) {
  DropIndex();
  ShellEnvFreeList(CacheHead());
}

// Loads the variables afresh; whatever the list held before is freed first, so a rebuild
// cannot leak the old nodes.
EFI_STATUS EFIAPI ShellEnvCacheInit(VOID) {
  ShellEnvCacheFree();
  return ShellEnvLoadAll(CacheHead());
}

EFI_STATUS EFIAPI ShellEnvSetInternal(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *NameArg = const_cast<CHAR16 *>(Name);
  if (Value == NULL || Value[0] == u'\0') {
    EFI_STATUS Status = gRT->SetVariable(NameArg, &gShellEnvVarGuid, 0, 0, NULL);
    if (!EFI_ERROR(Status)) {
      ShellEnvCacheRemove(Name);
    }
    return Status;
  }

  // The old value is kept so that a write that fails can put it back.
  CHAR16 *OldValue = NULL;
  UINTN OldSize = 0;
  UINT32 OldAttributes = 0;
  if (EFI_ERROR(ShellEnvReadVariable(Name, &OldValue, &OldSize, &OldAttributes))) {
    OldValue = NULL;
  }

  // A variable keeps its attributes for life, so one whose attributes change is deleted first.
  // When they stay, the value is written over in one write: a machine stopped at any moment then
  // holds the old value or the new one, never neither.
  UINT32 Attributes = AttributesFor(Volatile);
  UINTN DataSize = StrLen(Value) * sizeof(CHAR16);
  BOOLEAN Deleted = FALSE;
  if (OldValue != NULL && OldAttributes != Attributes) {
    gRT->SetVariable(NameArg, &gShellEnvVarGuid, 0, 0, NULL);
    Deleted = TRUE;
  }
  EFI_STATUS Status = ShellEnvCacheSet(Name, Value, DataSize + sizeof(CHAR16), Attributes);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(NameArg, &gShellEnvVarGuid, Attributes, DataSize, const_cast<CHAR16 *>(Value));
  }
  if (EFI_ERROR(Status)) {
    if (OldValue != NULL) {
      if (Deleted) {
        gRT->SetVariable(NameArg, &gShellEnvVarGuid, OldAttributes, OldSize, OldValue);
      }
      ShellEnvCacheSet(Name, OldValue, OldSize, OldAttributes);
    } else {
      ShellEnvCacheRemove(Name);
    }
  }
  if (OldValue != NULL) {
    FreePoolBuffer(OldValue);
  }
  return Status;
}

// The paths with which file handles were opened, and the buffer lists.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// An index of the list's entries by handle, so that finding, adding and forgetting a handle cost
// the same with ten thousand open files as with ten (ls and cp -r keep every file of a folder
// open): open addressing with linear probing, a power-of-two number of slots, at most half of
// them used. It holds the newest entry of each handle, which the list (newest first) would find
// first; mShadowed counts the entries that a newer one of the same handle hides.
SHELL_BUFFER_ENTRY **mHandleSlots;
UINTN mHandleSlotCount;
UINTN mHandleSlotsUsed;
UINTN mShadowed;

// The recorded paths, each text kept once however many handles were opened with it (they are the
// map names of a handle's volume: a listing of ten thousand files shares one), with the number of
// records that use it.
struct SHARED_PATH {
  SHARED_PATH *Next;
  UINTN References;
  CHAR16 Text[1];
};
SHARED_PATH *mSharedPaths;

SHARED_PATH *SharedPathOf(CONST CHAR16 *Text) {
  return (SHARED_PATH *)((UINT8 *)Text - OFFSET_OF(SHARED_PATH, Text));
}

// The shared copy of Path with one more reference; NULL when memory runs out.
CONST CHAR16 *TakeSharedPath(CONST CHAR16 *Path) {
  for (SHARED_PATH *Shared = mSharedPaths; Shared != NULL; Shared = Shared->Next) {
    if (StrCompare(Shared->Text, Path) == 0) {
      Shared->References++;
      return Shared->Text;
    }
  }
  UINTN Size = StrSize(Path);
  SHARED_PATH *Shared = (SHARED_PATH *)AllocatePoolBuffer(OFFSET_OF(SHARED_PATH, Text) + Size);
  if (Shared == NULL) {
    return NULL;
  }
  CopyMem(Shared->Text, Path, Size);
  Shared->References = 1;
  Shared->Next = mSharedPaths;
  mSharedPaths = Shared;
  return Shared->Text;
}

VOID ReleaseSharedPath(CONST CHAR16 *Text) {
  SHARED_PATH *Shared = SharedPathOf(Text);
  if (--Shared->References != 0) {
    return;
  }
  for (SHARED_PATH **Link = &mSharedPaths; *Link != NULL; Link = &(*Link)->Next) {
    if (*Link == Shared) {
      *Link = Shared->Next;
      break;
    }
  }
  FreePoolBuffer(Shared);
}

SHELL_FILE_HANDLE HandleOf(CONST SHELL_BUFFER_ENTRY *Entry) { return ((SHELL_HANDLE_PATH *)Entry->Buffer)->FileHandle; }

UINTN HomeSlot(SHELL_FILE_HANDLE Handle) {
  return (UINTN)((((UINT64)(UINTN)Handle >> 3) * 0x9E3779B97F4A7C15ULL) >> 32) & (mHandleSlotCount - 1);
}

VOID PlaceEntry(SHELL_BUFFER_ENTRY *Entry) {
  UINTN At = HomeSlot(HandleOf(Entry));
  while (mHandleSlots[At] != NULL) {
    At = (At + 1) & (mHandleSlotCount - 1);
  }
  mHandleSlots[At] = Entry;
}

// The slot of Handle's entry, or MAX_UINTN.
UINTN SlotOf(SHELL_FILE_HANDLE Handle) {
  if (mHandleSlotCount == 0) {
    return MAX_UINTN;
  }
  for (UINTN At = HomeSlot(Handle); mHandleSlots[At] != NULL; At = (At + 1) & (mHandleSlotCount - 1)) {
    if (HandleOf(mHandleSlots[At]) == Handle) {
      return At;
    }
  }
  return MAX_UINTN;
}

// Empties a slot and moves the entries of the run after it back where a search finds them.
VOID EmptySlot(UINTN At) {
  mHandleSlots[At] = NULL;
  mHandleSlotsUsed--;
  for (UINTN Next = (At + 1) & (mHandleSlotCount - 1); mHandleSlots[Next] != NULL;
       Next = (Next + 1) & (mHandleSlotCount - 1)) {
    SHELL_BUFFER_ENTRY *Moved = mHandleSlots[Next];
    mHandleSlots[Next] = NULL;
    PlaceEntry(Moved);
  }
}

// Makes room for one more entry. FALSE when memory runs out.
BOOLEAN RoomForOneMore() {
  if ((mHandleSlotsUsed + 1) * 2 <= mHandleSlotCount) {
    return TRUE;
  }
  UINTN OldCount = mHandleSlotCount;
  SHELL_BUFFER_ENTRY **Old = mHandleSlots;
  UINTN NewCount = OldCount == 0 ? 64 : OldCount * 2;
  SHELL_BUFFER_ENTRY **Slots = (SHELL_BUFFER_ENTRY **)AllocateZeroedPool(NewCount * sizeof(SHELL_BUFFER_ENTRY *));
  if (Slots == NULL) {
    return FALSE;
  }
  mHandleSlots = Slots;
  mHandleSlotCount = NewCount;
  for (UINTN At = 0; At < OldCount; At++) {
    if (Old[At] != NULL) {
      PlaceEntry(Old[At]);
    }
  }
  if (Old != NULL) {
    FreePoolBuffer(Old);
  }
  return TRUE;
}

// The list's entries are linked and unlinked here without a check of the whole list (which a
// checked insert or removal would make at every open and close); the list is checked whole as
// the walks over it start.
VOID LinkAtHead(LIST_LINK *Head, LIST_LINK *Entry) {
  Entry->ForwardLink = Head->ForwardLink;
  Entry->BackLink = Head;
  Head->ForwardLink->BackLink = Entry;
  Head->ForwardLink = Entry;
}

VOID Unlink(LIST_LINK *Entry) {
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
}

}  // namespace

VOID CommandLibStartHandleIndex(VOID) {
  mHandleSlots = NULL;
  mHandleSlotCount = 0;
  mHandleSlotsUsed = 0;
  mShadowed = 0;
}

static SHELL_BUFFER_ENTRY *FindHandle(SHELL_FILE_HANDLE Handle) {
  UINTN At = SlotOf(Handle);
  return At != MAX_UINTN ? mHandleSlots[At] : NULL;
}

SHELL_FILE_HANDLE EFIAPI ShellFileProtocolToHandle(EFI_FILE_PROTOCOL *File, CONST CHAR16 *Path) {
  if (Path == NULL) {
    return NULL;
  }
  // The entry and its record are one buffer, and the path's text is shared: a listing keeps one
  // of them for every file it holds open.
  SHELL_BUFFER_ENTRY *Entry = (SHELL_BUFFER_ENTRY *)AllocateZeroedPool(sizeof(SHELL_BUFFER_ENTRY) + sizeof(SHELL_HANDLE_PATH));
  CONST CHAR16 *Copy = Entry != NULL ? TakeSharedPath(Path) : NULL;
  if (Entry == NULL || Copy == NULL || !RoomForOneMore()) {
    if (Copy != NULL) {
      ReleaseSharedPath(Copy);
    }
    if (Entry != NULL) {
      FreePoolBuffer(Entry);
    }
    return NULL;
  }
  SHELL_HANDLE_PATH *Record = (SHELL_HANDLE_PATH *)(Entry + 1);
  Record->FileHandle = (SHELL_FILE_HANDLE)File;
  Record->Path = (CHAR16 *)Copy;
  Entry->Signature = SHELL_BUFFER_ENTRY_SIGNATURE;
  Entry->Buffer = Record;
  LinkAtHead(&mFileHandleList, &Entry->Link);
  UINTN At = SlotOf(Record->FileHandle);
  if (At != MAX_UINTN) {
    mHandleSlots[At] = Entry;  // the newest entry of the handle hides the older one
    mShadowed++;
  } else {
    PlaceEntry(Entry);
    mHandleSlotsUsed++;
  }
  return (SHELL_FILE_HANDLE)File;
}

EFI_FILE_PROTOCOL *EFIAPI ShellHandleToFileProtocol(SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *)Handle; }

CONST CHAR16 *EFIAPI ShellHandleGetPath(SHELL_FILE_HANDLE Handle) {
  SHELL_BUFFER_ENTRY *Entry = FindHandle(Handle);
  return (Entry != NULL) ? ((SHELL_HANDLE_PATH *)Entry->Buffer)->Path : NULL;
}

BOOLEAN EFIAPI ShellHandleForget(SHELL_FILE_HANDLE Handle) {
  UINTN At = SlotOf(Handle);
  if (At == MAX_UINTN) {
    return FALSE;
  }
  SHELL_BUFFER_ENTRY *Entry = mHandleSlots[At];
  Unlink(&Entry->Link);
  EmptySlot(At);
  if (mHandleSlotsUsed == 0 && mShadowed == 0) {
    // The last open file is gone: so is the index (a library test's pool guard sees no leak).
    FreePoolBuffer(mHandleSlots);
    CommandLibStartHandleIndex();
  }
  if (mShadowed != 0) {
    // An older entry of the same handle (rare: a handle registered twice) is found again.
    for (LIST_LINK *Link = GetFirstNode(&mFileHandleList); Link != &mFileHandleList; Link = Link->ForwardLink) {
      SHELL_BUFFER_ENTRY *Older = SHELL_BUFFER_ENTRY_FROM_LINK(Link);
      if (HandleOf(Older) == Handle) {
        PlaceEntry(Older);
        mHandleSlotsUsed++;
        mShadowed--;
        break;
      }
    }
  }
  ReleaseSharedPath(((SHELL_HANDLE_PATH *)Entry->Buffer)->Path);
  FreePoolBuffer(Entry);  // with its record
  return TRUE;
}

BOOLEAN EFIAPI ShellHandleAtEnd(SHELL_FILE_HANDLE Handle) {
  if (gShellProtocol == NULL || Handle == NULL) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR(gShellProtocol->GetFilePosition(Handle, &Position))) {
    return FALSE;
  }
  EFI_FILE_INFO *Info = gShellProtocol->GetFileInfo(Handle);
  if (Info == NULL) {
    return FALSE;
  }
  gShellProtocol->SetFilePosition(Handle, Position);
  BOOLEAN AtEnd = (Position == Info->FileSize);
  FreePoolBuffer(Info);
  return AtEnd;
}

VOID EFIAPI ShellBufferListFree(LIST_LINK *List) {
  if (List == NULL || List->ForwardLink == NULL) {
    return;
  }
  // One walk: the list is checked once as it starts, every entry is freed, and the head is left
  // empty (unlinking entry by entry would check the whole list again at each one).
  LIST_LINK *Link = GetFirstNode(List);
  while (Link != List) {
    LIST_LINK *Next = Link->ForwardLink;
    SHELL_BUFFER_ENTRY *Entry = SHELL_BUFFER_ENTRY_FROM_LINK(Link);
    if (Entry->Buffer != NULL) {
      FreePoolBuffer(Entry->Buffer);
    }
    FreePoolBuffer(Entry);
    Link = Next;
  }
  InitListHead(List);
}

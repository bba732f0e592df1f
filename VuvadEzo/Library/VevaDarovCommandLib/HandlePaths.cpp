// The paths with which file handles were opened, and the buffer lists.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

static SHELL_BUFFER_ENTRY *FindHandle(SHELL_FILE_HANDLE Handle) {
  if (mFileHandleList.ForwardLink == NULL) {
    return NULL;
  }
  // Checked once as the walk starts, then followed link by link: every open handle is in the
  // list, and a check at each step would make one lookup cost the square of their number.
  for (LIST_LINK *Link = GetFirstNode(&mFileHandleList); Link != &mFileHandleList; Link = Link->ForwardLink) {
    SHELL_BUFFER_ENTRY *Entry = SHELL_BUFFER_ENTRY_FROM_LINK(Link);
    if (((SHELL_HANDLE_PATH *)Entry->Buffer)->FileHandle == Handle) {
      return Entry;
    }
  }
  return NULL;
}

SHELL_FILE_HANDLE EFIAPI ShellFileProtocolToHandle(EFI_FILE_PROTOCOL *File, CONST CHAR16 *Path) {
  if (Path == NULL) {
    return NULL;
  }
  SHELL_BUFFER_ENTRY *Entry = (SHELL_BUFFER_ENTRY *)AllocateZeroedPool(sizeof(SHELL_BUFFER_ENTRY));
  SHELL_HANDLE_PATH *Record = (SHELL_HANDLE_PATH *)AllocateZeroedPool(sizeof(SHELL_HANDLE_PATH));
  CHAR16 *Copy = (CHAR16 *)AllocateCopyPool(StrSize(Path), Path);
  if (Entry == NULL || Record == NULL || Copy == NULL) {
    if (Entry != NULL) {
      FreePoolBuffer(Entry);
    }
    if (Record != NULL) {
      FreePoolBuffer(Record);
    }
    if (Copy != NULL) {
      FreePoolBuffer(Copy);
    }
    return NULL;
  }
  Record->FileHandle = (SHELL_FILE_HANDLE)File;
  Record->Path = Copy;
  Entry->Signature = SHELL_BUFFER_ENTRY_SIGNATURE;
  Entry->Buffer = Record;
  InsertAtListHead(&mFileHandleList, &Entry->Link);
  return (SHELL_FILE_HANDLE)File;
}

EFI_FILE_PROTOCOL *EFIAPI ShellHandleToFileProtocol(SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *)Handle; }

CONST CHAR16 *EFIAPI ShellHandleGetPath(SHELL_FILE_HANDLE Handle) {
  SHELL_BUFFER_ENTRY *Entry = FindHandle(Handle);
  return (Entry != NULL) ? ((SHELL_HANDLE_PATH *)Entry->Buffer)->Path : NULL;
}

BOOLEAN EFIAPI ShellHandleForget(SHELL_FILE_HANDLE Handle) {
  SHELL_BUFFER_ENTRY *Entry = FindHandle(Handle);
  if (Entry == NULL) {
    return FALSE;
  }
  RemoveListEntry(&Entry->Link);
  SHELL_HANDLE_PATH *Record = (SHELL_HANDLE_PATH *)Entry->Buffer;
  if (Record->Path != NULL) {
    FreePoolBuffer(Record->Path);
  }
  FreePoolBuffer(Record);
  FreePoolBuffer(Entry);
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

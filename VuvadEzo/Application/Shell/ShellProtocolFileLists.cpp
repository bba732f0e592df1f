// File lists: a directory's entries, wildcard searches from a volume's root, lists opened by
// pattern, and freeing and de-duplicating them. A list is headed by an allocated
// EFI_SHELL_FILE_INFO of which only the link is used.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/SortLib.h>

using namespace shellprotocol;

namespace {

EFI_SHELL_FILE_INFO *NodeFromLink(LIST_LINK *Link) { return BASE_CR(Link, EFI_SHELL_FILE_INFO, Link); }

EFI_SHELL_FILE_INFO *NewHead() {
  auto *Head = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Head != NULL) {
    InitListHead(&Head->Link);
  }
  return Head;
}

// A new node with copies of the names and of the information record (its own Size).
EFI_SHELL_FILE_INFO *NewNode(EFI_STATUS Status, CONST CHAR16 *FullName, CONST CHAR16 *FileName,
                             SHELL_FILE_HANDLE Handle, CONST EFI_FILE_INFO *Info) {
  auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Node == NULL) {
    return NULL;
  }
  Node->Status = Status;
  Node->Handle = Handle;
  Node->FullName = CopyText(FullName);
  Node->FileName = CopyText(FileName);
  if (Info != NULL) {
    Node->Info = static_cast<EFI_FILE_INFO *>(AllocateCopyPool(static_cast<UINTN>(Info->Size), Info));
  }
  if ((FullName != NULL && Node->FullName == NULL) || (FileName != NULL && Node->FileName == NULL) ||
      (Info != NULL && Node->Info == NULL)) {
    FreeIfSet(const_cast<CHAR16 *>(Node->FullName));
    FreeIfSet(const_cast<CHAR16 *>(Node->FileName));
    FreeIfSet(Node->Info);
    FreePoolBuffer(Node);
    return NULL;
  }
  return Node;
}

VOID FreeNode(EFI_SHELL_FILE_INFO *Node) {
  if (Node->Handle != NULL) {
    EfiShellCloseFile(Node->Handle);
  }
  FreeIfSet(Node->Info);
  FreeIfSet(const_cast<CHAR16 *>(Node->FileName));
  FreeIfSet(const_cast<CHAR16 *>(Node->FullName));
  FreePoolBuffer(Node);
}

// Links Entry at the tail of the list headed by Head, and unlinks it again. The lists of this file
// are checked whole as each walk over them starts (GetFirstNode); a checked insert or removal
// walks the whole list, so one at every node would make a listing of n files cost n * n steps.
VOID LinkAtTail(LIST_LINK *Head, LIST_LINK *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

VOID Unlink(LIST_LINK *Entry) {
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
}

// Appends Node to *List, creating the head on the first one. FALSE when memory runs out (the
// node is then freed).
BOOLEAN Append(EFI_SHELL_FILE_INFO **List, EFI_SHELL_FILE_INFO *Node) {
  if (Node == NULL) {
    return FALSE;
  }
  if (*List == NULL) {
    *List = NewHead();
    if (*List == NULL) {
      FreeNode(Node);
      return FALSE;
    }
  }
  LinkAtTail(&(*List)->Link, &Node->Link);
  return TRUE;
}

BOOLEAN IsDotEntry(CONST CHAR16 *Name) { return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0; }

// The wildcard search below one open directory: Pattern's first element is matched against the
// entries; with more pattern after it the matching directories are searched in turn.
EFI_STATUS SearchHandle(CONST CHAR16 *Pattern, SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO **List,
                        CONST EFI_SHELL_FILE_INFO *Parent, CONST CHAR16 *MapName) {
  if (*Pattern == u'\\') {
    Pattern++;
  }
  CONST CHAR16 *Separator = StrStr(Pattern, u"\\");
  CHAR16 *Element = CopyText(Pattern, Separator != NULL ? static_cast<UINTN>(Separator - Pattern) : (UINTN)-1);
  if (Element == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CONST CHAR16 *Rest = Separator != NULL ? Separator + 1 : NULL;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Element[0] != u'\0' || Rest != NULL) {
    EFI_SHELL_FILE_INFO *Entries = NULL;
    Status = EfiShellFindFilesInDir(Directory, &Entries);
    // The entries are checked once, as the walk starts; the walk then follows the links itself.
    // A matching entry of the last element moves to List as it is: no copy of it is made, so a
    // listing never holds the directory's entries twice.
    for (LIST_LINK *Link = Entries != NULL ? GetFirstNode(&Entries->Link) : NULL;
         !EFI_ERROR(Status) && Link != NULL && Link != &Entries->Link;) {
      EFI_SHELL_FILE_INFO *Entry = NodeFromLink(Link);
      Link = Link->ForwardLink;
      if (!NameMatches(Entry->FileName, Element)) {
        continue;
      }
      if (StrStr(Entry->FullName, u":") == NULL) {
        CHAR16 *Full = JoinText(MapName, Entry->FullName);
        if (Full == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        FreePoolBuffer(const_cast<CHAR16 *>(Entry->FullName));
        Entry->FullName = Full;
      }
      if (Rest != NULL && !IsDotEntry(Entry->FileName)) {
        SHELL_FILE_HANDLE Sub = NULL;
        Entry->Status = EfiShellOpenFileByName(Entry->FullName, &Sub, EFI_FILE_MODE_READ);
        if (!EFI_ERROR(Entry->Status)) {
          EFI_STATUS Inner = SearchHandle(Rest, Sub, List, Entry, MapName);
          if (Inner == EFI_OUT_OF_RESOURCES) {
            Status = Inner;
          }
          EfiShellCloseFile(Sub);
        }
      } else if (Rest == NULL) {
        Unlink(&Entry->Link);
        if (!Append(List, Entry)) {
          Status = EFI_OUT_OF_RESOURCES;
        }
      }
    }
    if (Entries != NULL) {
      EfiShellFreeFileList(&Entries);
    }
  } else if (Parent != NULL) {
    if (!Append(List, NewNode(Parent->Status, Parent->FullName, Parent->FileName, NULL, Parent->Info))) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  } else {
    // The root itself.
    EFI_FILE_INFO *Info = FileHandleGetInfo(static_cast<EFI_FILE_HANDLE>(Directory));
    CHAR16 *Full = JoinText(MapName, u"\\");
    if (Full == NULL || !Append(List, NewNode(EFI_SUCCESS, Full, u"\\", NULL, Info))) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    FreeIfSet(Full);
    FreeIfSet(Info);
  }
  FreePoolBuffer(Element);
  if (!EFI_ERROR(Status) && (*List == NULL || IsListEmpty(&(*List)->Link))) {
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList) {
  if (FileDirHandle == NULL || FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = NULL;
  auto *Directory = static_cast<EFI_FILE_HANDLE>(FileDirHandle);
  CHAR16 *OwnPath = NULL;
  EFI_STATUS Status = FileHandleGetFileName(Directory, &OwnPath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Base = OwnPath;
  CONST CHAR16 *Recorded = ShellHandleGetPath(FileDirHandle);
  if (Recorded != NULL) {
    CONST CHAR16 *Semicolon = StrStr(Recorded, u";");
    CHAR16 *MapName = CopyText(Recorded, Semicolon != NULL ? static_cast<UINTN>(Semicolon - Recorded) : (UINTN)-1);
    Base = MapName != NULL ? JoinText(MapName, OwnPath) : NULL;
    FreeIfSet(MapName);
    FreePoolBuffer(OwnPath);
    if (Base == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_FILE_INFO *Info = NULL;
  BOOLEAN NoFile = FALSE;
  Status = FileHandleFindFirstFile(Directory, &Info);
  if (Status == EFI_NOT_FOUND) {
    FreePoolBuffer(Base);
    return EFI_SUCCESS;
  }
  while (!EFI_ERROR(Status) && !NoFile) {
    CHAR16 *Full = JoinText(Base, Info->FileName);
    if (Full == NULL || !Append(FileList, NewNode(EFI_SUCCESS, PathCleanUpDots(Full), Info->FileName, NULL, Info))) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    FreeIfSet(Full);
    if (!EFI_ERROR(Status)) {
      Status = FileHandleFindNextFile(Directory, &Info, &NoFile);
    }
  }
  if (!NoFile) {
    FreeIfSet(Info);
  }
  FreePoolBuffer(Base);
  if (EFI_ERROR(Status) && *FileList != NULL) {
    EfiShellFreeFileList(FileList);
  }
  return Status;
}

EFI_STATUS EFIAPI EfiShellFindFiles(CONST CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList) {
  if (FilePattern == NULL || FileList == NULL || StrStr(FilePattern, u":") == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = NULL;
  CHAR16 *Pattern = CopyText(FilePattern);
  if (Pattern == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathCleanUpDots(Pattern);
  CHAR16 *Colon = StrStr(Pattern, u":");
  CHAR16 *MapName = CopyText(Pattern, static_cast<UINTN>(Colon - Pattern) + 1);
  EFI_STATUS Status = MapName == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath = MapName != NULL ? EfiShellGetDevicePathFromMap(MapName) : NULL;
  if (!EFI_ERROR(Status) && DevicePath == NULL) {
    Status = EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Root = NULL;
  if (!EFI_ERROR(Status)) {
    Status = EfiShellOpenRoot(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), &Root);
  }
  if (!EFI_ERROR(Status)) {
    Status = SearchHandle(Colon + 1, Root, FileList, NULL, MapName);
    EfiShellCloseFile(Root);
  }
  if (EFI_ERROR(Status) && *FileList != NULL) {
    EfiShellFreeFileList(FileList);
  }
  FreeIfSet(MapName);
  FreePoolBuffer(Pattern);
  return Status;
}

EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  if (Path == NULL || FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The clean-up works from the volume down (a relative a\..\b would become a\b), so a path
  // without a drive is only given '\' separators here and is cleaned by FindFiles once it has
  // been joined to the current directory.
  if (StrStr(Path, u":") != NULL) {
    PathCleanUpDots(Path);
  } else {
    for (CHAR16 *Walker = Path; *Walker != u'\0'; Walker++) {
      *Walker = *Walker == u'/' ? u'\\' : *Walker;
    }
  }
  CONST CHAR16 *Relative = Path;
  if (Relative[0] == u'.' && Relative[1] == u'\\') {
    Relative += 2;
  }
  CHAR16 *Full = NULL;
  if (StrStr(Relative, u":") != NULL) {
    Full = CopyText(Relative);
  } else {
    CHAR16 *Cwd = CurrentDirectoryCopy();
    if (Cwd == NULL) {
      return EFI_NOT_FOUND;
    }
    if (Relative[0] == u'\\') {
      CONST CHAR16 *CwdColon = StrStr(Cwd, u":");
      CHAR16 *MapName = CopyText(Cwd, CwdColon != NULL ? static_cast<UINTN>(CwdColon - Cwd) + 1 : (UINTN)-1);
      Full = MapName != NULL ? JoinText(MapName, Relative) : NULL;
      FreeIfSet(MapName);
    } else {
      CHAR16 *WithSeparator = JoinText(Cwd, u"\\");
      Full = WithSeparator != NULL ? JoinText(WithSeparator, Relative) : NULL;
      FreeIfSet(WithSeparator);
    }
    FreePoolBuffer(Cwd);
  }
  if (Full == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SHELL_FILE_INFO *Found = NULL;
  EFI_STATUS Status = EfiShellFindFiles(Full, &Found);
  FreePoolBuffer(Full);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Opened = 0;
  LIST_LINK *Link = GetFirstNode(&Found->Link);  // both lists checked once for the walk
  (VOID)GetFirstNode(&(*FileList)->Link);
  while (Link != &Found->Link) {
    EFI_SHELL_FILE_INFO *Node = NodeFromLink(Link);
    Link = Link->ForwardLink;
    Unlink(&Node->Link);
    if (!EFI_ERROR(Node->Status) && Node->Handle == NULL) {
      Node->Status = EfiShellOpenFileByName(Node->FullName, &Node->Handle, OpenMode);
      if (!EFI_ERROR(Node->Status)) {
        Opened++;
      }
    }
    LinkAtTail(&(*FileList)->Link, &Node->Link);
  }
  FreePoolBuffer(Found);
  return Opened != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // One walk, the list checked as it starts: every node goes with its head, so none is unlinked.
  LIST_LINK *Head = &(*FileList)->Link;
  LIST_LINK *Link = GetFirstNode(Head);
  while (Link != Head) {
    EFI_SHELL_FILE_INFO *Node = NodeFromLink(Link);
    Link = Link->ForwardLink;
    FreeNode(Node);
  }
  FreePoolBuffer(*FileList);
  *FileList = NULL;
  return EFI_SUCCESS;
}

namespace {

// A node of a list being de-duplicated, with its place in the list.
struct DUP_CANDIDATE {
  EFI_SHELL_FILE_INFO *Node;
  UINTN Place;
};

// By name without case, then by place: the first of each set of equal names comes first.
INTN EFIAPI CompareCandidates(CONST VOID *Left, CONST VOID *Right) {
  CONST DUP_CANDIDATE *First = static_cast<CONST DUP_CANDIDATE *>(Left);
  CONST DUP_CANDIDATE *Second = static_cast<CONST DUP_CANDIDATE *>(Right);
  INTN Order = NamesOrder(First->Node->FullName, Second->Node->FullName);
  if (Order != 0) {
    return Order;
  }
  return First->Place < Second->Place ? -1 : (First->Place > Second->Place ? 1 : 0);
}

}  // namespace

// Keeps the first node of each full name (compared without case) and frees the later ones, in
// one pass over a sorted view of the list rather than comparing every pair. The list is checked
// once, when the walk starts; the walks then follow the links themselves, and the nodes that go
// are unlinked in the last walk (a checked removal would walk the whole list for each).
EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Head); Link != Head; Link = Link->ForwardLink) {
    Count++;
  }
  if (Count < 2) {
    return EFI_SUCCESS;
  }
  auto *Candidates = static_cast<DUP_CANDIDATE *>(AllocatePoolBuffer(Count * sizeof(DUP_CANDIDATE)));
  auto *Drop = static_cast<BOOLEAN *>(AllocateZeroedPool(Count * sizeof(BOOLEAN)));
  if (Candidates == NULL || Drop == NULL) {
    FreeIfSet(Candidates);
    FreeIfSet(Drop);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Place = 0;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink, Place++) {
    Candidates[Place] = {NodeFromLink(Link), Place};
  }
  QuickSortBuffer(Candidates, Count, sizeof(DUP_CANDIDATE), CompareCandidates);
  UINTN Kept = 0;
  for (UINTN Index = 1; Index < Count; Index++) {
    if (NamesEqual(Candidates[Index].Node->FullName, Candidates[Kept].Node->FullName)) {
      Drop[Candidates[Index].Place] = TRUE;
    } else {
      Kept = Index;
    }
  }
  FreePoolBuffer(Candidates);
  Place = 0;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Place++) {
    LIST_LINK *Next = Link->ForwardLink;
    if (Drop[Place]) {
      Link->BackLink->ForwardLink = Next;
      Next->BackLink = Link->BackLink;
      FreeNode(NodeFromLink(Link));
    }
    Link = Next;
  }
  FreePoolBuffer(Drop);
  return EFI_SUCCESS;
}

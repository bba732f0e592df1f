// ls's reading of a search path: the entries the file-list open would give, handed over one at a
// time while the folder is read, so that a listing holds no node per file; and the set of full
// names a listing has seen, for the file list's duplicate removal.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

// Names are matched as the shell protocol's wildcard search matches them.
BOOLEAN NameMatches(CONST CHAR16 *Name, CONST CHAR16 *Pattern) {
  if (gShellCollation == nullptr) {
    return StrCompare(Name, Pattern) == 0;
  }
  return gShellCollation->MetaiMatch(gShellCollation, const_cast<CHAR16 *>(Name), const_cast<CHAR16 *>(Pattern));
}

// The text every entry name of the open Directory is put behind, as the shell protocol's listing
// of a directory makes it: the first map name recorded for the handle, then the directory's own
// path. NULL when the path cannot be read or memory runs out.
CHAR16 *ListingBase(SHELL_FILE_HANDLE Directory) {
  CHAR16 *OwnPath = nullptr;
  if (EFI_ERROR(FileHandleGetFileName(reinterpret_cast<EFI_FILE_HANDLE>(Directory), &OwnPath))) {
    return nullptr;
  }
  CONST CHAR16 *Recorded = ShellHandleGetPath(Directory);
  if (Recorded == nullptr) {
    return OwnPath;
  }
  CONST CHAR16 *Semicolon = StrStr(Recorded, u";");
  UINTN Length = Semicolon != nullptr ? static_cast<UINTN>(Semicolon - Recorded) : StrLen(Recorded);
  CHAR16 *MapName = Level2CopyN(Recorded, Length);
  CHAR16 *Base = MapName != nullptr ? Level2Join(MapName, OwnPath) : nullptr;
  Level2Free(MapName);
  Level2Free(OwnPath);
  return Base;
}

// Hands every entry of the directory Node names whose name matches Pattern to Visit, with the
// full name the listing would give it (MapName in front when it has none). EFI_ABORTED when Visit
// asked to stop, EFI_OUT_OF_RESOURCES when a full name could not be made; a directory that cannot
// be opened or read is empty.
EFI_STATUS ReadDirectory(CONST EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *Pattern, CONST CHAR16 *MapName,
                         LS_ENTRY_VISIT Visit, VOID *Context) {
  SHELL_FILE_HANDLE Directory = nullptr;
  if (EFI_ERROR(gShellProtocol->OpenFileByName(Node->FullName, &Directory, EFI_FILE_MODE_READ))) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  CHAR16 *Base = ListingBase(Directory);
  EFI_FILE_INFO *Info = nullptr;
  BOOLEAN NoFile = FALSE;
  EFI_STATUS Status = Base != nullptr ? FileHandleFindFirstFile(reinterpret_cast<EFI_FILE_HANDLE>(Directory), &Info)
                                      : EFI_OUT_OF_RESOURCES;
  while (!EFI_ERROR(Status) && !NoFile && Result == EFI_SUCCESS) {
    if (NameMatches(Info->FileName, Pattern)) {
      CHAR16 *Full = Level2Join(Base, Info->FileName);
      if (Full != nullptr) {
        PathCleanUpDots(Full);
      }
      if (Full != nullptr && StrStr(Full, u":") == nullptr) {
        CHAR16 *WithMap = Level2Join(MapName, Full);
        Level2Free(Full);
        Full = WithMap;
      }
      if (Full == nullptr) {
        Result = EFI_OUT_OF_RESOURCES;
      } else if (!Visit(Context, Full, Info->FileName, Info)) {
        Result = EFI_ABORTED;
      }
      Level2Free(Full);
    }
    if (Result == EFI_SUCCESS) {
      Status = FileHandleFindNextFile(reinterpret_cast<EFI_FILE_HANDLE>(Directory), &Info, &NoFile);
    }
  }
  if (Info != nullptr && !NoFile) {
    FreePoolBuffer(Info);
  }
  Level2Free(Base);
  gShellProtocol->CloseFile(Directory);
  return Result;
}

// Grows Set's table to twice its slots (64 at first). FALSE when memory runs out.
BOOLEAN GrowTable(LS_NAME_SET *Set) {
  UINTN Count = Set->SlotCount == 0 ? 64 : Set->SlotCount * 2;
  auto *Slots = static_cast<LS_NAME_SLOT *>(AllocateZeroedPool(Count * sizeof(LS_NAME_SLOT)));
  if (Slots == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Set->SlotCount; Index++) {
    if (Set->Slots[Index].Offset != 0) {
      UINTN At = Set->Slots[Index].Hash & (Count - 1);
      while (Slots[At].Offset != 0) {
        At = (At + 1) & (Count - 1);
      }
      Slots[At] = Set->Slots[Index];
    }
  }
  Level2Free(Set->Slots);
  Set->Slots = Slots;
  Set->SlotCount = Count;
  return TRUE;
}

CONST CHAR16 *KeptName(CONST LS_NAME_SET *Set, UINTN Offset) {
  return Set->Blocks[Offset / kLsNameBlockChars] + Offset % kLsNameBlockChars;
}

// Keeps Name (Size characters with its terminator) and gives its place. A name goes into the
// last block when it fits there, else into a new block (one of its own, as many places long,
// when it is longer than a block). FALSE when memory runs out.
BOOLEAN KeepName(LS_NAME_SET *Set, CONST CHAR16 *Name, UINTN Size, UINTN *Offset) {
  UINTN End = Set->BlockCount * kLsNameBlockChars;
  if (Set->Used + Size > End) {
    UINTN Span = (Size + kLsNameBlockChars - 1) / kLsNameBlockChars;
    if (Set->BlockCount + Span > Set->BlockCapacity) {
      UINTN Capacity = Set->BlockCapacity == 0 ? 16 : Set->BlockCapacity * 2;
      while (Capacity < Set->BlockCount + Span) {
        Capacity *= 2;
      }
      auto *Blocks = static_cast<CHAR16 **>(AllocateZeroedPool(Capacity * sizeof(CHAR16 *)));
      if (Blocks == nullptr) {
        return FALSE;
      }
      if (Set->Blocks != nullptr) {
        CopyMem(Blocks, Set->Blocks, Set->BlockCount * sizeof(CHAR16 *));
        FreePoolBuffer(Set->Blocks);
      }
      Set->Blocks = Blocks;
      Set->BlockCapacity = Capacity;
    }
    auto *Block = static_cast<CHAR16 *>(AllocatePoolBuffer(Span * kLsNameBlockChars * sizeof(CHAR16)));
    if (Block == nullptr) {
      return FALSE;
    }
    Set->Blocks[Set->BlockCount] = Block;
    Set->Used = Set->BlockCount * kLsNameBlockChars;
    Set->BlockCount += Span;
  }
  *Offset = Set->Used;
  CopyMem(const_cast<CHAR16 *>(KeptName(Set, Set->Used)), Name, Size * sizeof(CHAR16));
  Set->Used += Size;
  if (Size > kLsNameBlockChars) {
    Set->Used = Set->BlockCount * kLsNameBlockChars;  // the places after a long name are not blocks of their own
  }
  return TRUE;
}

}  // namespace

BOOLEAN EFIAPI LsTextsAdd(LS_TEXTS *Texts, CONST CHAR16 *Text) {
  UINTN Size = StrLen(Text) + 1;
  if (Texts->Used + Size > Texts->Capacity) {
    UINTN Capacity = Texts->Capacity == 0 ? 256 : Texts->Capacity;
    while (Capacity < Texts->Used + Size) {
      Capacity *= 2;
    }
    auto *Grown = static_cast<CHAR16 *>(
        ReallocatePoolBuffer(Texts->Capacity * sizeof(CHAR16), Capacity * sizeof(CHAR16), Texts->Chars));
    if (Grown == nullptr) {
      return FALSE;
    }
    Texts->Chars = Grown;
    Texts->Capacity = Capacity;
  }
  CopyMem(Texts->Chars + Texts->Used, Text, Size * sizeof(CHAR16));
  Texts->Used += Size;
  return TRUE;
}

VOID EFIAPI LsTextsFree(LS_TEXTS *Texts) {
  Level2Free(Texts->Chars);
  *Texts = {};
}

// Names are kept upper-cased (through the collation protocol, as its case-insensitive comparison
// sees them), so that two names the duplicate removal calls equal are the same text here.
EFI_STATUS EFIAPI LsNameSetAdd(LS_NAME_SET *Set, CONST CHAR16 *Name, BOOLEAN *IsNew) {
  CHAR16 *Upper = Level2Copy(Name);
  if (Upper == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gShellCollation != nullptr) {
    gShellCollation->StrUpr(gShellCollation, Upper);
  } else {
    for (CHAR16 *At = Upper; *At != u'\0'; At++) {
      *At = CharToUpperCase(*At);
    }
  }
  UINT32 Hash = 2166136261u;
  for (CONST CHAR16 *At = Upper; *At != u'\0'; At++) {
    Hash = (Hash ^ *At) * 16777619u;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  *IsNew = FALSE;
  if ((Set->SlotsUsed + 1) * 2 > Set->SlotCount && !GrowTable(Set)) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  UINTN At = Hash & (Set->SlotCount - 1);
  while (!EFI_ERROR(Status) && Set->Slots[At].Offset != 0) {
    LS_NAME_SLOT &Slot = Set->Slots[At];
    if (Slot.Hash == Hash && StrCompare(KeptName(Set, Slot.Offset - 1), Upper) == 0) {
      FreePoolBuffer(Upper);
      return EFI_SUCCESS;
    }
    At = (At + 1) & (Set->SlotCount - 1);
  }
  UINTN Offset = 0;
  if (!EFI_ERROR(Status) && !KeepName(Set, Upper, StrLen(Upper) + 1, &Offset)) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    Set->Slots[At].Hash = Hash;
    Set->Slots[At].Offset = static_cast<UINT32>(Offset + 1);
    Set->SlotsUsed++;
    *IsNew = TRUE;
  }
  FreePoolBuffer(Upper);
  return Status;
}

VOID EFIAPI LsNameSetFree(LS_NAME_SET *Set) {
  for (UINTN Index = 0; Index < Set->BlockCount; Index++) {
    Level2Free(Set->Blocks[Index]);
  }
  Level2Free(Set->Blocks);
  Level2Free(Set->Slots);
  *Set = {};
}

namespace {

// A search path as the file-list open takes it (without its double quotes, "." and ".."
// resolved), split at its last '\': the shell protocol's search finds the directories of the
// part before it (wildcards and all), in the order its file list gives them, and each is then
// read here with the last element as the pattern, as that search reads it. A last element that
// is empty (the path names a directory itself) leaves the whole search to the shell protocol.
struct LS_SEARCH {
  CHAR16 *Path;  // the directories' pattern with its '\' (without Last: the whole search)
  CHAR16 *Last;  // NULL: the path names a directory itself
  CHAR16 *MapName;
};

VOID FreeSearch(LS_SEARCH *Search) {
  Level2Free(Search->Path);
  Level2Free(Search->Last);
  Level2Free(Search->MapName);
  *Search = {};
}

// EFI_INVALID_PARAMETER for a path without a map name (the search finds nothing).
EFI_STATUS PrepareSearch(CONST CHAR16 *SearchPath, LS_SEARCH *Search) {
  *Search = {};
  CHAR16 *Path = Level2Copy(SearchPath);
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Out = Path;
  for (CONST CHAR16 *In = Path; *In != u'\0'; In++) {
    if (*In != u'"') {
      *Out++ = *In;
    }
  }
  *Out = u'\0';
  if (StrStr(Path, u":") == nullptr) {
    FreePoolBuffer(Path);
    return EFI_INVALID_PARAMETER;
  }
  PathCleanUpDots(Path);
  CHAR16 *Colon = StrStr(Path, u":");
  CHAR16 *Separator = nullptr;
  for (CHAR16 *At = Colon; *At != u'\0'; At++) {
    Separator = *At == u'\\' ? At : Separator;
  }
  Search->Path = Path;
  Search->MapName = Level2CopyN(Path, static_cast<UINTN>(Colon - Path) + 1);
  BOOLEAN Split = Separator != nullptr && Separator[1] != u'\0';
  if (Split) {
    Search->Last = Level2Copy(Separator + 1);
    Separator[1] = u'\0';
  }
  if (Search->MapName == nullptr || (Split && Search->Last == nullptr)) {
    FreeSearch(Search);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Reads Search with Pattern in place of its last element (which a search without one does not
// use). The search's status, or EFI_OUT_OF_RESOURCES when memory ran out on the way.
EFI_STATUS ReadSearch(CONST LS_SEARCH *Search, CONST CHAR16 *Pattern, LS_ENTRY_VISIT Visit, VOID *Context) {
  EFI_SHELL_FILE_INFO *Found = nullptr;
  EFI_STATUS Status = gShellProtocol->FindFiles(Search->Path, &Found);
  EFI_STATUS Read = EFI_SUCCESS;
  for (EFI_SHELL_FILE_INFO *Node = EFI_ERROR(Status) ? nullptr : Level2FirstNode(Found);
       Node != nullptr && Read == EFI_SUCCESS; Node = Level2NextNode(Found, Node)) {
    if (Search->Last == nullptr) {
      Read = Visit(Context, Node->FullName, Node->FileName, Node->Info) ? EFI_SUCCESS : EFI_ABORTED;
    } else if (!EFI_ERROR(Node->Status) && Node->FullName != nullptr) {
      Read = ReadDirectory(Node, Pattern, Search->MapName, Visit, Context);
    }
  }
  if (Found != nullptr) {
    gShellProtocol->FreeFileList(&Found);
  }
  return Read == EFI_OUT_OF_RESOURCES ? Read : Status;
}

// An entry met before any entry of its list could be opened. The file-list open opens every
// entry and fails when none opens: such entries wait until one does (the list is then found and
// they are taken in their places) or the list ends (it is then not found and none is taken).
struct LS_PENDING {
  LS_PENDING *Next;
  CHAR16 *FullName;
  CHAR16 *FileName;
  EFI_FILE_INFO *Info;
};

// One file list being read.
struct LS_LIST {
  BOOLEAN Opened;    // an entry opened: the list is found
  LS_NAME_SET Seen;  // the duplicate removal: the first entry of each full name stays
};

// One reading: the shown list and, read in the same pass, the list of every entry of its
// directories (the shown list's entries are those that match ShownPattern).
struct LS_LIST_READ {
  LS_LIST_FOUND Found;
  LS_ENTRY_VISIT Take;
  LS_ENTRY_VISIT TakeAll;
  VOID *Context;
  CONST CHAR16 *ShownPattern;  // NULL: no list of every entry is read along
  LS_LIST Shown;
  LS_LIST All;
  LS_PENDING *Pending;  // the shown list's
  LS_PENDING **PendingTail;
  BOOLEAN Stopped;  // a callee asked to stop
  EFI_STATUS Status;
};

VOID StartRead(LS_LIST_READ *Read, LS_LIST_FOUND Found, LS_ENTRY_VISIT Take, VOID *Context) {
  *Read = {};
  Read->Found = Found;
  Read->Take = Take;
  Read->Context = Context;
  Read->Status = EFI_SUCCESS;
  Read->PendingTail = &Read->Pending;
}

VOID FreePending(LS_PENDING *Entry) {
  Level2Free(Entry->FullName);
  Level2Free(Entry->FileName);
  Level2Free(Entry->Info);
  FreePoolBuffer(Entry);
}

BOOLEAN Take(LS_LIST_READ *Read, LS_ENTRY_VISIT Callee, CONST CHAR16 *FullName, CONST CHAR16 *FileName,
             EFI_FILE_INFO *Info) {
  if (!Callee(Read->Context, FullName, FileName, Info)) {
    Read->Stopped = TRUE;
  }
  return !Read->Stopped;
}

// Takes the waiting entries in their order (or, with TakeThem FALSE, drops them).
BOOLEAN EndPending(LS_LIST_READ *Read, BOOLEAN TakeThem) {
  BOOLEAN Going = TRUE;
  while (Read->Pending != nullptr) {
    LS_PENDING *Entry = Read->Pending;
    Read->Pending = Entry->Next;
    Going = Going && (!TakeThem || Take(Read, Read->Take, Entry->FullName, Entry->FileName, Entry->Info));
    FreePending(Entry);
  }
  Read->PendingTail = &Read->Pending;
  return Going;
}

BOOLEAN KeepPending(LS_LIST_READ *Read, CONST CHAR16 *FullName, CONST CHAR16 *FileName, CONST EFI_FILE_INFO *Info) {
  auto *Entry = static_cast<LS_PENDING *>(AllocateZeroedPool(sizeof(LS_PENDING)));
  if (Entry != nullptr) {
    Entry->FullName = Level2Copy(FullName);
    Entry->FileName = Level2Copy(FileName);
    Entry->Info = Info != nullptr ? static_cast<EFI_FILE_INFO *>(AllocateCopyPool(static_cast<UINTN>(Info->Size), Info))
                                  : nullptr;
  }
  if (Entry == nullptr || Entry->FullName == nullptr || (FileName != nullptr && Entry->FileName == nullptr) ||
      (Info != nullptr && Entry->Info == nullptr)) {
    if (Entry != nullptr) {
      FreePending(Entry);
    }
    Read->Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }
  *Read->PendingTail = Entry;
  Read->PendingTail = &Entry->Next;
  return TRUE;
}

// Adds FullName to List's names; *IsNew FALSE for a name it met before. FALSE when memory runs
// out.
BOOLEAN Meet(LS_LIST_READ *Read, LS_LIST *List, CONST CHAR16 *FullName, BOOLEAN *IsNew) {
  if (EFI_ERROR(LsNameSetAdd(&List->Seen, FullName, IsNew))) {
    Read->Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }
  return TRUE;
}

// Each entry the search delivers: opened (and closed again) until one of each list opens, as the
// file-list open opens them all, then passed over by a list whose full names it repeats, then
// taken or kept waiting.
BOOLEAN EFIAPI VisitEntry(VOID *Context, CONST CHAR16 *FullName, CONST CHAR16 *FileName, EFI_FILE_INFO *Info) {
  auto *Read = static_cast<LS_LIST_READ *>(Context);
  BOOLEAN InAll = Read->ShownPattern != nullptr;
  BOOLEAN InShown = !InAll || NameMatches(FileName, Read->ShownPattern);
  if ((InShown && !Read->Shown.Opened) || (InAll && !Read->All.Opened)) {
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(gShellProtocol->OpenFileByName(FullName, &Handle, EFI_FILE_MODE_READ))) {
      BOOLEAN NowFound = InShown && !Read->Shown.Opened;
      Read->All.Opened = Read->All.Opened || InAll;
      if (NowFound) {
        Read->Shown.Opened = TRUE;
        Read->Found(Read->Context, Handle);
      }
      gShellProtocol->CloseFile(Handle);
      if (NowFound && !EndPending(Read, TRUE)) {
        return FALSE;
      }
    }
  }
  BOOLEAN IsNew = FALSE;
  if (InAll && !Meet(Read, &Read->All, FullName, &IsNew)) {
    return FALSE;
  }
  if (InAll && IsNew && !Take(Read, Read->TakeAll, FullName, FileName, Info)) {
    return FALSE;
  }
  if (!InShown) {
    return TRUE;
  }
  if (!Meet(Read, &Read->Shown, FullName, &IsNew)) {
    return FALSE;
  }
  if (!IsNew) {
    return TRUE;
  }
  if (!Read->Shown.Opened) {
    return KeepPending(Read, FullName, FileName, Info);
  }
  return Take(Read, Read->Take, FullName, FileName, Info);
}

// Reads Search (Pattern in place of its last element) into Read and ends the reading: the
// entries still waiting go, and so do the names met.
VOID ReadList(LS_LIST_READ *Read, CONST LS_SEARCH *Search, CONST CHAR16 *Pattern) {
  if (ReadSearch(Search, Pattern, VisitEntry, Read) == EFI_OUT_OF_RESOURCES) {
    Read->Status = EFI_OUT_OF_RESOURCES;
  }
  EndPending(Read, FALSE);
  LsNameSetFree(&Read->Shown.Seen);
  LsNameSetFree(&Read->All.Seen);
}

EFI_STATUS ReadStatus(CONST LS_LIST_READ *Read) {
  if (EFI_ERROR(Read->Status)) {
    return Read->Status;
  }
  return Read->Stopped ? EFI_ABORTED : EFI_SUCCESS;
}

VOID EFIAPI NoteNothing(VOID *Context, SHELL_FILE_HANDLE FirstOpened) {}

}  // namespace

EFI_STATUS EFIAPI LsReadFileList(CONST CHAR16 *SearchPath, CONST CHAR16 *AllPath, LS_LIST_FOUND Found,
                                 LS_ENTRY_VISIT TakeEntry, LS_ENTRY_VISIT TakeAll, VOID *Context, BOOLEAN *ListFound,
                                 BOOLEAN *AllFound) {
  *ListFound = FALSE;
  if (AllFound != nullptr) {
    *AllFound = FALSE;
  }
  LS_SEARCH Shown = {};
  LS_SEARCH All = {};
  EFI_STATUS ShownStatus = PrepareSearch(SearchPath, &Shown);
  EFI_STATUS AllStatus = AllPath != nullptr ? PrepareSearch(AllPath, &All) : EFI_NOT_FOUND;
  if (ShownStatus == EFI_OUT_OF_RESOURCES || AllStatus == EFI_OUT_OF_RESOURCES) {
    FreeSearch(&Shown);
    FreeSearch(&All);
    return EFI_OUT_OF_RESOURCES;
  }
  // Both lists in one pass when they search the same directories.
  BOOLEAN Together = !EFI_ERROR(ShownStatus) && !EFI_ERROR(AllStatus) && Shown.Last != nullptr &&
                     All.Last != nullptr && StrCompare(Shown.Path, All.Path) == 0 && StrCompare(All.Last, u"*") == 0;
  LS_LIST_READ Read;
  StartRead(&Read, Found, TakeEntry, Context);
  if (Together) {
    Read.TakeAll = TakeAll;
    Read.ShownPattern = Shown.Last;
  }
  if (!EFI_ERROR(ShownStatus)) {
    ReadList(&Read, &Shown, Together ? u"*" : Shown.Last);
  }
  *ListFound = Read.Shown.Opened;
  EFI_STATUS Status = ReadStatus(&Read);
  if (Together) {
    *AllFound = Read.All.Opened;
  } else if (!EFI_ERROR(AllStatus) && Status == EFI_SUCCESS) {
    LS_LIST_READ Second;
    StartRead(&Second, NoteNothing, TakeAll, Context);
    ReadList(&Second, &All, All.Last);
    *AllFound = Second.Shown.Opened;
    Status = ReadStatus(&Second);
  }
  FreeSearch(&Shown);
  FreeSearch(&All);
  return Status;
}

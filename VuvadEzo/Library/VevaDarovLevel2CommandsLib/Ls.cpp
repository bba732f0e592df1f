// ls (alias dir): lists a directory, the entries that match a pattern or, with -r, a whole tree;
// as a readable listing with per-directory totals or, with -sfo, as standard-format rows.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK mLsParams[] = {
    {u"-r", ParamFlag}, {u"-a", ParamPrefixed}, {u"-sfo", ParamFlag}, {nullptr, ParamFlag}};

struct LS_LETTER {
  CHAR16 Letter;
  UINT64 Bit;
};
constexpr LS_LETTER mLsLetters[] = {
    {u'a', EFI_FILE_ARCHIVE}, {u's', EFI_FILE_SYSTEM},    {u'h', EFI_FILE_HIDDEN},
    {u'r', EFI_FILE_READ_ONLY}, {u'd', EFI_FILE_DIRECTORY},
};
constexpr UINT64 kAllAttributes = EFI_FILE_ARCHIVE | EFI_FILE_SYSTEM | EFI_FILE_HIDDEN | EFI_FILE_READ_ONLY |
                                  EFI_FILE_DIRECTORY;

// What one listing walks with.
struct LS_OPTIONS {
  BOOLEAN Recursive;
  BOOLEAN Sfo;
  UINT64 Mask;
  UINTN LetterCount;
  CONST CHAR16 *Pattern;
  BOOLEAN *VolumeRowPrinted;  // -sfo: the ShellCommand and VolumeInfo rows come once, first
};

// Counters of one directory.
struct LS_TOTALS {
  UINT64 Files;
  UINT64 Size;
  UINT64 Dirs;
};

BOOLEAN HasExecutableName(CONST CHAR16 *Name) {
  UINTN Length = StrLen(Name);
  return Length >= 4 && (Level2SameNoCase(Name + Length - 4, u".nsh") || Level2SameNoCase(Name + Length - 4, u".efi"));
}

VOID PrintFileEntry(BOOLEAN Sfo, CONST CHAR16 *FullName, CONST CHAR16 *FileName, CONST EFI_FILE_INFO *Info,
                    LS_TOTALS *Totals) {
  UINT64 Attribute = Info->Attribute;
  if (Sfo) {
    CONST EFI_TIME *C = &Info->CreateTime;
    CONST EFI_TIME *A = &Info->LastAccessTime;
    CONST EFI_TIME *M = &Info->ModificationTime;
    ShellPrintHiiFmt(0, Level2CursorRow(), nullptr, STR_LS_SFO_FILEINFO, gLevel2HiiHandle, FullName,
                     Info->FileSize, Info->PhysicalSize, (Attribute & EFI_FILE_ARCHIVE) != 0 ? u"a" : u"",
                     (Attribute & EFI_FILE_DIRECTORY) != 0 ? u"d" : u"", (Attribute & EFI_FILE_HIDDEN) != 0 ? u"h" : u"",
                     (Attribute & EFI_FILE_READ_ONLY) != 0 ? u"r" : u"", (Attribute & EFI_FILE_SYSTEM) != 0 ? u"s" : u"",
                     UINTN{C->Hour}, UINTN{C->Minute}, UINTN{C->Second}, UINTN{C->Day}, UINTN{C->Month}, UINTN{C->Year},
                     UINTN{A->Hour}, UINTN{A->Minute}, UINTN{A->Second}, UINTN{A->Day}, UINTN{A->Month}, UINTN{A->Year},
                     UINTN{M->Hour}, UINTN{M->Minute}, UINTN{M->Second}, UINTN{M->Day}, UINTN{M->Month},
                     UINTN{M->Year});
    return;
  }
  BOOLEAN Directory = (Attribute & EFI_FILE_DIRECTORY) != 0;
  ShellPrintHiiFmt(-1, -1, nullptr, STR_LS_LINE_START_ALL, gLevel2HiiHandle, &Info->ModificationTime,
                   Directory ? u"<DIR>" : u"", UINTN{(Attribute & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' '},
                   Info->FileSize);
  EFI_STRING_ID Line = STR_LS_LINE_END_FILE;
  if (Directory) {
    Totals->Dirs++;
    Line = STR_LS_LINE_END_DIR;
  } else {
    Totals->Files++;
    Totals->Size += Info->FileSize;
    Line = HasExecutableName(FileName) ? STR_LS_LINE_END_EXE : STR_LS_LINE_END_FILE;
  }
  ShellPrintHiiFmt(-1, -1, nullptr, Line, gLevel2HiiHandle, FileName);
}

// The ShellCommand row and the volume row, through the handle of the list's first entry that
// opened.
VOID PrintVolumeRow(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_SYSTEM_INFO *Volume = Level2GetVolumeInfo(Handle);
  ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_SFO_HEADER, gLevel2HiiHandle, u"ls");
  if (Volume != nullptr) {
    ShellPrintHiiFmt(0, Level2CursorRow(), nullptr, STR_LS_SFO_VOLINFO, gLevel2HiiHandle, Volume->VolumeLabel,
                     Volume->VolumeSize, Volume->ReadOnly ? u"TRUE" : u"FALSE", Volume->FreeSpace,
                     UINT64{Volume->BlockSize});
  }
  Level2Free(Volume);
}

VOID PrintDirectoryHeader(CONST CHAR16 *Path) {
  CHAR16 *Full = MakeFullPath(Path);
  ShellPrintHiiFmt(0, Level2CursorRow(), nullptr, STR_LS_HEADER_LINE1, gLevel2HiiHandle, Full != nullptr ? Full : Path);
  Level2Free(Full);
}

VOID PrintDirectoryTotals(CONST LS_TOTALS &Totals) {
  ShellPrintHiiFmt(-1, -1, nullptr, STR_LS_FOOTER_LINE, gLevel2HiiHandle, Totals.Files, Totals.Size, Totals.Dirs);
}

// Moves the node's times into the machine's zone (the older release shows them as they are).
VOID ShowInLocalZone(EFI_FILE_INFO *Info) {
#if !QOR_RELEASE_OLDER
  EFI_TIME Local;
  if (EFI_ERROR(gRT->GetTime(&Local, nullptr)) || Local.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    return;
  }
  EFI_TIME *Times[] = {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime};
  for (EFI_TIME *Time : Times) {
    if (Time->TimeZone != EFI_UNSPECIFIED_TIMEZONE && Time->Month >= 1 && Time->Month <= 12) {
      ConvertToLocalZone(Time, Local.TimeZone);
    }
  }
#endif
}

BOOLEAN IsShown(CONST LS_OPTIONS &Options, UINT64 Attribute) {
  if (Options.Mask == 0) {
    return (Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  if (Options.Mask == kAllAttributes && Options.LetterCount != 5) {
    return TRUE;
  }
  return (Attribute & Options.Mask) == Options.Mask;
}

CHAR16 *JoinDirectory(CONST CHAR16 *Root, CONST CHAR16 *Name) {
  UINTN Length = StrLen(Root);
  BOOLEAN HasSeparator = Length > 0 && (Root[Length - 1] == u'\\' || Root[Length - 1] == u'/');
  CHAR16 *Joined = Level2Join(Root, HasSeparator ? u"" : u"\\", Name);
  if (Joined != nullptr) {
    PathCleanUpDots(Joined);
  }
  return Joined;
}

// One directory's listing, read as its directories are read: no entry is held once it has been
// taken but, with -r, the full names of the subdirectories to list next.
struct LS_LISTING {
  CONST LS_OPTIONS *Options;
  CONST CHAR16 *SearchPath;
  LS_TEXTS *Subdirectories;  // -r: the full names of the subdirectories to list next
  BOOLEAN ListIsAll;         // -r with the pattern "*": the shown list gives the subdirectories
  BOOLEAN Found;             // the file-list open succeeds: some entry of it opened
  BOOLEAN HeaderPrinted;
  LS_TOTALS Totals;
  BOOLEAN *Shown;
  SHELL_STATUS Status;
};

// In standard format the first list found starts with the volume row.
VOID EFIAPI ListFound(VOID *Context, SHELL_FILE_HANDLE FirstOpened) {
  auto *Listing = static_cast<LS_LISTING *>(Context);
  if (Listing->Options->Sfo && !*Listing->Options->VolumeRowPrinted) {
    PrintVolumeRow(FirstOpened);
    *Listing->Options->VolumeRowPrinted = TRUE;
  }
}

// With -r, notes an entry that is a subdirectory (neither "." nor "..").
BOOLEAN EFIAPI NoteSubdirectory(VOID *Context, CONST CHAR16 *FullName, CONST CHAR16 *FileName, EFI_FILE_INFO *Info) {
  auto *Listing = static_cast<LS_LISTING *>(Context);
  if (Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0 && !Level2IsDotEntry(FileName) &&
      !LsTextsAdd(Listing->Subdirectories, FullName)) {
    Listing->Status = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  return TRUE;
}

// Shows one entry of a found list (and notes a subdirectory). FALSE stops the list.
BOOLEAN EFIAPI TakeEntry(VOID *Context, CONST CHAR16 *FullName, CONST CHAR16 *FileName, EFI_FILE_INFO *Info) {
  auto *Listing = static_cast<LS_LISTING *>(Context);
  CONST LS_OPTIONS &Options = *Listing->Options;
  if (ShellGetExecutionBreak()) {
    Listing->Status = SHELL_ABORTED;
    return FALSE;
  }
  if (Info != nullptr && Info->Size >= SIZE_OF_EFI_FILE_INFO) {
    ShowInLocalZone(Info);
    if (IsShown(Options, Info->Attribute)) {
      if (!Listing->HeaderPrinted && !Options.Sfo) {
        CHAR16 *Directory = Level2Copy(Listing->SearchPath);
        if (Directory != nullptr) {
          PathStripLastItem(Directory);
          PrintDirectoryHeader(Directory);
          Level2Free(Directory);
        }
        Listing->HeaderPrinted = TRUE;
      }
      PrintFileEntry(Options.Sfo, FullName, FileName, Info, &Listing->Totals);
      *Listing->Shown = TRUE;
    }
  }
  return !Listing->ListIsAll || NoteSubdirectory(Context, FullName, FileName, Info);
}

// Lists one directory (and with -r its subdirectories). FoundAny is NULL at the top, where the
// result is SHELL_NOT_FOUND when nothing at all was shown.
SHELL_STATUS ListDirectory(CONST LS_OPTIONS &Options, CONST CHAR16 *RootPath, BOOLEAN *FoundAny) {
  BOOLEAN Found = FALSE;
  BOOLEAN *Shown = FoundAny != nullptr ? FoundAny : &Found;
  // With -r the subdirectories are those of the pattern "*": when that is the pattern listed,
  // they are noted as the listing goes; otherwise from the list of every entry, read along.
  BOOLEAN ListIsAll = Options.Recursive && StrCompare(Options.Pattern, u"*") == 0;
  CHAR16 *SearchPath = JoinDirectory(RootPath, Options.Pattern);
  CHAR16 *AllPath = Options.Recursive && !ListIsAll ? JoinDirectory(RootPath, u"*") : nullptr;
  if (SearchPath == nullptr || (Options.Recursive && !ListIsAll && AllPath == nullptr)) {
    Level2Free(SearchPath);
    return SHELL_OUT_OF_RESOURCES;
  }
  LS_TEXTS Subdirectories = {};
  LS_LISTING Listing = {};
  Listing.Options = &Options;
  Listing.SearchPath = SearchPath;
  Listing.Subdirectories = &Subdirectories;
  Listing.ListIsAll = ListIsAll;
  Listing.Shown = Shown;
  Listing.Status = SHELL_SUCCESS;
  // An empty or unreadable list prints nothing for this directory; with -r its subdirectories
  // are still listed, so that matches further down the tree are found.
  BOOLEAN AllFound = FALSE;
  EFI_STATUS Read = LsReadFileList(SearchPath, AllPath, ListFound, TakeEntry, NoteSubdirectory, &Listing,
                                   &Listing.Found, &AllFound);
  if (Read == EFI_OUT_OF_RESOURCES && Listing.Status == SHELL_SUCCESS) {
    Listing.Status = SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Status = Listing.Status;
  if (Listing.Found && Status != SHELL_ABORTED && !Options.Sfo) {
    PrintDirectoryTotals(Listing.Totals);
  }
  Level2Free(SearchPath);
  Level2Free(AllPath);

  BOOLEAN Have = ListIsAll ? Listing.Found : AllFound;
  for (UINTN At = 0; Options.Recursive && Have && Status == SHELL_SUCCESS && At < Subdirectories.Used;
       At += StrLen(Subdirectories.Chars + At) + 1) {
    if (ShellGetExecutionBreak()) {
      Status = SHELL_ABORTED;
      break;
    }
    Status = ListDirectory(Options, Subdirectories.Chars + At, Shown);
  }
  LsTextsFree(&Subdirectories);
  if (FoundAny == nullptr && Status == SHELL_SUCCESS && !Found) {
    return SHELL_NOT_FOUND;
  }
  return Status;
}

// Reads the letters of -a into Options; FALSE (after message 8) for a letter that is not one.
BOOLEAN ReadAttributeLetters(CONST LIST_LINK *Package, LS_OPTIONS *Options) {
  if (!ShellParamGetFlag(Package, u"-a")) {
    return TRUE;
  }
  CONST CHAR16 *Letters = ShellParamGetValue(Package, u"-a");
  if (Letters == nullptr || *Letters == u'\0') {
    Options->Mask = kAllAttributes;
    return TRUE;
  }
  for (CONST CHAR16 *At = Letters; *At != u'\0'; At++) {
    UINT64 Bit = 0;
    for (CONST LS_LETTER &Row : mLsLetters) {
      Bit = (*At == Row.Letter || *At == CharToUpperCase(Row.Letter)) ? Row.Bit : Bit;
    }
    if (Bit == 0) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ATTRIBUTE, gLevel2HiiHandle, u"ls", Letters);
      return FALSE;
    }
    Options->Mask |= Bit;
    Options->LetterCount++;
  }
  return TRUE;
}

SHELL_STATUS ListPath(LIST_LINK *Package, LS_OPTIONS *Options) {
  CONST CHAR16 *Given = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *Cwd = gShellProtocol->GetCurDir(nullptr);
  if ((Given == nullptr || StrStr(Given, u":") == nullptr) && Cwd == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_CWD, gLevel2HiiHandle, u"ls");
    return SHELL_NOT_FOUND;
  }
  CHAR16 *FullPath = nullptr;
  if (Given == nullptr) {
    FullPath = Level2Join(Cwd, u"\\");
  } else if (StrStr(Given, u":") == nullptr) {
    FullPath = Level2Join(Cwd, u"\\", Given);
  } else {
    FullPath = Level2Copy(Given);
  }
  if (FullPath != nullptr) {
    PathCleanUpDots(FullPath);
  }
  // A directory is listed whole; otherwise the last component is the pattern.
  CHAR16 *RootPath = Level2Copy(FullPath);
  CHAR16 *Pattern = nullptr;
  if (RootPath != nullptr && ShellPathIsDirectory(FullPath) == EFI_SUCCESS) {
    Pattern = Level2Copy(u"*");
  } else if (RootPath != nullptr) {
    if (!PathStripLastItem(RootPath)) {
      RootPath[0] = u'\0';
    }
    Pattern = Level2Copy(FullPath + StrLen(RootPath));
  }
  SHELL_STATUS Status = SHELL_OUT_OF_RESOURCES;
  if (FullPath != nullptr && RootPath != nullptr && Pattern != nullptr) {
    EFI_TIME Now;
    EFI_STATUS TimeStatus = gRT->GetTime(&Now, nullptr);
    if (EFI_ERROR(TimeStatus)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_UEFI_FUNC_WARN, gLevel2HiiHandle, u"ls", u"gRT->GetTime", TimeStatus);
    }
    BOOLEAN VolumeRowPrinted = FALSE;
    Options->Pattern = Pattern;
    Options->VolumeRowPrinted = &VolumeRowPrinted;
    Status = ListDirectory(*Options, RootPath, nullptr);
    if (Status == SHELL_NOT_FOUND) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_LS_FILE_NOT_FOUND, gLevel2HiiHandle, u"ls", FullPath);
    } else if (Status != SHELL_SUCCESS && Status != SHELL_ABORTED) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"ls", FullPath);
    }
  }
  Level2Free(FullPath);
  Level2Free(RootPath);
  Level2Free(Pattern);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI LsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Level2Parse(u"ls", mLsParams, &Package, &Status)) {
    return Status;
  }
  LS_OPTIONS Options = {};
  Options.Recursive = ShellParamGetFlag(Package, u"-r");
  Options.Sfo = ShellParamGetFlag(Package, u"-sfo");
  if (ShellParamGetRaw(Package, 2) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"ls");
    Status = SHELL_INVALID_PARAMETER;
  } else if (!ReadAttributeLetters(Package, &Options)) {
    Status = SHELL_INVALID_PARAMETER;
  } else {
    Status = ListPath(Package, &Options);
  }
  ShellParamFree(Package);
  return Status;
}

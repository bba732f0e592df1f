// Paths: is a name a file or a directory, finding a file under "cwd" and along "path", file
// lists by pattern.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Joins up to three parts into a new string; NULL when memory is short.
CHAR16 *Join(CONST CHAR16 *First, CONST CHAR16 *Second, UINTN SecondLength, CONST CHAR16 *Third) {
  // Second is taken by length because it may be a slice of a longer list with no terminator of its
  // own. Joining "fs0:", "\" and "a.txt" takes 4 + 1 + 5 + 1 = 11 characters, and the zeroed pool
  // supplies the last one.
  UINTN FirstLength = StrLen(First);
  UINTN ThirdLength = StrLen(Third);
  CHAR16 *Result = (CHAR16 *)AllocateZeroedPool((FirstLength + SecondLength + ThirdLength + 1) * sizeof(CHAR16));
  if (Result == NULL) {
    return NULL;
  }
  CopyMem(Result, First, FirstLength * sizeof(CHAR16));
  CopyMem(Result + FirstLength, Second, SecondLength * sizeof(CHAR16));
  CopyMem(Result + FirstLength + SecondLength, Third, ThirdLength * sizeof(CHAR16));
  return Result;
}

// Candidate is returned when it names a file, else freed.
CHAR16 *KeepIfFile(CHAR16 *Candidate) {
  // Takes over Candidate. NULL is accepted, so a failed allocation in the caller's argument simply
  // counts as not found.
  if (Candidate != NULL && !EFI_ERROR(ShellPathIsFile(Candidate))) {
    return Candidate;
  }
  if (Candidate != NULL) {
    FreePoolBuffer(Candidate);
  }
  return NULL;
}

}  // namespace

EFI_STATUS EFIAPI ShellPathIsFile(CONST CHAR16 *Name) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = NULL;
  // Directories open by name as well, so success here proves only that something exists; the
  // attribute test below tells the two apart.
  EFI_STATUS Status = ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(Handle);
  Status = EFI_SUCCESS;
  if (Info == NULL) {
    Status = EFI_DEVICE_ERROR;
  } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Status = EFI_NOT_FOUND;
  }
  if (Info != NULL) {
    FreePoolBuffer(Info);
  }
  ShellFileHandleClose(&Handle);
  return Status;
}

// Tries to open the name first and asks the shell's map only if that fails. OpenStatus is kept so
// that a name unknown to both reports the original error.
EFI_STATUS EFIAPI ShellPathIsDirectory(CONST CHAR16 *DirName) {
  if (DirName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS OpenStatus = ShellFileOpenByName(DirName, &Handle, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(OpenStatus)) {
    EFI_FILE_INFO *Info = ShellFileHandleGetInfo(Handle);
    EFI_STATUS Status = (Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0) ? EFI_SUCCESS : EFI_NOT_FOUND;
    if (Info != NULL) {
      FreePoolBuffer(Info);
    }
    ShellFileHandleClose(&Handle);
    return Status;
  }
  if (gShellProtocol == NULL) {
    return OpenStatus;
  }
  // A bare map name ("fs0:" or "fs0:\") is a directory when the shell knows it.
  CHAR16 *Copy = (CHAR16 *)AllocateCopyPool(StrSize(DirName), DirName);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Colon = StrStr(Copy, u":");
  // "fs0:\" is cut to "fs0:", the form looked up in the map, while "fs0:\dir" stays whole. Testing
  // Colon[1] first keeps Colon[2] inside the string.
  if (Colon != NULL && Colon[1] != 0 && Colon[2] == 0) {
    Colon[1] = 0;
  }
  BOOLEAN Mapped = (Colon != NULL) && gShellProtocol->GetDevicePathFromMap(Copy) != NULL;
  FreePoolBuffer(Copy);
  return Mapped ? EFI_SUCCESS : OpenStatus;
}

// Looks for the name as given, then under "cwd", then in each "path" entry, and the first file
// wins. The result is a new string that the caller frees.
CHAR16 *EFIAPI ShellPathFindFile(CONST CHAR16 *FileName) {
  if (FileName == NULL) {
    return NULL;
  }
  CHAR16 *Found = KeepIfFile((CHAR16 *)AllocateCopyPool(StrSize(FileName), FileName));
  if (Found != NULL) {
    return Found;
  }
  CONST CHAR16 *Cwd = ShellEnvGet(u"cwd");
  if (Cwd != NULL) {
    Found = KeepIfFile(Join(Cwd, u"\\", 1, FileName));
    if (Found != NULL) {
      return Found;
    }
  }
  CONST CHAR16 *Path = ShellEnvGet(u"path");
  if (Path == NULL) {
    return NULL;
  }
  // Each directory below ends in '\', so a leading one is dropped: "\a.efi" under "fs0:\bin" gives
  // "fs0:\bin\a.efi".
  CONST CHAR16 *Tail = (FileName[0] == u'\\') ? FileName + 1 : FileName;
  // Entries separated by ';'; the walk ends at the last entry or at an empty one.
  for (CONST CHAR16 *Entry = Path; *Entry != 0;) {
    CONST CHAR16 *End = Entry;
    while (*End != 0 && *End != u';') {
      End++;
    }
    UINTN Length = (UINTN)(End - Entry);
    // Must precede the look at Entry[Length - 1], which would fall before the entry when it is
    // empty.
    if (Length == 0) {
      break;
    }
    CHAR16 *Directory = Join(u"", Entry, Length, (Entry[Length - 1] == u'\\') ? u"" : u"\\");
    if (Directory == NULL) {
      return NULL;
    }
    Found = KeepIfFile(Join(Directory, u"", 0, Tail));
    FreePoolBuffer(Directory);
    if (Found != NULL) {
      return Found;
    }
    // Steps over the ';', or stays on the terminator, which ends the loop.
    Entry = (*End == u';') ? End + 1 : End;
  }
  return NULL;
}

CHAR16 *EFIAPI ShellPathFindFileWithExtensions(CONST CHAR16 *FileName, CONST CHAR16 *Extensions) {
  CHAR16 *Found = ShellPathFindFile(FileName);
  if (Found != NULL || Extensions == NULL || FileName == NULL) {
    return Found;
  }
  // Extensions carry their own dot: "ls" with ".efi;.nsh" tries "ls.efi" and then "ls.nsh". Each
  // try is a full search, so an earlier extension found late on "path" beats a later one in "cwd".
  // An empty entry repeats the bare name and does not end the walk.
  for (CONST CHAR16 *Extension = Extensions; *Extension != 0;) {
    CONST CHAR16 *End = Extension;
    while (*End != 0 && *End != u';') {
      End++;
    }
    CHAR16 *Name = Join(FileName, Extension, (UINTN)(End - Extension), u"");
    if (Name == NULL) {
      return NULL;
    }
    Found = ShellPathFindFile(Name);
    FreePoolBuffer(Name);
    if (Found != NULL) {
      return Found;
    }
    Extension = (*End == u';') ? End + 1 : End;
  }
  return NULL;
}

// Only the answer is wanted, so the found path is freed; every failure becomes EFI_NOT_FOUND.
EFI_STATUS EFIAPI ShellPathIsFileOnSearchPath(CONST CHAR16 *Name) {
  if (!EFI_ERROR(ShellPathIsFile(Name))) {
    return EFI_SUCCESS;
  }
  CHAR16 *Found = ShellPathFindFile(Name);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  FreePoolBuffer(Found);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellPathExists(CONST CHAR16 *Name) {
  // Must start as NULL, which tells ShellFileListOpen to make a new head.
  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Status = ShellFileListOpen(Name, EFI_FILE_MODE_READ, &List);
  if (List != NULL) {
    ShellFileListFree(&List);
  }
  return Status;
}

// *ListHead must be NULL or a list from an earlier call, to which the new matches are added.
EFI_STATUS EFIAPI ShellFileListOpen(CONST CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead) {
  if (Arg == NULL || ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  // The pattern without its double quotes.
  CHAR16 *Pattern = (CHAR16 *)AllocateCopyPool(StrSize(Arg), Arg);
  if (Pattern == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Out never gets ahead of In, so the copy can be squeezed in place.
  CHAR16 *Out = Pattern;
  for (CONST CHAR16 *In = Pattern; *In != 0; In++) {
    if (*In != u'"') {
      *Out++ = *In;
    }
  }
  *Out = 0;

  if (*ListHead == NULL) {
    *ListHead = (EFI_SHELL_FILE_INFO *)AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO));
    if (*ListHead == NULL) {
      FreePoolBuffer(Pattern);
      return EFI_OUT_OF_RESOURCES;
    }
    // A zeroed link is not an empty list; the test for emptiness below needs it initialised.
    InitListHead(&(*ListHead)->Link);
  }
  EFI_STATUS Status = gShellProtocol->OpenFileList(Pattern, OpenMode, ListHead);
  FreePoolBuffer(Pattern);
  if (!EFI_ERROR(Status) && *ListHead != NULL) {
    // Runs after the open because several patterns gathered in one list can match the same file.
    Status = gShellProtocol->RemoveDupInFileList(ListHead);
  }
  // No matches gives EFI_NOT_FOUND whatever the shell returned. If an earlier call left entries,
  // the list is kept and the status passed on.
  if (*ListHead != NULL && IsListEmpty(&(*ListHead)->Link)) {
    FreePoolBuffer(*ListHead);  // an empty list is its head alone
    *ListHead = NULL;
    return EFI_NOT_FOUND;
  }
  return Status;
}

EFI_STATUS EFIAPI ShellFileListFree(EFI_SHELL_FILE_INFO **ListHead) {
  if (ListHead == NULL || *ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a shell the list is neither freed nor cleared, so free lists before ShellLibRelease.
  if (gShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = gShellProtocol->FreeFileList(ListHead);
  *ListHead = NULL;
  return Status;
}

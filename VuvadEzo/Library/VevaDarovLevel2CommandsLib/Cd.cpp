// cd: shows or changes the current directory within the current file system. A file system is
// changed by entering its mapping name, not here.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK mCdParams[] = {{nullptr, ParamFlag}};

// Length of the drive of Path (up to and including its first ':'); 0 when it has none.
UINTN DriveLength(CONST CHAR16 *Path) {
  CONST CHAR16 *Colon = StrStr(Path, u":");
  return Colon != nullptr ? static_cast<UINTN>(Colon - Path) + 1 : 0;
}

// A path without a drive is on the current file system; one with a drive must name the drive of
// the current directory (ignoring case).
BOOLEAN IsCurrentFileSystem(CONST CHAR16 *Path, CONST CHAR16 *Cwd) {
  UINTN Length = DriveLength(Path);
  if (Length == 0) {
    return TRUE;
  }
  return Length == DriveLength(Cwd) && CompareCharsNoCase(Path, Cwd, Length) == nullptr;
}

// "fs0:x" (a drive followed by anything but '\' or '/') is relative to the current directory.
// Then "." and ".." are resolved; a path without a drive only once it has been joined to the
// current directory, since ".." at its start has nothing to remove yet. FALSE when memory is
// short.
BOOLEAN ExpandVolumeRelativePath(CHAR16 **Path, CONST CHAR16 *Cwd) {
  UINTN Length = DriveLength(*Path);
  if (Length == 0) {
    return TRUE;
  }
  if ((*Path)[Length] != u'\\' && (*Path)[Length] != u'/') {
    CHAR16 *Expanded = Level2Join(Cwd, u"\\", *Path + Length);
    Level2Free(*Path);
    *Path = Expanded;
    if (Expanded == nullptr) {
      return FALSE;
    }
  }
  PathCleanUpDots(*Path);
  return TRUE;
}

#if QOR_RELEASE_OLDER
// The older release turns the three short forms into a full path of their own: "." stays where it
// is, ".." goes to the parent of the current directory and "\" to the root of its volume.
CHAR16 *ShortFormPath(CONST CHAR16 *Argument, CONST CHAR16 *Cwd) {
  if (StrCompare(Argument, u".") == 0) {
    return Level2Copy(Cwd);
  }
  if (StrCompare(Argument, u"..") == 0) {
    CHAR16 *Parent = Level2Copy(Cwd);
    if (Parent != nullptr) {
      UINTN Length = StrLen(Parent);
      if (Length > 0 && Parent[Length - 1] == u'\\' && Length > DriveLength(Parent) + 1) {
        Parent[Length - 1] = u'\0';
      }
      PathStripLastItem(Parent);
    }
    return Parent;
  }
  if (StrCompare(Argument, u"\\") == 0) {
    CHAR16 *Drive = Level2CopyN(Cwd, DriveLength(Cwd));
    CHAR16 *Root = Drive != nullptr ? Level2Join(Drive, u"\\") : nullptr;
    Level2Free(Drive);
    return Root;
  }
  return nullptr;
}
#endif

// The drive (up to and including ':', allocated) and the rest of Path; FALSE when either is
// missing (or memory is short).
BOOLEAN SplitDriveAndPath(CONST CHAR16 *Path, CHAR16 **Drive, CONST CHAR16 **Rest) {
  UINTN Length = DriveLength(Path);
  *Drive = nullptr;
  *Rest = Path + Length;
  if (Length == 0 || **Rest == u'\0') {
    return FALSE;
  }
  *Drive = Level2CopyN(Path, Length);
  return *Drive != nullptr;
}

// Makes Path (a full path with a drive) the current directory.
SHELL_STATUS ChangeTo(CONST CHAR16 *Path) {
  CHAR16 *Drive = nullptr;
  CONST CHAR16 *Rest = nullptr;
  if (!SplitDriveAndPath(Path, &Drive, &Rest)) {
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (ShellPathIsDirectory(Path) != EFI_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NOT_DIR, gLevel2HiiHandle, u"cd", Path);
    Status = SHELL_NOT_FOUND;
  } else {
    while (*Rest == u'\\') {
      Rest++;
    }
    if (EFI_ERROR(gShellProtocol->SetCurDir(Drive, Rest))) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_DIR, gLevel2HiiHandle, u"cd", Path);
      Status = SHELL_NOT_FOUND;
    }
  }
  Level2Free(Drive);
  return Status;
}

SHELL_STATUS ChangeDirectory(CONST CHAR16 *Argument, CONST CHAR16 *Cwd) {
  CHAR16 *Path = nullptr;
  if (EFI_ERROR(StripQuotes(Argument, &Path))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (CHAR16 *At = Path; *At != u'\0'; At++) {
    *At = *At == u'/' ? u'\\' : *At;
  }
#if QOR_RELEASE_OLDER
  if (CHAR16 *Short = ShortFormPath(Path, Cwd); Short != nullptr) {
    Level2Free(Path);
    SHELL_STATUS Status = ChangeTo(Short);
    Level2Free(Short);
    return Status;
  }
#endif
  if (!IsCurrentFileSystem(Path, Cwd)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CD_NF, gLevel2HiiHandle, u"cd");
    Level2Free(Path);
    return SHELL_NOT_FOUND;
  }
  if (!ExpandVolumeRelativePath(&Path, Cwd)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Full = nullptr;
  if (Path[0] == u'\\') {
    CHAR16 *Drive = Level2CopyN(Cwd, DriveLength(Cwd));
    Full = Drive != nullptr ? Level2Join(Drive, Path) : nullptr;
    Level2Free(Drive);
    if (Full != nullptr) {
      PathCleanUpDots(Full);
    }
  } else if (DriveLength(Path) == 0) {
    Full = Level2Join(Cwd, u"\\", Path);
    if (Full != nullptr) {
      PathCleanUpDots(Full);
    }
  } else {
    Full = Level2Copy(Path);
  }
  Level2Free(Path);
  if (Full == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Status = ChangeTo(Full);
  Level2Free(Full);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI CdCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  // An unknown flag is reported, and the command goes on as if no argument had been given.
  Level2Parse(u"cd", mCdParams, &Package, &Status);
  if (ShellParamGetRaw(Package, 2) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"cd");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Cwd = gShellProtocol->GetCurDir(nullptr);
  if (Cwd == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_CWD, gLevel2HiiHandle, u"cd");
    ShellParamFree(Package);
    return SHELL_NOT_FOUND;
  }
  CONST CHAR16 *Argument = ShellParamGetRaw(Package, 1);
  if (Argument == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CD_PRINT, gLevel2HiiHandle, Cwd);
  } else {
    SHELL_STATUS Changed = ChangeDirectory(Argument, Cwd);
    Status = Changed != SHELL_SUCCESS ? Changed : Status;
  }
  ShellParamFree(Package);
  return Status;
}

// mkdir (alias md): creates directories, together with any missing parent directories.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK mMkdirParams[] = {{nullptr, ParamFlag}};

// Opens Path as a directory, creating it when it does not open. FALSE when it cannot be created.
BOOLEAN OpenOrCreateDirectory(CONST CHAR16 *Path) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(Path, &Handle, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY))) {
    Handle = nullptr;
    if (EFI_ERROR(ShellFileCreateDirectory(Path, &Handle))) {
      return FALSE;
    }
  }
  if (Handle != nullptr) {
    ShellFileHandleClose(&Handle);
  }
  return TRUE;
}

// Creates the directory and every missing directory on its way, from the start of the path.
BOOLEAN CreatePath(CHAR16 *Path) {
#if QOR_RELEASE_OLDER
  // The older release creates only the named directory; its parent must exist.
  return OpenOrCreateDirectory(Path);
#else
  for (UINTN At = 1; Path[At] != u'\0'; At++) {
    if (Path[At] != u'\\') {
      continue;
    }
    CHAR16 Next = Path[At + 1];
    Path[At + 1] = u'\0';
    BOOLEAN Made = OpenOrCreateDirectory(Path);
    Path[At + 1] = Next;
    if (!Made) {
      return FALSE;
    }
  }
  return OpenOrCreateDirectory(Path);
#endif
}

}  // namespace

SHELL_STATUS EFIAPI MkdirCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Level2Parse(u"mkdir", mMkdirParams, &Package, &Status)) {
    return Status;
  }
  if (ShellParamGetRaw(Package, 1) == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"mkdir");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Position = 1; ShellParamGetRaw(Package, Position) != nullptr; Position++) {
    CONST CHAR16 *Argument = ShellParamGetRaw(Package, Position);
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(ShellFileOpenByName(Argument, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                       EFI_FILE_DIRECTORY))) {
      ShellFileHandleClose(&Handle);
      ShellPrintHiiFmt(-1, -1, nullptr, STR_MKDIR_ALREADY, gLevel2HiiHandle, Argument);
      Status = SHELL_INVALID_PARAMETER;
      continue;
    }
    // "." and ".." are resolved on the full path (a\..\b is b, not a\b); without a current
    // directory a relative argument is cleaned as it is.
    CHAR16 *Path = Level2ResolvePath(Argument);
    if (Path == nullptr && (Path = Level2Copy(Argument)) != nullptr) {
      PathCleanUpDots(Path);
    }
    if (Path == nullptr) {
      Status = SHELL_OUT_OF_RESOURCES;
      break;
    }
    BOOLEAN Made = CreatePath(Path);
    Level2Free(Path);
    if (!Made) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_MKDIR_CREATEFAIL, gLevel2HiiHandle, Argument);
      Status = SHELL_ACCESS_DENIED;
      break;
    }
  }
  ShellParamFree(Package);
  return Status;
}

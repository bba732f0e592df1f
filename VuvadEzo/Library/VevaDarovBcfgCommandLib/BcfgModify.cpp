// bcfg mod, modf, modp, modh: a new description or device path for an existing option, read and
// written through the boot manager's load-option records, so that its attributes and optional
// data stay as they were.
#include "Bcfg.h"

#if !QOR_RELEASE_OLDER

#include <Library/UefiBootManagerLib.h>

// Loads the option record, swaps either its description or its path, and writes it back under the
// same number. NewPath holds the new path only until the record takes it over.
SHELL_STATUS BcfgModifyOption(CONST BCFG_REQUEST *Request, UINTN OrderCount) {
  BCFG_OPERATION_KIND Operation = Request->Operation;
  // The position test also guards the lookup in Order below, since Order is NULL when the list is
  // empty.
  if ((Operation == BcfgOpModDescription && Request->Description == NULL) ||
      ((Operation == BcfgOpModFile || Operation == BcfgOpModPath) && Request->FileName == NULL) ||
      (Operation == BcfgOpModHandle && Request->HandleIndex == 0) || Request->Position >= OrderCount) {
    return SHELL_INVALID_PARAMETER;
  }

  EFI_DEVICE_PATH_PROTOCOL *NewPath = NULL;
  if (Operation == BcfgOpModHandle) {
    EFI_DEVICE_PATH_PROTOCOL *HandlePath = NULL;
    SHELL_STATUS ShellStatus =
        BcfgHandleDevicePath(IndexToHandle(Request->HandleIndex), Request->ListKind, &HandlePath);
    if (ShellStatus != SHELL_SUCCESS) {
      return ShellStatus;
    }
    // For the boot list the path belongs to the handle. It is duplicated, because the record frees
    // its path when it is released.
    if (Request->ListKind == BcfgListDriver) {
      NewPath = HandlePath;  // already a new path of its own
    } else if (HandlePath != NULL && (NewPath = DuplicateDevicePath(HandlePath)) == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
  } else if (Operation != BcfgOpModDescription) {
    SHELL_STATUS ShellStatus = BcfgFileDevicePath(Request->FileName, Operation == BcfgOpModPath, &NewPath);
    if (ShellStatus != SHELL_SUCCESS) {
      return ShellStatus;
    }
  }

  CHAR16 Name[BCFG_NAME_LENGTH];
  BcfgOptionName(Name, Request->ListKind, Request->Order[Request->Position]);
  BOOT_MANAGER_LOAD_OPTION Option;
  ZeroMem(&Option, sizeof(Option));
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (EFI_ERROR(EfiBootManagerReadLoadOptionFromVariable(Name, &Option))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NO_OPTIONS, gBcfgHiiHandle);
    ShellStatus = SHELL_NOT_FOUND;
  } else {
    if (Operation == BcfgOpModDescription) {
      // The record frees its description too, while the request's string is freed by
      // BcfgCommandHandler, so the record needs its own copy. The old text is released only once
      // the copy exists.
      CHAR16 *Text = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Request->Description), Request->Description));
      if (Text == NULL) {
        ShellStatus = SHELL_OUT_OF_RESOURCES;
      } else {
        FreePoolBuffer(Option.Description);
        Option.Description = Text;
      }
    } else {
      FreePoolBuffer(Option.FilePath);
      Option.FilePath = NewPath;  // the record owns it from here on
      // Clearing the pointer keeps the cleanup below from freeing the path a second time.
      NewPath = NULL;
    }
    if (ShellStatus == SHELL_SUCCESS && EFI_ERROR(EfiBootManagerWriteLoadOptionVariable(&Option))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_SET_FAIL, gBcfgHiiHandle, u"bcfg", Name);
      ShellStatus = SHELL_INVALID_PARAMETER;
    }
    EfiBootManagerFreeLoadOption(&Option);
  }
  // Still set only when the option could not be read and the path found no owner.
  if (NewPath != NULL) {
    FreePoolBuffer(NewPath);
  }
  return ShellStatus;
}

#endif

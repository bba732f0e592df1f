// touch: sets the modification and last-access times of files (with -r, of whole directory
// trees) to now. A read-only file is refused and a clock that cannot be read fails the file; both
// show in the command's status.
#include "Level3Commands.h"

#include <Library/PoolBuffer.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr SHELL_PARAM_CHECK mTouchParamList[] = {{u"-r", ParamFlag}, {NULL, ParamFlag}};

// TouchUpdateFileTime, telling apart a clock failure (already reported with its own message).
EFI_STATUS UpdateFileTime(SHELL_FILE_HANDLE Handle, BOOLEAN *ClockFailed) {
  *ClockFailed = FALSE;
  PoolBuffer<EFI_FILE_INFO> Info(gShellProtocol->GetFileInfo(Handle));
  if (!Info) {
    return EFI_DEVICE_ERROR;  // the update needs the information it rewrites
  }
  if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = gRT->GetTime(&Info->ModificationTime, NULL);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_ERR_UK, gLevel3HiiHandle, u"gRT->GetTime", Status);
    *ClockFailed = TRUE;
    return EFI_DEVICE_ERROR;
  }
  CopyMem(&Info->LastAccessTime, &Info->ModificationTime, sizeof(EFI_TIME));
  return gShellProtocol->SetFileInfo(Handle, Info.Get());
}

// TouchTreeByHandle with the clock failure passed up. A failing file is reported with id 41 (its
// name and the status) unless the clock failed.
EFI_STATUS TouchTree(CONST CHAR16 *Name, CHAR16 *FileSystem, SHELL_FILE_HANDLE Handle, BOOLEAN Recurse,
                     BOOLEAN *ClockFailed) {
  CHAR16 *OwnFileSystem = NULL;
  if (FileSystem == NULL) {
    OwnFileSystem = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
    if (OwnFileSystem == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 *Separator = StrStr(OwnFileSystem, u"\\");
    if (Separator != NULL) {
      *Separator = u'\0';
    }
    FileSystem = OwnFileSystem;
  }
  EFI_STATUS Status = UpdateFileTime(Handle, ClockFailed);
  if (EFI_ERROR(Status)) {
    if (!*ClockFailed) {
      // The file and why: a read-only file and a read-only volume refuse for different reasons.
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_ERR_FILE, gLevel3HiiHandle, u"touch", Name, Status);
    }
  } else if (Recurse && gShellProtocol->GetFileInfo != NULL) {
    EFI_FILE_INFO *Info = gShellProtocol->GetFileInfo(Handle);
    BOOLEAN Directory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    if (Info != NULL) {
      FreePoolBuffer(Info);
    }
    EFI_SHELL_FILE_INFO *List = NULL;
    if (Directory && EFI_ERROR(gShellProtocol->FindFilesInDir(Handle, &List))) {
      Status = EFI_INVALID_PARAMETER;
    } else if (Directory && List != NULL) {
      for (LIST_LINK *Node = GetFirstNode(&List->Link); Node != &List->Link && !EFI_ERROR(Status);
           Node = GetNextNode(&List->Link, Node)) {
        EFI_SHELL_FILE_INFO *Entry = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
        if (StrCompare(Entry->FileName, u".") == 0 || StrCompare(Entry->FileName, u"..") == 0) {
          continue;
        }
        SHELL_FILE_HANDLE Child = NULL;
        if (EFI_ERROR(
                gShellProtocol->OpenFileByName(Entry->FullName, &Child, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gLevel3HiiHandle, u"touch", Entry->FullName);
          Status = EFI_ACCESS_DENIED;
          continue;
        }
        Status = TouchTree(Entry->FullName, FileSystem, Child, TRUE, ClockFailed);
        gShellProtocol->CloseFile(Child);
        if (Entry->Handle == Child) {
          Entry->Handle = NULL;
        }
      }
      if (EFI_ERROR(gShellProtocol->FreeFileList(&List)) && !EFI_ERROR(Status)) {
        Status = EFI_INVALID_PARAMETER;
      }
    }
  }
  if (OwnFileSystem != NULL) {
    FreePoolBuffer(OwnFileSystem);
  }
  return Status;
}

}  // namespace

EFI_STATUS TouchUpdateFileTime(SHELL_FILE_HANDLE Handle) {
  BOOLEAN ClockFailed;
  return UpdateFileTime(Handle, &ClockFailed);
}

EFI_STATUS TouchTreeByHandle(CONST CHAR16 *Name, CHAR16 *FileSystem, SHELL_FILE_HANDLE Handle, BOOLEAN Recurse) {
  BOOLEAN ClockFailed;
  return TouchTree(Name, FileSystem, Handle, Recurse, &ClockFailed);
}

SHELL_STATUS EFIAPI TouchCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mTouchParamList, u"touch", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  if (ShellParamGetRaw(Package, 1) == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gLevel3HiiHandle, u"touch");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Recurse = ShellParamGetFlag(Package, u"-r");
  CONST CHAR16 *Argument;
  for (UINTN Position = 1; (Argument = ShellParamGetRaw(Package, Position)) != NULL; Position++) {
    EFI_SHELL_FILE_INFO *List = NULL;
    // A read-only file does not open for writing; opened for reading it reaches the update,
    // which refuses it as access denied.
    EFI_STATUS Status = ShellFileListOpen(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List);
    if (EFI_ERROR(Status)) {
      if (List != NULL) {
        ShellFileListFree(&List);
      }
      Status = ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List);
    }
    if (EFI_ERROR(Status)) {
      // touch makes no file: a missing one is named with the cause, on any volume.
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_ERR_FILE, gLevel3HiiHandle, u"touch", Argument, Status);
      ShellStatus = SHELL_NOT_FOUND;
      break;
    }
    if (ShellStatus == SHELL_SUCCESS) {
      if (List == NULL || IsListEmpty(&List->Link)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_NF, gLevel3HiiHandle, u"touch", Argument);
      } else {
        for (LIST_LINK *Node = GetFirstNode(&List->Link); Node != &List->Link && !ShellGetExecutionBreak();
             Node = GetNextNode(&List->Link, Node)) {
          EFI_SHELL_FILE_INFO *File = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
          if (EFI_ERROR(File->Status)) {
            // A read-only file does not open for writing.
            ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gLevel3HiiHandle, u"touch", File->FileName);
            ShellStatus = File->Status == EFI_ACCESS_DENIED ? SHELL_ACCESS_DENIED : SHELL_NOT_FOUND;
            continue;
          }
          BOOLEAN ClockFailed = FALSE;
          EFI_STATUS TreeStatus = TouchTree(File->FullName, NULL, File->Handle, Recurse, &ClockFailed);
          if (ClockFailed) {
            ShellStatus = SHELL_DEVICE_ERROR;
          } else if (TreeStatus == EFI_ACCESS_DENIED || TreeStatus == EFI_WRITE_PROTECTED) {
            ShellStatus = SHELL_ACCESS_DENIED;  // reported by the tree walk
          } else if (EFI_ERROR(TreeStatus)) {
            ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gLevel3HiiHandle, u"touch", File->FileName);
            ShellStatus = SHELL_NOT_FOUND;
          }
        }
      }
    }
    if (List != NULL) {
      ShellFileListFree(&List);
    }
  }
  ShellParamFree(Package);
  return ShellGetExecutionBreak() ? SHELL_ABORTED : ShellStatus;
}

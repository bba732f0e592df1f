// rm (alias del): deletes files and whole directory trees, asking before a non-empty directory
// unless -q is given; never a volume's root, the current directory or one of its ancestors.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK mRmParams[] = {{u"-q", ParamFlag}, {nullptr, ParamFlag}};

// Neither a volume root nor the current directory or one of its ancestors. The guard compares
// the paths on the volume, ignoring case, as plain prefixes: names holding wildcard characters
// are names here, and two map names of one volume are one volume.
BOOLEAN IsValidDeleteTarget(CONST EFI_SHELL_FILE_INFO *Node) {
  if (Node->FullName == nullptr) {
    return FALSE;
  }
  CONST CHAR16 *Colon = StrStr(Node->FullName, u":");
  if (Colon != nullptr && StrLen(Colon) <= 2) {
    return FALSE;
  }
  CONST CHAR16 *Cwd = gShellProtocol->GetCurDir(nullptr);
  if (Cwd == nullptr) {
    return TRUE;
  }
  return !Level2SamePlace(Cwd, Node->FullName) && !Level2IsBelow(Cwd, Node->FullName);
}

}  // namespace

SHELL_STATUS EFIAPI CascadeDelete(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  if (Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_RM_LOG_DETELE_RO, gLevel2HiiHandle, u"rm", Node->FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (Level2IsDirectoryNode(Node) && !IsDirectoryEmpty(Node->Handle)) {
    if (!Quiet) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_RM_LOG_DELETE_CONF, gLevel2HiiHandle, Node->FullName);
      SHELL_PROMPT_ANSWER *Answer = nullptr;
      EFI_STATUS Asked = ShellPromptAsk(PromptYesNo, nullptr, reinterpret_cast<VOID **>(&Answer));
      BOOLEAN Yes = !EFI_ERROR(Asked) && Answer != nullptr && *Answer == AnswerYes;
      Level2Free(Answer);
      if (!Yes) {
        return SHELL_ABORTED;
      }
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(gShellProtocol->FindFilesInDir(Node->Handle, &List)) || List == nullptr) {
      return SHELL_DEVICE_ERROR;
    }
    SHELL_STATUS Status = SHELL_SUCCESS;
    for (EFI_SHELL_FILE_INFO *Entry = Level2FirstNode(List); Entry != nullptr && Status == SHELL_SUCCESS;
         Entry = Level2NextNode(List, Entry)) {
      if (Level2IsDotEntry(Entry->FileName)) {
        continue;
      }
      if (Entry->Handle != nullptr) {
        gShellProtocol->CloseFile(Entry->Handle);
        Entry->Handle = nullptr;
      }
      Entry->Status = gShellProtocol->OpenFileByName(Entry->FullName, &Entry->Handle,
                                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
      if (EFI_ERROR(Entry->Status) && StrStr(Entry->FullName, u":") == nullptr) {
        // The entry's name is relative to the volume: try again with the directory's drive.
        CONST CHAR16 *Colon = StrStr(Node->FullName, u":");
        UINTN DriveLength = Colon != nullptr ? static_cast<UINTN>(Colon - Node->FullName) + 1 : 0;
        CHAR16 *Drive = Level2CopyN(Node->FullName, DriveLength);
        CHAR16 *Name = Drive != nullptr ? Level2Join(Drive, Entry->FullName) : nullptr;
        Level2Free(Drive);
        if (Name == nullptr) {
          Status = SHELL_OUT_OF_RESOURCES;
          break;
        }
        Entry->Handle = nullptr;
        Entry->Status = gShellProtocol->OpenFileByName(Name, &Entry->Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
        Level2Free(Name);
      }
      if (!EFI_ERROR(Entry->Status)) {
        Status = CascadeDelete(Entry, Quiet);
      } else {
        Entry->Handle = nullptr;
        Status = static_cast<SHELL_STATUS>(Entry->Status & ~MAX_BIT);
      }
    }
    gShellProtocol->FreeFileList(&List);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  if (Level2IsDotEntry(Node->FileName)) {
    return SHELL_SUCCESS;
  }
  if (!Quiet) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_RM_LOG_DELETE, gLevel2HiiHandle, Node->FullName);
  }
  // DeleteFile closes the handle whatever happens; a warning (the file was closed but not
  // deleted) is a failure here.
  EFI_STATUS Deleted = gShellProtocol->DeleteFile(Node->Handle);
  Node->Handle = nullptr;
  if (Deleted != EFI_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_RM_LOG_DELETE_ERR, gLevel2HiiHandle, Deleted);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_RM_LOG_DELETE_COMP, gLevel2HiiHandle);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Level2Parse(u"rm", mRmParams, &Package, &Status)) {
    return Status;
  }
  if (ShellParamGetRaw(Package, 1) == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"rm");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Quiet = ShellParamGetFlag(Package, u"-q");
  EFI_SHELL_FILE_INFO *List = nullptr;
  for (UINTN Position = 1; ShellParamGetRaw(Package, Position) != nullptr; Position++) {
    CONST CHAR16 *Argument = ShellParamGetRaw(Package, Position);
    if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) || List == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_NF, gLevel2HiiHandle, u"rm", Argument);
      Status = SHELL_NOT_FOUND;
      break;
    }
  }
  if (Status == SHELL_SUCCESS) {
    // The first failure is the command's result; the other nodes are still deleted.
    for (EFI_SHELL_FILE_INFO *Node = Level2FirstNode(List); Node != nullptr && !ShellGetExecutionBreak();
         Node = Level2NextNode(List, Node)) {
      if (Level2IsDotEntry(Node->FileName)) {
        continue;
      }
      if (EFI_ERROR(Node->Status)) {
        ShellPrintHiiFmt(-1, -1, nullptr, STR_RM_LOG_DELETE_ERR2, gLevel2HiiHandle, Node->Status);
        Status = SHELL_ACCESS_DENIED;
        break;
      }
      if (!IsValidDeleteTarget(Node)) {
        ShellPrintHiiFmt(-1, -1, nullptr, STR_RM_LOG_DELETE_ERR3, gLevel2HiiHandle, Node->FullName);
        Status = SHELL_INVALID_PARAMETER;
        break;
      }
      SHELL_STATUS NodeStatus = CascadeDelete(Node, Quiet);
      if (Status == SHELL_SUCCESS) {
        Status = NodeStatus;
      }
    }
  }
  if (List != nullptr) {
    ShellFileListFree(&List);
  }
  ShellParamFree(Package);
  return Status;
}

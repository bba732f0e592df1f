// mv (aliases ren, move): moves or renames files and directories. Within one file system a move
// is a rename (the file's information record written back with its new path); between file
// systems it is a silent copy followed by a recursive delete of the source.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK mMvParams[] = {{nullptr, ParamFlag}};

// Where the sources of one command go: the resolved path and the attributes of what exists there.
struct MV_DESTINATION {
  CHAR16 *Path;
  UINT64 Attributes;
};

UINTN DriveLength(CONST CHAR16 *Path) {
  CONST CHAR16 *Colon = StrStr(Path, u":");
  return Colon != nullptr ? static_cast<UINTN>(Colon - Path) + 1 : 0;
}

// The destination directory, one '\' and the file name.
CHAR16 *JoinDestination(CONST CHAR16 *DestinationPath, CONST CHAR16 *FileName) {
  UINTN Length = StrLen(DestinationPath);
  BOOLEAN HasSeparator = Length > 0 && DestinationPath[Length - 1] == u'\\';
  return Level2Join(DestinationPath, HasSeparator ? u"" : u"\\", FileName);
}

SHELL_STATUS FindDestination(CONST CHAR16 *Text, CONST CHAR16 *Cwd, BOOLEAN SingleSource, MV_DESTINATION *Found) {
  Found->Path = nullptr;
  Found->Attributes = 0;
  CHAR16 *Rooted = nullptr;
  if (Text[0] == u'\\') {
    // The root of the current directory's volume.
    if (Cwd == nullptr) {
      return SHELL_INVALID_PARAMETER;
    }
    CHAR16 *Drive = Level2CopyN(Cwd, DriveLength(Cwd));
    Rooted = Drive != nullptr ? Level2Join(Drive, u"\\", Text + 1) : nullptr;
    Level2Free(Drive);
    if (Rooted == nullptr) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Text = Rooted;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  EFI_SHELL_FILE_INFO *Matches = nullptr;
  if (EFI_ERROR(ShellFileListOpen(Text, EFI_FILE_MODE_READ, &Matches)) || Matches == nullptr) {
    if (DriveLength(Text) != 0) {
      Found->Path = Level2Copy(Text);
    } else if (Cwd == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_CWD, gLevel2HiiHandle, u"mv");
      Status = SHELL_INVALID_PARAMETER;
    } else {
      Found->Path = JoinDestination(Cwd, Text);
    }
  } else if (Level2ListCount(Matches) > 1) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_MARG_ERROR, gLevel2HiiHandle, u"mv", Text);
    Status = SHELL_INVALID_PARAMETER;
  } else {
    EFI_SHELL_FILE_INFO *Match = Level2FirstNode(Matches);
    Found->Attributes = Match->Info != nullptr ? Match->Info->Attribute : 0;
    if ((Found->Attributes & EFI_FILE_DIRECTORY) != 0) {
      Found->Path = Level2Join(Match->FullName, u"\\");
    } else if (SingleSource) {
      // The name as typed: a name that differs from the existing one only in case is a rename
      // to that spelling.
      Found->Path = DriveLength(Text) != 0 ? Level2Copy(Text)
                    : Cwd != nullptr        ? JoinDestination(Cwd, Text)
                                            : Level2Copy(Match->FullName);
    } else {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_ERROR, gLevel2HiiHandle, u"mv", Text);
      Status = SHELL_INVALID_PARAMETER;
    }
  }
  if (Matches != nullptr) {
    ShellFileListFree(&Matches);
  }
  Level2Free(Rooted);
  if (Status == SHELL_SUCCESS && Found->Path == nullptr) {
    Status = SHELL_OUT_OF_RESOURCES;
  }
  if (Status == SHELL_SUCCESS) {
    PathCleanUpDots(Found->Path);
  }
  return Status;
}

// The source is neither the current directory nor one of its ancestors (compared on the volume,
// ignoring case).
BOOLEAN IsOutsideCurrentDirectory(CONST CHAR16 *SourcePath, CONST CHAR16 *CurrentDirectory) {
  return !Level2SamePlace(CurrentDirectory, SourcePath) && !Level2IsBelow(CurrentDirectory, SourcePath);
}

BOOLEAN IsMoveAllowed(CONST EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *CurrentDirectory, CONST CHAR16 *DestinationPath,
                      UINT64 DestinationAttributes) {
  UINT64 SourceAttributes = Node->Info != nullptr ? Node->Info->Attribute : 0;
  BOOLEAN Directory = (SourceAttributes & EFI_FILE_DIRECTORY) != 0;
  if (Directory && CurrentDirectory != nullptr && !IsOutsideCurrentDirectory(Node->FullName, CurrentDirectory)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_MV_INV_CWD, gLevel2HiiHandle);
    return FALSE;
  }
  if ((SourceAttributes & EFI_FILE_READ_ONLY) != 0 || Node->Status == EFI_WRITE_PROTECTED ||
      (DestinationAttributes & EFI_FILE_READ_ONLY) != 0) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_MV_INV_RO, gLevel2HiiHandle, Node->FullName);
    return FALSE;
  }
  // A directory may not go into itself or below itself (compared on the volume, ignoring case).
  // A file moved onto its own name is a rename to itself.
  BOOLEAN Same = Level2SamePlace(DestinationPath, Node->FullName);
  BOOLEAN Below = Level2IsBelow(DestinationPath, Node->FullName);
  if ((Same && Directory) || Below) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_MV_INV_SUB, gLevel2HiiHandle);
    return FALSE;
  }
  return TRUE;
}

// Drives that name different volumes (not two names of one volume) are different file systems;
// a path without a drive is on the current directory's.
BOOLEAN IsOtherFileSystem(CONST CHAR16 *SourcePath, CONST CHAR16 *DestinationPath) {
  return !Level2SameVolume(SourcePath, DestinationPath);
}

EFI_STATUS RenameWithinVolume(EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *DestinationPath) {
  if (Node->Info == nullptr || Node->Info->Size < SIZE_OF_EFI_FILE_INFO || Node->Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Path = DestinationPath + DriveLength(DestinationPath);
  UINTN Length = StrLen(Path);
  CHAR16 *Name = Level2Join(Path[0] == u'\\' ? u"" : u"\\", Path,
                            Length > 0 && Path[Length - 1] == u'\\' ? Node->FileName : u"");
  EFI_FILE_INFO *Info = Name != nullptr ? static_cast<EFI_FILE_INFO *>(
                                              AllocateZeroedPool(SIZE_OF_EFI_FILE_INFO + StrSize(Name)))
                                        : nullptr;
  if (Info == nullptr) {
    Level2Free(Name);
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_MEM, gLevel2HiiHandle, u"mv");
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Info, Node->Info, SIZE_OF_EFI_FILE_INFO);
  CopyMem(Info->FileName, Name, StrSize(Name));
  Info->Size = SIZE_OF_EFI_FILE_INFO + StrSize(Name);
  EFI_STATUS Status = ShellFileHandleSetInfo(Node->Handle, Info);
  Level2Free(Info);
  Level2Free(Name);
  return Status;
}

EFI_STATUS MoveAcrossVolumes(EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *DestinationPath,
                             SHELL_PROMPT_ANSWER **RememberedAnswer) {
  SHELL_STATUS Copied = CopyOneItem(Node->FullName, DestinationPath, RememberedAnswer, TRUE, u"mv");
  switch (Copied) {
    case SHELL_SUCCESS:
      break;
    case SHELL_ABORTED:
      return EFI_ABORTED;
    case SHELL_ACCESS_DENIED:
      return EFI_ACCESS_DENIED;
    case SHELL_VOLUME_FULL:
      return EFI_VOLUME_FULL;
    default:
      return EFI_UNSUPPORTED;
  }
  SHELL_STATUS Deleted = CascadeDelete(Node, TRUE);
  Node->Handle = nullptr;
  return Deleted == SHELL_SUCCESS ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

SHELL_STATUS ShellStatusOf(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SECURITY_VIOLATION:
      return SHELL_SECURITY_VIOLATION;
    case EFI_WRITE_PROTECTED:
      return SHELL_WRITE_PROTECTED;
    case EFI_OUT_OF_RESOURCES:
      return SHELL_OUT_OF_RESOURCES;
    case EFI_DEVICE_ERROR:
      return SHELL_DEVICE_ERROR;
    case EFI_ACCESS_DENIED:
      return SHELL_ACCESS_DENIED;
    default:
      return SHELL_INVALID_PARAMETER;
  }
}

// Asks before an existing destination is replaced. SHELL_SUCCESS: go on; SHELL_NOT_READY: skip
// this node; SHELL_ABORTED: end the command.
SHELL_STATUS AskToReplace(SHELL_PROMPT_ANSWER **RememberedAnswer) {
  if (*RememberedAnswer != nullptr) {
    return **RememberedAnswer == AnswerAll ? SHELL_SUCCESS : SHELL_ABORTED;
  }
  SHELL_PROMPT_ANSWER *Answer = nullptr;
  EFI_STATUS Asked =
      ShellPromptAskHii(PromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVR, gLevel2HiiHandle, reinterpret_cast<VOID **>(&Answer));
  SHELL_PROMPT_ANSWER Given = !EFI_ERROR(Asked) && Answer != nullptr ? *Answer : AnswerNone;
  if (Given == AnswerAll || Given == AnswerCancel) {
    *RememberedAnswer = Answer;
  } else {
    Level2Free(Answer);
  }
  switch (Given) {
    case AnswerYes:
    case AnswerAll:
      return SHELL_SUCCESS;
    case AnswerNo:
      return SHELL_NOT_READY;
    default:
      return SHELL_ABORTED;
  }
}

// Moves one node to its destination; SHELL_ABORTED ends the command.
SHELL_STATUS MoveNode(EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *NodeDestination, BOOLEAN Joined,
                      CONST MV_DESTINATION &Destination, CONST CHAR16 *Cwd, SHELL_PROMPT_ANSWER **RememberedAnswer) {
  if (!IsMoveAllowed(Node, Cwd, NodeDestination, Destination.Attributes)) {
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiFmt(-1, -1, nullptr, STR_MV_OUTPUT, gLevel2HiiHandle, Node->FullName, NodeDestination);
  // The node itself under another spelling of its name is not an existing destination.
  BOOLEAN SelfRename = Level2SamePlace(Node->FullName, NodeDestination);
  BOOLEAN Exists = !SelfRename && ShellPathExists(NodeDestination) == EFI_SUCCESS;
  if (Exists) {
    SHELL_STATUS Answer = AskToReplace(RememberedAnswer);
    if (Answer != SHELL_SUCCESS) {
      return Answer == SHELL_NOT_READY ? SHELL_SUCCESS : SHELL_ABORTED;
    }
  }
  EFI_STATUS Status;
  if (IsOtherFileSystem(Node->FullName, NodeDestination)) {
    // The copy replaces what exists there; the source goes only once the copy is complete.
    CHAR16 *Target = Level2Copy(NodeDestination);
    UINTN Length = Target != nullptr ? StrLen(Target) : 0;
    if (!Joined && Length > 0 && Target[Length - 1] == u'\\') {
      Target[Length - 1] = u'\0';
    }
    Status = Target != nullptr ? MoveAcrossVolumes(Node, Target, RememberedAnswer) : EFI_OUT_OF_RESOURCES;
    Level2Free(Target);
  } else if (Node->Handle == nullptr || EFI_ERROR(Node->Status)) {
    // Nothing is deleted unless the source can be renamed.
    Status = EFI_ERROR(Node->Status) ? Node->Status : EFI_ACCESS_DENIED;
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_UK, gLevel2HiiHandle, u"mv", Status);
  } else {
    Status = Exists ? ShellFileDeleteByName(NodeDestination) : EFI_SUCCESS;
    if (!EFI_ERROR(Status)) {
      Status = RenameWithinVolume(Node, NodeDestination);
    }
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_UK, gLevel2HiiHandle, u"mv", Status);
    }
  }
  if (EFI_ERROR(Status)) {
    return ShellStatusOf(Status);
  }
  ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_OK, gLevel2HiiHandle);
  return SHELL_SUCCESS;
}

SHELL_STATUS MoveFileList(EFI_SHELL_FILE_INFO *List, SHELL_PROMPT_ANSWER **RememberedAnswer,
                          CONST MV_DESTINATION &Destination) {
  CONST CHAR16 *CurrentDirectory = gShellProtocol->GetCurDir(nullptr);
  CHAR16 *Cwd = CurrentDirectory != nullptr ? Level2Join(CurrentDirectory, u"\\") : nullptr;
  if (Cwd != nullptr) {
    PathCleanUpDots(Cwd);
  }
  BOOLEAN DestinationIsDirectory = ShellPathIsDirectory(Destination.Path) == EFI_SUCCESS;
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO *Node = Level2FirstNode(List); Node != nullptr && !ShellGetExecutionBreak();
       Node = Level2NextNode(List, Node)) {
    if (Level2IsDotEntry(Node->FileName)) {
      continue;
    }
    CHAR16 *NodeDestination = DestinationIsDirectory ? JoinDestination(Destination.Path, Node->FileName)
                                                     : Level2Copy(Destination.Path);
    if (NodeDestination == nullptr) {
      Status = SHELL_OUT_OF_RESOURCES;
      break;
    }
    SHELL_STATUS Moved = MoveNode(Node, NodeDestination, DestinationIsDirectory, Destination, Cwd, RememberedAnswer);
    Level2Free(NodeDestination);
    if (Status == SHELL_SUCCESS) {
      Status = Moved;
    }
    if (Moved == SHELL_ABORTED) {
      break;
    }
  }
  Level2Free(Cwd);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI MvCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Level2Parse(u"mv", mMvParams, &Package, &Status)) {
    return Status;
  }
  UINTN Count = ShellParamCount(Package);
  CONST CHAR16 *Cwd = gShellProtocol->GetCurDir(nullptr);
  if (Count <= 1) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"mv");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count == 2 && Cwd == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_CWD, gLevel2HiiHandle, u"mv");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // One argument moves into the current directory; otherwise the last argument is the target.
  CHAR16 *DestinationText = Count == 2 ? Level2Join(Cwd, u"\\") : nullptr;
  CHAR16 *Clean = nullptr;
  EFI_STATUS Stripped = StripQuotes(Count == 2 ? DestinationText : ShellParamGetRaw(Package, Count - 1), &Clean);
  Level2Free(DestinationText);
  if (EFI_ERROR(Stripped)) {
    ShellParamFree(Package);
    return Stripped == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  UINTN Sources = Count == 2 ? 1 : Count - 2;
  // The destination is resolved once, with the first list that opens: a file named by it that
  // the first source creates is then an existing destination for the next ones.
  MV_DESTINATION Destination = {nullptr, 0};
  BOOLEAN Resolved = FALSE;
  SHELL_PROMPT_ANSWER *RememberedAnswer = nullptr;
  for (UINTN Position = 1; Position <= Sources && !ShellGetExecutionBreak(); Position++) {
    CONST CHAR16 *Argument = ShellParamGetRaw(Package, Position);
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) || List == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_NF, gLevel2HiiHandle, u"mv", Argument);
      Status = Status == SHELL_SUCCESS ? SHELL_NOT_FOUND : Status;
      continue;
    }
    SHELL_STATUS Moved = SHELL_SUCCESS;
    if (!Resolved) {
      Moved = FindDestination(Clean, Cwd, Sources == 1 && Level2ListCount(List) == 1, &Destination);
      Resolved = Moved == SHELL_SUCCESS;
    }
    if (Resolved) {
      Moved = MoveFileList(List, &RememberedAnswer, Destination);
    }
    Status = Status == SHELL_SUCCESS ? Moved : Status;
    if (EFI_ERROR(ShellFileListFree(&List)) && Status == SHELL_SUCCESS) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_FILE, gLevel2HiiHandle, u"mv", ShellParamGetRaw(Package, 1),
                       EFI_ACCESS_DENIED);
      Status = SHELL_ACCESS_DENIED;
    }
    if (Moved == SHELL_ABORTED || !Resolved) {
      break;
    }
  }
  Level2Free(Destination.Path);
  Level2Free(RememberedAnswer);
  Level2Free(Clean);
  ShellParamFree(Package);
  return ShellGetExecutionBreak() ? SHELL_ABORTED : Status;
}

// cp (alias copy): copies files, and with -r directory trees, to a file name or into a directory.
// The request is checked before anything is written; an existing file is replaced only after a
// question (none in silent mode), and only when the destination volume has room for the source.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

constexpr SHELL_PARAM_CHECK mCpParams[] = {{u"-r", ParamFlag}, {u"-q", ParamFlag}, {nullptr, ParamFlag}};

// The shell's fixed file-operation size: the copy moves the data in chunks of this many bytes.
constexpr UINTN kCopyChunkSize = 4096;

SHELL_STATUS ValidateAndCopy(EFI_SHELL_FILE_INFO *List, CONST CHAR16 *Destination, BOOLEAN Silent, BOOLEAN Recursive,
                             SHELL_PROMPT_ANSWER **RememberedAnswer, SHELL_FILE_HANDLE IntoFolder);
SHELL_STATUS CopyItem(CONST CHAR16 *SourcePath, SHELL_FILE_HANDLE Listed, CONST CHAR16 *DestinationPath,
                      SHELL_PROMPT_ANSWER **RememberedAnswer, BOOLEAN Silent, CONST CHAR16 *CommandName,
                      SHELL_FILE_HANDLE IntoFolder);

BOOLEAN IsDirectoryPath(CONST CHAR16 *Path) { return ShellPathIsDirectory(Path) == EFI_SUCCESS; }

// The root of the current directory's volume ("FS0:\" for "FS0:\a\b").
CHAR16 *CurrentVolumeRoot(CONST CHAR16 *Cwd) {
  CONST CHAR16 *Colon = StrStr(Cwd, u":");
  UINTN Length = Colon != nullptr ? static_cast<UINTN>(Colon - Cwd) + 1 : 0;
  CHAR16 *Drive = Level2CopyN(Cwd, Length);
  CHAR16 *Root = Drive != nullptr ? Level2Join(Drive, u"\\") : nullptr;
  Level2Free(Drive);
  return Root;
}

// Directory and name with exactly one '\' between them.
CHAR16 *JoinOnce(CONST CHAR16 *Directory, CONST CHAR16 *Name) {
  UINTN Length = StrLen(Directory);
  BOOLEAN HasSeparator = Length > 0 && Directory[Length - 1] == u'\\';
  while (*Name == u'\\') {
    Name++;
  }
  return Level2Join(Directory, HasSeparator ? u"" : u"\\", Name);
}

// The last name of Path: what it is called in its folder.
CONST CHAR16 *LastName(CONST CHAR16 *Path) {
  CONST CHAR16 *Name = Path;
  for (CONST CHAR16 *At = Path; *At != u'\0'; At++) {
    if (*At == u'\\') {
      Name = At + 1;
    }
  }
  return Name;
}

// Opens Path (NULL Folder) by name, or else the last name of Path in Folder, the open folder that
// holds it: straight through the folder's file protocol, without the shell's walk from the
// volume's root. A file created in a folder takes no attributes, as the shell library's create by
// name leaves it.
EFI_STATUS OpenDestination(CONST CHAR16 *Path, SHELL_FILE_HANDLE Folder, UINT64 OpenMode, SHELL_FILE_HANDLE *Handle) {
  *Handle = nullptr;
  if (Folder == nullptr) {
    return ShellFileOpenByName(Path, Handle, OpenMode, 0);
  }
  EFI_FILE_PROTOCOL *Directory = ShellHandleToFileProtocol(Folder);
  CHAR16 *Name = Level2Copy(LastName(Path));
  if (Directory == nullptr || Name == nullptr) {
    Level2Free(Name);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_PROTOCOL *Opened = nullptr;
  EFI_STATUS Status = Directory->Open(Directory, &Opened, Name, OpenMode, 0);
  Level2Free(Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Handle = Opened;
  if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) {
    return EFI_SUCCESS;
  }
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(*Handle);
  Status = Info != nullptr ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  if (Info != nullptr) {
    Info->Attribute = 0;
    Status = ShellFileHandleSetInfo(*Handle, Info);
    Level2Free(Info);
  }
  if (EFI_ERROR(Status)) {
    ShellFileHandleClose(Handle);
    *Handle = nullptr;
  }
  return Status;
}

// What Path names now, from one open (in Folder as for OpenDestination): whether it opens (an
// existing file to replace), its size then (0 when unknown), and whether it is a directory. A path
// that does not open is a directory only as a bare map name ("fs0:"), as the shell library's
// directory test has it.
struct DESTINATION_STATE {
  BOOLEAN Exists;
  BOOLEAN IsDirectory;
  UINT64 Size;
};

DESTINATION_STATE LookAtDestination(CONST CHAR16 *Path, SHELL_FILE_HANDLE Folder) {
  DESTINATION_STATE State = {FALSE, FALSE, 0};
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(OpenDestination(Path, Folder, EFI_FILE_MODE_READ, &Handle))) {
    State.Exists = TRUE;
    EFI_FILE_INFO *Info = ShellFileHandleGetInfo(Handle);
    if (Info != nullptr) {
      State.IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      State.Size = Info->FileSize;
    }
    Level2Free(Info);
    ShellFileHandleClose(&Handle);
    return State;
  }
  CHAR16 *Copy = Level2Copy(Path);
  CHAR16 *Colon = Copy != nullptr ? StrStr(Copy, u":") : nullptr;
  if (Colon != nullptr && Colon[1] != u'\0' && Colon[2] == u'\0') {
    Colon[1] = u'\0';
  }
  State.IsDirectory = Colon != nullptr && gShellProtocol->GetDevicePathFromMap(Copy) != nullptr;
  Level2Free(Copy);
  return State;
}

// The free space of the volume that will hold Path: through IntoFolder, the folder of Path the
// copy holds open (NULL: none), or else through Path's directory; FALSE when it cannot be read.
BOOLEAN DestinationFreeSpace(CONST CHAR16 *Path, SHELL_FILE_HANDLE IntoFolder, UINT64 *FreeSpace) {
  if (IntoFolder != nullptr) {
    EFI_FILE_SYSTEM_INFO *Volume = Level2GetVolumeInfo(IntoFolder);
    if (Volume == nullptr) {
      return FALSE;
    }
    *FreeSpace = Volume->FreeSpace;
    Level2Free(Volume);
    return TRUE;
  }
  CHAR16 *Directory = Level2Copy(Path);
  if (Directory == nullptr) {
    return FALSE;
  }
  PathStripLastItem(Directory);
  SHELL_FILE_HANDLE Handle = nullptr;
  BOOLEAN Known = FALSE;
  if (!EFI_ERROR(ShellFileOpenByName(Directory, &Handle, EFI_FILE_MODE_READ, 0))) {
    EFI_FILE_SYSTEM_INFO *Volume = Level2GetVolumeInfo(Handle);
    if (Volume != nullptr) {
      *FreeSpace = Volume->FreeSpace;
      Known = TRUE;
    }
    Level2Free(Volume);
    ShellFileHandleClose(&Handle);
  }
  Level2Free(Directory);
  return Known;
}

// Deletes the file Path when it opens for writing, as the shell library's delete by name does,
// but without its wildcard search for the name: that lists the whole destination folder, once
// for every file a copy writes into it.
VOID DeleteExistingFile(CONST CHAR16 *Path) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(ShellFileOpenByName(Path, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    ShellFileHandleDelete(&Handle);
  }
}

// Moves the bytes of Source to Destination in chunks.
SHELL_STATUS CopyData(SHELL_FILE_HANDLE Source, SHELL_FILE_HANDLE Destination, CONST CHAR16 *SourcePath,
                      CONST CHAR16 *DestinationPath, CONST CHAR16 *CommandName) {
  VOID *Buffer = AllocatePoolBuffer(kCopyChunkSize);
  if (Buffer == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_OUT_MEM, gLevel2HiiHandle, CommandName);
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (;;) {
    UINTN ReadSize = kCopyChunkSize;
    EFI_STATUS Read = ShellFileHandleRead(Source, &ReadSize, Buffer);
    if (EFI_ERROR(Read)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_CPY_READ_ERROR, gLevel2HiiHandle, CommandName, SourcePath);
      Status = static_cast<SHELL_STATUS>(Read & ~MAX_BIT);
      break;
    }
    UINTN WriteSize = ReadSize;
    EFI_STATUS Written = ReadSize > 0 ? ShellFileHandleWrite(Destination, &WriteSize, Buffer) : EFI_SUCCESS;
    if (!EFI_ERROR(Written) && WriteSize != ReadSize) {
      Written = EFI_VOLUME_FULL;
    }
    if (EFI_ERROR(Written)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_CPY_WRITE_ERROR, gLevel2HiiHandle, CommandName, DestinationPath);
      Status = static_cast<SHELL_STATUS>(Written & ~MAX_BIT);
      break;
    }
    if (ReadSize < kCopyChunkSize) {
      break;
    }
  }
  Level2Free(Buffer);
  return Status;
}

// Copies one file from Source, open for reading at its start (NULL: it did not open), which the
// caller closes; SourceSize is its size (0 when unknown). The room on the destination volume is
// checked before the destination is touched, so a failure leaves an existing destination as it was.
SHELL_STATUS CopyFile(SHELL_FILE_HANDLE Source, UINT64 SourceSize, CONST CHAR16 *SourcePath,
                      CONST CHAR16 *DestinationPath, CONST CHAR16 *CommandName, SHELL_FILE_HANDLE IntoFolder) {
  if (Source == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_SRC_OPEN_FAIL, gLevel2HiiHandle, CommandName, SourcePath);
    return SHELL_ACCESS_DENIED;
  }
  // A directory of that name is never deleted to make room for a file.
  DESTINATION_STATE Existing = LookAtDestination(DestinationPath, IntoFolder);
  if (Existing.IsDirectory) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_DEST_OPEN_FAIL, gLevel2HiiHandle, CommandName, DestinationPath);
    return SHELL_ACCESS_DENIED;
  }
  UINT64 OldSize = Existing.Size;
  UINT64 Needed = SourceSize > OldSize ? SourceSize - OldSize : 0;
  UINT64 FreeSpace = 0;
  if (DestinationFreeSpace(DestinationPath, IntoFolder, &FreeSpace) && FreeSpace < Needed) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_CPY_FAIL, gLevel2HiiHandle, CommandName);
    return SHELL_VOLUME_FULL;
  }
  if (Existing.Exists) {
    DeleteExistingFile(DestinationPath);
  }
  SHELL_FILE_HANDLE Destination = nullptr;
  if (EFI_ERROR(OpenDestination(DestinationPath, IntoFolder,
                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, &Destination))) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_DEST_OPEN_FAIL, gLevel2HiiHandle, CommandName, DestinationPath);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Status = CopyData(Source, Destination, SourcePath, DestinationPath, CommandName);
  ShellFileHandleClose(&Destination);
  return Status;
}

SHELL_STATUS CopyDirectory(CONST CHAR16 *SourcePath, CONST CHAR16 *DestinationPath,
                           SHELL_PROMPT_ANSWER **RememberedAnswer, BOOLEAN Silent, CONST CHAR16 *CommandName) {
  SHELL_FILE_HANDLE Created = nullptr;
  if (EFI_ERROR(ShellFileCreateDirectory(DestinationPath, &Created))) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_DEST_DIR_FAIL, gLevel2HiiHandle, CommandName, DestinationPath);
    return SHELL_ACCESS_DENIED;
  }
  // The new folder stays open while its files are copied into it: it is where the room for each
  // is read, and it stands for the folders above them, which are there since it was made.
  CHAR16 *Pattern = JoinOnce(SourcePath, u"*");
  CHAR16 *Into = Level2Join(DestinationPath, u"\\");
  SHELL_STATUS Status = SHELL_OUT_OF_RESOURCES;
  if (Pattern != nullptr && Into != nullptr) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    Status = SHELL_SUCCESS;
    if (!EFI_ERROR(ShellFileListOpen(Pattern, EFI_FILE_MODE_READ, &List)) && List != nullptr) {
      Status = ValidateAndCopy(List, Into, Silent, TRUE, RememberedAnswer, Created);
      ShellFileListFree(&List);
    }
  }
  if (Created != nullptr) {
    ShellFileHandleClose(&Created);
  }
  Level2Free(Pattern);
  Level2Free(Into);
  return Status;
}

// The destination path of one node (see the handler's rules for a single named target); Cwd is
// the current directory (NULL when there is none).
SHELL_STATUS BuildDestinationPath(CONST EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *Destination, BOOLEAN NamesTarget,
                                  CONST CHAR16 *Cwd, CHAR16 **Path) {
  BOOLEAN HasDrive = StrStr(Destination, u":") != nullptr;
  if (NamesTarget) {
    if (HasDrive) {
      *Path = Level2Copy(Destination);
    } else if (Destination[0] == u'\\' && Cwd != nullptr) {
      // A leading '\' names the root of the current volume, as it does for a directory.
      CHAR16 *Root = CurrentVolumeRoot(Cwd);
      *Path = Root != nullptr ? JoinOnce(Root, Destination + 1) : nullptr;
      Level2Free(Root);
    } else if (Cwd == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_DIR, gLevel2HiiHandle, u"cp", Destination);
      return SHELL_INVALID_PARAMETER;
    } else {
      *Path = JoinOnce(Cwd, Destination);
    }
  } else {
    CHAR16 *Directory = nullptr;
    if (Destination[0] == u'\\' && Cwd != nullptr) {
      CHAR16 *Root = CurrentVolumeRoot(Cwd);
      Directory = Root != nullptr ? JoinOnce(Root, Destination + 1) : nullptr;
      Level2Free(Root);
    } else if (!HasDrive && Cwd != nullptr) {
      Directory = JoinOnce(Cwd, Destination);
    } else if (!HasDrive) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_DIR, gLevel2HiiHandle, u"cp", Destination);
      return SHELL_INVALID_PARAMETER;
    } else {
      Directory = Level2Copy(Destination);
    }
    *Path = Directory != nullptr ? JoinOnce(Directory, Node->FileName) : nullptr;
    Level2Free(Directory);
  }
  return *Path != nullptr ? SHELL_SUCCESS : SHELL_OUT_OF_RESOURCES;
}

// Checks and copies one node to its destination path. IntoFolder: the open destination folder
// the copy made for the node's list (NULL: none), whose own path and parents need no check.
SHELL_STATUS CopyNode(CONST EFI_SHELL_FILE_INFO *Node, CHAR16 *Path, BOOLEAN Silent,
                      SHELL_PROMPT_ANSWER **RememberedAnswer, SHELL_FILE_HANDLE IntoFolder) {
  if (IntoFolder == nullptr && EFI_ERROR(CheckParentDirectories(Path))) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_DIR_WNF, gLevel2HiiHandle, u"cp", Path);
    return SHELL_DEVICE_ERROR;
  }
  PathCleanUpDots(Path);
  // Paths are compared on the volume, ignoring case: FS0:\a and hd0a1:\A may be one file.
  if (Level2IsDirectoryNode(Node) && IsDirectoryPath(Path) &&
      (Level2SamePlace(Node->FullName, Path) || Level2IsBelow(Node->FullName, Path))) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_SD_PARENT, gLevel2HiiHandle, u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  // The same file under another spelling of its name is nothing to do.
  if (Level2SamePlace(Node->FullName, Path)) {
    return SHELL_SUCCESS;
  }
  if (Level2IsBelow(Path, Node->FullName)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_SD_SAME, gLevel2HiiHandle, u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  if (!Silent) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_OUTPUT, gLevel2HiiHandle, Node->FullName, Path);
  }
  return CopyItem(Node->FullName, Node->Handle, Path, RememberedAnswer, Silent, u"cp", IntoFolder);
}

SHELL_STATUS ValidateAndCopy(EFI_SHELL_FILE_INFO *List, CONST CHAR16 *Destination, BOOLEAN Silent, BOOLEAN Recursive,
                             SHELL_PROMPT_ANSWER **RememberedAnswer, SHELL_FILE_HANDLE IntoFolder) {
  CHAR16 *Clean = nullptr;
  EFI_STATUS Stripped = StripQuotes(Destination, &Clean);
  if (EFI_ERROR(Stripped)) {
    return Stripped == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  BOOLEAN DestinationIsDirectory = IsDirectoryPath(Clean);
  UINTN Count = Level2ListCount(List);
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!DestinationIsDirectory && Count > 1) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NOT_DIR, gLevel2HiiHandle, u"cp", Clean);
    Status = SHELL_INVALID_PARAMETER;
  }
  for (EFI_SHELL_FILE_INFO *Node = Level2FirstNode(List); Node != nullptr && Status == SHELL_SUCCESS;
       Node = Level2NextNode(List, Node)) {
    if (Level2IsDotEntry(Node->FileName) || !Level2IsDirectoryNode(Node)) {
      continue;
    }
    if (!Recursive) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_DIR_REQ, gLevel2HiiHandle, u"cp");
      Status = SHELL_INVALID_PARAMETER;
    } else if (!DestinationIsDirectory) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NOT_DIR, gLevel2HiiHandle, u"cp", Clean);
      Status = SHELL_INVALID_PARAMETER;
    }
  }
  // Asked once for the whole list: the text stays among the command line's returned buffers
  // until the line ends, so one for every file would make their list grow with the copy.
  CONST CHAR16 *Cwd = gShellProtocol->GetCurDir(nullptr);
  SHELL_PROMPT_ANSWER *TopAnswer = nullptr;
  SHELL_PROMPT_ANSWER **Answer = RememberedAnswer != nullptr ? RememberedAnswer : &TopAnswer;
  for (EFI_SHELL_FILE_INFO *Node = Level2FirstNode(List); Node != nullptr && Status == SHELL_SUCCESS;
       Node = Level2NextNode(List, Node)) {
    if (ShellGetExecutionBreak()) {
      Status = SHELL_ABORTED;
      break;
    }
    if (Level2IsDotEntry(Node->FileName)) {
      continue;
    }
    CHAR16 *Path = nullptr;
    Status = BuildDestinationPath(Node, Clean, Count == 1 && !DestinationIsDirectory, Cwd, &Path);
    if (Status == SHELL_SUCCESS) {
      Status = CopyNode(Node, Path, Silent, Answer, IntoFolder);
    }
    Level2Free(Path);
  }
  if (RememberedAnswer == nullptr) {
    if (Status == SHELL_SUCCESS) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_OK, gLevel2HiiHandle);
    }
    Level2Free(TopAnswer);
  }
  Level2Free(Clean);
  return Status;
}

SHELL_STATUS CopyToDestination(EFI_SHELL_FILE_INFO *List, CONST CHAR16 *Destination, BOOLEAN Silent,
                               BOOLEAN Recursive) {
  EFI_SHELL_FILE_INFO *Matches = nullptr;
  if (EFI_ERROR(ShellFileListOpen(Destination, EFI_FILE_MODE_READ, &Matches)) || Matches == nullptr) {
    return ValidateAndCopy(List, Destination, Silent, Recursive, nullptr, nullptr);
  }
  SHELL_STATUS Status;
  EFI_SHELL_FILE_INFO *Match = Level2FirstNode(Matches);
  if (Level2ListCount(Matches) > 1) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_MARG_ERROR, gLevel2HiiHandle, u"cp", Destination);
    Status = SHELL_INVALID_PARAMETER;
  } else {
    EFI_FILE_INFO *Info = gShellProtocol->GetFileInfo(Match->Handle);
    if (Info != nullptr && (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_CP_DEST_ERROR, gLevel2HiiHandle, u"cp");
      Status = SHELL_ACCESS_DENIED;
    } else {
      Status = ValidateAndCopy(List, Match->FullName, Silent, Recursive, nullptr, nullptr);
    }
    Level2Free(Info);
  }
  ShellFileListFree(&Matches);
  return Status;
}

// Copies one file or tree. Listed: the source's handle in the file list it came from (NULL:
// none), which the copy reads from instead of opening the source again and leaves open to the
// list; IntoFolder as for CopyNode.
SHELL_STATUS CopyItem(CONST CHAR16 *SourcePath, SHELL_FILE_HANDLE Listed, CONST CHAR16 *DestinationPath,
                      SHELL_PROMPT_ANSWER **RememberedAnswer, BOOLEAN Silent, CONST CHAR16 *CommandName,
                      SHELL_FILE_HANDLE IntoFolder) {
  // One file under two spellings of its name: copying would delete it.
  if (Level2SamePlace(SourcePath, DestinationPath)) {
    return SHELL_SUCCESS;
  }
  if (!Silent && ShellPathExists(DestinationPath) == EFI_SUCCESS) {
    if (*RememberedAnswer == nullptr) {
      SHELL_PROMPT_ANSWER *Answer = nullptr;
      EFI_STATUS Asked = ShellPromptAskHii(PromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVR, gLevel2HiiHandle,
                                           reinterpret_cast<VOID **>(&Answer));
      SHELL_PROMPT_ANSWER Given = !EFI_ERROR(Asked) && Answer != nullptr ? *Answer : AnswerNone;
      if (Given == AnswerAll || Given == AnswerCancel) {
        *RememberedAnswer = Answer;
      } else {
        Level2Free(Answer);
      }
      if (Given == AnswerNo) {
        return SHELL_SUCCESS;
      }
      if (Given != AnswerYes && Given != AnswerAll) {
        return SHELL_ABORTED;
      }
    } else if (**RememberedAnswer == AnswerCancel) {
      return SHELL_ABORTED;
    }
  }
  // The source is opened once (unless its list holds it open): to tell a directory from a file,
  // and to copy the file from.
  SHELL_FILE_HANDLE Source = Listed;
  BOOLEAN IsDirectory;
  UINT64 SourceSize = 0;
  if (Source != nullptr || !EFI_ERROR(ShellFileOpenByName(SourcePath, &Source, EFI_FILE_MODE_READ, 0))) {
    EFI_FILE_INFO *Info = ShellFileHandleGetInfo(Source);
    IsDirectory = Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    SourceSize = Info != nullptr ? Info->FileSize : 0;
    Level2Free(Info);
  } else {
    Source = nullptr;
    IsDirectory = ShellPathIsDirectory(SourcePath) == EFI_SUCCESS;  // a bare map name
  }
  if (Source != nullptr && Source != Listed && IsDirectory) {
    ShellFileHandleClose(&Source);
  }
  if (IsDirectory) {
    return CopyDirectory(SourcePath, DestinationPath, RememberedAnswer, Silent, CommandName);
  }
  SHELL_STATUS Status;
  if (Source == Listed && Source != nullptr && EFI_ERROR(ShellFileHandleSetPosition(Source, 0))) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_CPY_READ_ERROR, gLevel2HiiHandle, CommandName, SourcePath);
    Status = SHELL_DEVICE_ERROR;
  } else {
    Status = CopyFile(Source, SourceSize, SourcePath, DestinationPath, CommandName, IntoFolder);
  }
  if (Source != nullptr && Source != Listed) {
    ShellFileHandleClose(&Source);
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI CopyOneItem(CONST CHAR16 *SourcePath, CONST CHAR16 *DestinationPath,
                                SHELL_PROMPT_ANSWER **RememberedAnswer, BOOLEAN Silent, CONST CHAR16 *CommandName) {
  return CopyItem(SourcePath, nullptr, DestinationPath, RememberedAnswer, Silent, CommandName, nullptr);
}

SHELL_STATUS EFIAPI CpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Level2Parse(u"cp", mCpParams, &Package, &Status)) {
    return Status;
  }
  BOOLEAN Recursive = ShellParamGetFlag(Package, u"-r");
  BOOLEAN Silent = gShellProtocol->BatchIsActive() || ShellParamGetFlag(Package, u"-q");
  UINTN Count = ShellParamCount(Package);
  // Sources are only read: opened for reading, a file on a read-only volume or with the
  // read-only attribute copies like any other.
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (Count <= 1) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"cp");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Count == 2) {
    CONST CHAR16 *Argument = ShellParamGetRaw(Package, 1);
    CONST CHAR16 *Cwd = gShellProtocol->GetCurDir(nullptr);
    if (Cwd == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_CWD, gLevel2HiiHandle, u"cp");
      Status = SHELL_INVALID_PARAMETER;
    } else if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List)) ||
               List == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_NF, gLevel2HiiHandle, u"cp", Argument);
      Status = SHELL_NOT_FOUND;
    } else {
      CHAR16 *Destination = Level2Copy(Cwd);
      if (Destination == nullptr) {
        ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_OUT_MEM, gLevel2HiiHandle, u"cp");
        Status = SHELL_OUT_OF_RESOURCES;
      } else {
        Status = CopyToDestination(List, Destination, Silent, Recursive);
      }
      Level2Free(Destination);
    }
  } else {
    for (UINTN Position = 1; Position + 1 < Count && !ShellGetExecutionBreak(); Position++) {
      CONST CHAR16 *Argument = ShellParamGetRaw(Package, Position);
      if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
        ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_NF, gLevel2HiiHandle, u"cp", Argument);
        Status = SHELL_NOT_FOUND;
        break;
      }
    }
    // Ctrl-C while the sources were gathered: nothing is copied, and the command says so
    // instead of reporting success.
    if (Status == SHELL_SUCCESS && ShellGetExecutionBreak()) {
      Status = SHELL_ABORTED;
    }
    if (Status == SHELL_SUCCESS && List != nullptr && !IsListEmpty(&List->Link)) {
      CONST CHAR16 *Given = ShellParamGetRaw(Package, Count - 1);
      CHAR16 *Destination = Level2Copy(Given);
      if (Destination != nullptr && StrCompare(PathCleanUpDots(Destination), Given) != 0) {
        // "." and ".." items of a relative destination are resolved on the full path (a\..\b is
        // b, not a\b); a destination without them keeps the text it was given.
        CHAR16 *Full = Level2ResolvePath(Given);
        if (Full != nullptr) {
          Level2Free(Destination);
          Destination = Full;
        }
      }
      if (Destination == nullptr) {
        Status = SHELL_OUT_OF_RESOURCES;
      } else {
        Status = CopyToDestination(List, Destination, Silent, Recursive);
        if (Status == SHELL_SUCCESS && EFI_ERROR(ShellFileListFree(&List))) {
          ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_FILE, gLevel2HiiHandle, u"cp", Destination, MAX_BIT);
          Status = SHELL_ACCESS_DENIED;
        }
      }
      Level2Free(Destination);
    }
  }
  if (List != nullptr) {
    ShellFileListFree(&List);
  }
  ShellParamFree(Package);
  return Status;
}

// Files by name or device path, directories, deleting, and the forwarders to the bound table of
// file operations.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// "NUL" and "NULL" name the shell's NUL file, whose attributes are not set.
BOOLEAN IsNulName(CONST CHAR16 *FileName) {
  // The older release knows the one spelling "NUL". The other also takes "NULL", and "nul" too
  // when a collation protocol is there to ignore case.
  if (QOR_RELEASE_OLDER) {
    return StrCompare(FileName, u"NUL") == 0;
  }
  return ShellLibNamesEqual(FileName, u"NUL") || ShellLibNamesEqual(FileName, u"NULL");
}

// Creates the parent directory of FileName (one level; a failure is not an error).
VOID CreateParent(CONST CHAR16 *FileName) {
  // The path helpers edit in place and FileName is constant, so they work on a copy. When memory
  // is short the parent is not made, and the open that follows reports the outcome.
  CHAR16 *Parent = (CHAR16 *)AllocateCopyPool(StrSize(FileName), FileName);
  if (Parent == NULL) {
    return;
  }
  PathCleanUpDots(Parent);
  BOOLEAN HasParent = PathStripLastItem(Parent) && Parent[0] != 0;
  UINTN Length = StrLen(Parent);
  // Length > 1 keeps the index Length - 2 in range and leaves a lone "\" whole. "fs0:\" has ':'
  // before its last character and is left whole too.
  if (Length > 1 && Parent[Length - 1] == u'\\' && Parent[Length - 2] != u':') {
    Parent[Length - 1] = 0;  // "fs0:\new\" names the directory fs0:\new; a root keeps its '\'
  }
  if (HasParent) {
    SHELL_FILE_HANDLE Handle = NULL;
    // Only the directory's existence matters, so its handle is closed at once. For
    // "fs0:\a\b\c.txt" just "fs0:\a\b" is asked for, not "fs0:\a" before it.
    if (!EFI_ERROR(ShellFileCreateDirectory(Parent, &Handle)) && Handle != NULL) {
      ShellFileHandleClose(&Handle);
    }
  }
  FreePoolBuffer(Parent);
}

// Opens the file-path nodes left in FilePath one by one from the root of the volume that holds
// the rest of it (without a shell).
EFI_STATUS OpenByNodes(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *DeviceHandle, SHELL_FILE_HANDLE *FileHandle,
                       UINT64 OpenMode, UINT64 Attributes) {
  // This moves the caller's *FilePath past the volume's part, leaving the file nodes for the loop
  // below. After success it points at the end node, after a failure in the loop at the node that
  // failed.
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, FilePath, DeviceHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  Status = gBS->HandleProtocol(*DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Current = NULL;
  Status = Volume->OpenVolume(Volume, &Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Current is the one file open at the top of each round. Every way out of the loop closes it or,
  // at the end, hands it to the caller.
  while (!IsDevicePathEnd(*FilePath)) {
    if (DevicePathType(*FilePath) != MEDIA_DEVICE_PATH || DevicePathSubType(*FilePath) != MEDIA_FILEPATH_DP) {
      Current->Close(Current);
      return EFI_INVALID_PARAMETER;
    }
    // The node's text need not be aligned within the path: take a copy.
    UINTN Length = DevicePathNodeLength(*FilePath);
    // A node has a 4-byte header, so the least length is 6, room for one character. A length under
    // 4 would wrap TextSize round to a huge number.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(CHAR16)) {
      Current->Close(Current);
      return EFI_INVALID_PARAMETER;
    }
    UINTN TextSize = Length - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    // The extra zeroed character ends the name even when the node's text carries no terminator.
    CHAR16 *Name = (CHAR16 *)AllocateZeroedPool(TextSize + sizeof(CHAR16));
    if (Name == NULL) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Name, (UINT8 *)*FilePath + sizeof(EFI_DEVICE_PATH_PROTOCOL), TextSize);
    EFI_FILE_PROTOCOL *Next = NULL;
    // The plain open comes first so that existing items are taken as they are; Attributes go only
    // to the second try, made when this one fails and creation was asked for.
    Status = Current->Open(Current, &Next, Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
      Status = Current->Open(Current, &Next, Name, OpenMode, Attributes);
    }
    FreePoolBuffer(Name);
    // Closed before the status is tested, so the parent is released whether or not the child
    // opened.
    Current->Close(Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
    *FilePath = NextDevicePathNode(*FilePath);
  }
  *FileHandle = (SHELL_FILE_HANDLE)Current;
  return EFI_SUCCESS;
}

}  // namespace

// Opens through the shell. With the create bit it first makes the parent directory and afterwards
// writes Attributes to the file, even to one that already existed. On success the caller owns the
// handle.
EFI_STATUS EFIAPI ShellFileOpenByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                      UINT64 Attributes) {
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gShellProtocol == NULL) {
    return EFI_DEVICE_ERROR;  // no shell to turn the name into a device path
  }
  BOOLEAN Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create) {
    // OpenFileByName takes no attributes, so a directory has to be made through the shell's
    // CreateFile instead.
    if ((Attributes & EFI_FILE_DIRECTORY) != 0) {
      return ShellFileCreateDirectory(FileName, FileHandle);
    }
    CreateParent(FileName);
  }
  EFI_STATUS Status = gShellProtocol->OpenFileByName(FileName, FileHandle, OpenMode);
  // Plain opens end here; Attributes are ignored for them.
  if (EFI_ERROR(Status) || !Create || IsNulName(FileName)) {
    return Status;
  }
  // Outside the older release a create also needs the collation protocol. Without one the handle
  // just opened is closed and cleared; an exact "NUL" or "NULL" has already returned above.
  if (!QOR_RELEASE_OLDER && ShellLibCollation() == NULL) {
    gShellProtocol->CloseFile(*FileHandle);
    *FileHandle = NULL;
    return EFI_NOT_FOUND;
  }
  // The new file takes the attributes asked for. A failure closes it in both releases: the caller
  // sees an error and would never close a handle it was not given.
  EFI_FILE_INFO *Info = gShellProtocol->GetFileInfo(*FileHandle);
  Status = (Info != NULL) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  if (Info != NULL) {
    // The record read from the file is written back with this one field changed, so its other
    // values go back as they were read.
    Info->Attribute = Attributes;
    Status = gShellProtocol->SetFileInfo(*FileHandle, Info);
    FreePoolBuffer(Info);
  }
  if (EFI_ERROR(Status)) {
    gShellProtocol->CloseFile(*FileHandle);
    *FileHandle = NULL;
  }
  return Status;
}

// With a shell the path is turned into a name and opened by it; DeviceHandle is then not written
// and *FilePath does not move. Only the walk without a shell sets both.
EFI_STATUS EFIAPI ShellFileOpenByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *DeviceHandle,
                                            SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes) {
  if (FilePath == NULL || *FilePath == NULL || DeviceHandle == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gShellProtocol != NULL) {
    CHAR16 *Name = gShellProtocol->GetFilePathFromDevicePath(*FilePath);
    if (Name == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = ShellFileOpenByName(Name, FileHandle, OpenMode, Attributes);
    FreePoolBuffer(Name);
    return Status;
  }
  if (gBS == NULL) {
    return EFI_UNSUPPORTED;
  }
  return OpenByNodes(FilePath, DeviceHandle, FileHandle, OpenMode, Attributes);
}

// The new directory is left open on success, and the caller must close the handle.
EFI_STATUS EFIAPI ShellFileCreateDirectory(CONST CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle) {
  if (DirectoryName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  return gShellProtocol->CreateFile(DirectoryName, EFI_FILE_DIRECTORY, FileHandle);
}

EFI_STATUS EFIAPI ShellFileDeleteByName(CONST CHAR16 *FileName) {
  // This check has to come first. The open below carries the create bit and could make a missing
  // file just to delete it, and a missing shell or a NULL name is also turned away here.
  EFI_STATUS Status = ShellPathExists(FileName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Opened without the attribute update of ShellFileOpenByName, so a directory stays one.
  SHELL_FILE_HANDLE Handle = NULL;
  Status = gShellProtocol->OpenFileByName(FileName, &Handle,
                                          EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ShellFileHandleDelete(&Handle);
}

// NULL stands for an unbound library, a NULL handle or a failed query alike. The callers here free
// a returned record with FreePoolBuffer.
EFI_FILE_INFO *EFIAPI ShellFileHandleGetInfo(SHELL_FILE_HANDLE FileHandle) {
  if (mShellFileFunctions.GetFileInfo == NULL || FileHandle == NULL) {
    return NULL;
  }
  return mShellFileFunctions.GetFileInfo(FileHandle);
}

EFI_STATUS EFIAPI ShellFileHandleSetInfo(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo) {
  // Arguments are tested before the table, so a NULL handle gives EFI_INVALID_PARAMETER even while
  // the library is unbound. The wrappers below keep this order.
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return (mShellFileFunctions.SetFileInfo != NULL) ? mShellFileFunctions.SetFileInfo(FileHandle, FileInfo)
                                                   : EFI_UNSUPPORTED;
}

// BufferSize carries the bytes wanted in and the bytes read out, which is why it may not be NULL.
EFI_STATUS EFIAPI ShellFileHandleRead(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return (mShellFileFunctions.ReadFile != NULL) ? mShellFileFunctions.ReadFile(FileHandle, BufferSize, Buffer)
                                                : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ShellFileHandleWrite(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return (mShellFileFunctions.WriteFile != NULL) ? mShellFileFunctions.WriteFile(FileHandle, BufferSize, Buffer)
                                                 : EFI_UNSUPPORTED;
}

// Takes the handle by address to clear it, so a second close is refused instead of reaching the
// shell. The handle is cleared even when the close fails, but kept when no close function is
// bound.
EFI_STATUS EFIAPI ShellFileHandleClose(SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL || *FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mShellFileFunctions.CloseFile == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = mShellFileFunctions.CloseFile(*FileHandle);
  *FileHandle = NULL;
  return Status;
}

EFI_STATUS EFIAPI ShellFileHandleDelete(SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL || *FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Returning here leaves the handle open and still the caller's, unlike a delete that was tried
  // and failed.
  if (mShellFileFunctions.DeleteFile == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = mShellFileFunctions.DeleteFile(*FileHandle);
  *FileHandle = NULL;  // a delete closes the handle whatever it returns
  return Status;
}

EFI_STATUS EFIAPI ShellFileHandleSetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return (mShellFileFunctions.SetFilePosition != NULL) ? mShellFileFunctions.SetFilePosition(FileHandle, Position)
                                                       : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ShellFileHandleGetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  if (FileHandle == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return (mShellFileFunctions.GetFilePosition != NULL) ? mShellFileFunctions.GetFilePosition(FileHandle, Position)
                                                       : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ShellFileHandleFlush(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return (mShellFileFunctions.FlushFile != NULL) ? mShellFileFunctions.FlushFile(FileHandle) : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ShellFileHandleGetSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return (mShellFileFunctions.GetFileSize != NULL) ? mShellFileFunctions.GetFileSize(FileHandle, Size)
                                                   : EFI_UNSUPPORTED;
}

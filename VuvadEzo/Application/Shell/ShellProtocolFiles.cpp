// Opening, creating, deleting and closing files by shell path or device path, the shell's special
// names (">i", ">o", ">e", "NUL", ">v" variables) and the volumes' roots. Every handle opened
// on a volume is recorded in the command library's handle-path list with the map names of its
// volume, which the directory listing puts in front of the handle's own path.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleFileSystem.h>

using namespace shellprotocol;

namespace {

EFI_HANDLE LocateFileSystem(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = NULL;
  if (DevicePath == NULL || EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Walker, &Handle))) {
    return NULL;
  }
  *Remaining = Walker;
  return Handle;
}

// ">v" followed by a name: a variable file; refused with EFI_INVALID_PARAMETER for a
// non-volatile variable when Writing.
EFI_STATUS OpenVariableFile(CONST CHAR16 *Name, BOOLEAN Writing, SHELL_FILE_HANDLE *FileHandle) {
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = ShellEnvIsVolatile(Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Volatile && Writing) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = ShellEnvFileCreate(Name);
  return *FileHandle != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

BOOLEAN IsVariableName(CONST CHAR16 *FileName) { return FileName[0] == u'>' && FileName[1] == u'v'; }

}  // namespace

namespace {

// The root of the volume on DeviceHandle, not recorded, and the map names of its volume (NULL
// when none maps it).
EFI_STATUS OpenVolumeRoot(EFI_HANDLE DeviceHandle, EFI_FILE_PROTOCOL **Root, CHAR16 **MapNames) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                    reinterpret_cast<VOID **>(&FileSystem))) ||
      EFI_ERROR(gBS->HandleProtocol(DeviceHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath)))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walker = DevicePath;
  *MapNames = MapNamesCopy(&Walker);
  return EFI_SUCCESS;
}

// File recorded with the map names of its volume; a volume without a map name: not recorded.
SHELL_FILE_HANDLE RecordedHandle(EFI_FILE_PROTOCOL *File, CONST CHAR16 *MapNames) {
  SHELL_FILE_HANDLE Handle = MapNames != NULL ? ShellFileProtocolToHandle(File, MapNames) : NULL;
  return Handle != NULL ? Handle : File;
}

}  // namespace

EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  CHAR16 *MapNames = NULL;
  EFI_STATUS Status = OpenVolumeRoot(DeviceHandle, &Root, &MapNames);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *FileHandle = RecordedHandle(Root, MapNames);
  FreeIfSet(MapNames);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = NULL;
  EFI_HANDLE Device = LocateFileSystem(DevicePath, &Remaining);
  if (Device == NULL) {
    return EFI_NOT_FOUND;
  }
  return EfiShellOpenRootByHandle(Device, FileHandle);
}

// The volume's root is opened for the walk only: the file at the end of the walk is the handle
// recorded, with the map names of the volume (the root itself when the path names no file).
EFI_STATUS EFIAPI ShellOpenDevicePathFile(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle,
                                          UINT64 OpenMode, UINT64 Attributes) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Node = NULL;
  EFI_HANDLE Device = LocateFileSystem(DevicePath, &Node);
  if (Device == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Current = NULL;
  CHAR16 *MapNames = NULL;
  EFI_STATUS Status = OpenVolumeRoot(Device, &Current, &MapNames);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    UINTN NameChars = (DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    CHAR16 *Name = CopyText(reinterpret_cast<FILEPATH_DEVICE_PATH *>(Node)->PathName, NameChars);
    if (Name == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    BOOLEAN Last = IsDevicePathEnd(NextDevicePathNode(Node));
    EFI_FILE_PROTOCOL *Next = NULL;
    if (Last) {
      Status = Current->Open(Current, &Next, Name, OpenMode, Attributes);
    } else {
      // Directories on the way are created only when they are missing and creation was asked.
      Status = Current->Open(Current, &Next, Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
      if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
        Status = Current->Open(Current, &Next, Name, OpenMode, Attributes);
      }
    }
    FreePoolBuffer(Name);
    Current->Close(Current);
    Current = EFI_ERROR(Status) ? NULL : Next;
    if (Current == NULL) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    if (Current != NULL) {
      Current->Close(Current);
    }
    FreeIfSet(MapNames);
    return Status;
  }
  *FileHandle = RecordedHandle(Current, MapNames);
  FreeIfSet(MapNames);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellOpenFileByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  BOOLEAN Reading = (OpenMode & EFI_FILE_MODE_READ) != 0;
  BOOLEAN Writing = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (StrCompare(FileName, u">i") == 0) {
    if (Writing) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = ShellInfoObject.NewShellParametersProtocol != NULL ? ShellInfoObject.NewShellParametersProtocol->StdIn
                                                                     : &StdInFile;
    return EFI_SUCCESS;
  }
  if (StrCompare(FileName, u">o") == 0 || StrCompare(FileName, u">e") == 0) {
    if (Reading) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = FileName[1] == u'o' ? &StdOutFile : &StdErrFile;
    return EFI_SUCCESS;
  }
  if (NamesEqual(FileName, u"NUL") || NamesEqual(FileName, u"NULL")) {
    *FileHandle = &NulFile;
    return EFI_SUCCESS;
  }
  if (IsVariableName(FileName)) {
    return OpenVariableFile(FileName + 2, Writing, FileHandle);
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = EfiShellGetDevicePathFromFilePath(FileName);
  if (DevicePath == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ShellOpenDevicePathFile(DevicePath, FileHandle, OpenMode, 0);
  FreePoolBuffer(DevicePath);
  return Status;
}

EFI_STATUS EFIAPI EfiShellCreateFile(CONST CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle) {
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  if (IsVariableName(FileName)) {
    return OpenVariableFile(FileName + 2, TRUE, FileHandle);
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = EfiShellGetDevicePathFromFilePath(FileName);
  if (DevicePath == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ShellOpenDevicePathFile(
      DevicePath, FileHandle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, FileAttribs);
  FreePoolBuffer(DevicePath);
  return Status;
}

EFI_STATUS EFIAPI EfiShellDeleteFileByName(CONST CHAR16 *FileName) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = EfiShellCreateFile(FileName, 0, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellHandleForget(Handle);
  return FileHandleDelete(static_cast<EFI_FILE_HANDLE>(Handle));
}

EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ShellHandleForget(FileHandle);
  return FileHandleClose(static_cast<EFI_FILE_HANDLE>(FileHandle));
}

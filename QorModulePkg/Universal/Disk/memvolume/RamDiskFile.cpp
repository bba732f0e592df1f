// The files a RAM disk is created from: opening the file a device path names (the simple file
// system it leads to, then its file-path nodes, each measured before it is read) and reading its
// EFI_FILE_INFO.
#include <Guid/FileInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "RamDiskImpl.h"

namespace {

constexpr UINTN kFileInfoStartSize = 280;

}  // namespace

EFI_FILE_INFO *RamDiskFileInfo(EFI_FILE_HANDLE FileHandle) {
  UINTN BufferSize = kFileInfoStartSize;
  EFI_FILE_INFO *Info = (EFI_FILE_INFO *)AllocateZeroedPool(BufferSize);
  if (Info == NULL) {
    return NULL;
  }
  EFI_STATUS Status = FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &BufferSize, Info);
  while (Status == EFI_BUFFER_TOO_SMALL) {
    FreePoolBuffer(Info);
    Info = (EFI_FILE_INFO *)AllocateZeroedPool(BufferSize);
    if (Info == NULL) {
      return NULL;
    }
    Status = FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &BufferSize, Info);
  }
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Info);
    return NULL;
  }
  return Info;
}

EFI_STATUS OpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes) {
  if (FilePath == NULL || *FilePath == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_HANDLE FileSystemHandle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, FilePath, &FileSystemHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  Status = gBS->HandleProtocol(FileSystemHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_HANDLE Current = NULL;
  Status = FileSystem->OpenVolume(FileSystem, &Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The walk trusts only nodes it has measured: a node must be a file-path node whose length
  // holds its header and at least the name's terminator, in whole characters (a name of an odd
  // number of bytes would end half a character past its copy).
  while (!IsDevicePathEnd(*FilePath)) {
    if (DevicePathType(*FilePath) != MEDIA_DEVICE_PATH || DevicePathSubType(*FilePath) != MEDIA_FILEPATH_DP ||
        DevicePathNodeLength(*FilePath) < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16) ||
        (DevicePathNodeLength(*FilePath) - SIZE_OF_FILEPATH_DEVICE_PATH) % sizeof(CHAR16) != 0) {
      Current->Close(Current);
      return EFI_INVALID_PARAMETER;
    }
    // The name, copied so that it is aligned and ends inside the node.
    UINTN NameSize = DevicePathNodeLength(*FilePath) - SIZE_OF_FILEPATH_DEVICE_PATH;
    CHAR16 *Name = (CHAR16 *)AllocateZeroedPool(NameSize + sizeof(CHAR16));
    if (Name == NULL) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Name, (UINT8 *)*FilePath + SIZE_OF_FILEPATH_DEVICE_PATH, NameSize);
    EFI_FILE_HANDLE Next = NULL;
    Status = Current->Open(Current, &Next, Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
      Status = Current->Open(Current, &Next, Name, OpenMode, Attributes);
    }
    FreePoolBuffer(Name);
    Current->Close(Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
    *FilePath = NextDevicePathNode(*FilePath);
  }
  *FileHandle = Current;
  return EFI_SUCCESS;
}


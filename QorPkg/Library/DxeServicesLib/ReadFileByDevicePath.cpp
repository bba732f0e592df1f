// A whole file named by a device path, read from the first source that can: a firmware-volume
// file, a file on a simple file system, the load-file-2 protocol (never for boot options), the
// load-file protocol.
#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/SimpleFileSystem.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// What one source produced: a pool buffer and its size.
struct FILE_READ {
  VOID *Buffer;
  UINTN Size;
  UINT32 AuthenticationStatus;
};

VOID DropBuffer(FILE_READ &Read) {
  if (Read.Buffer != NULL) {
    FreePoolBuffer(Read.Buffer);
    Read.Buffer = NULL;
  }
  Read.Size = 0;
}

// The PE32 section of a firmware-volume file, else the whole file.
EFI_STATUS ReadFromFirmwareVolume(EFI_DEVICE_PATH_PROTOCOL *DevicePath, FILE_READ &Read) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CONST EFI_GUID *Name = FvFileNodeGetNameGuid(Remaining);
  if (Name == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
  Status = gBS->HandleProtocol(Handle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **) &Fv);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Fv->ReadSection(Fv, Name, EFI_SECTION_PE32, 0, &Read.Buffer, &Read.Size, &Read.AuthenticationStatus);
  if (!EFI_ERROR (Status)) {
    return Status;
  }
  DropBuffer(Read);
  Read.AuthenticationStatus = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  return Fv->ReadFile(Fv, Name, &Read.Buffer, &Read.Size, &Type, &Attributes, &Read.AuthenticationStatus);
}

// Opens one file-path node's name relative to Parent. The name is copied into a buffer bounded by
// the node's own length and terminated there, so a node without a NUL never reads past itself.
EFI_STATUS OpenFilePathNode(EFI_FILE_PROTOCOL *Parent, CONST EFI_DEVICE_PATH_PROTOCOL *Node, EFI_FILE_PROTOCOL **File) {
  UINTN NameBytes = DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
  UINTN NameChars = NameBytes / sizeof(CHAR16);
  CHAR16 *Name = (CHAR16 *) AllocatePoolBuffer((NameChars + 1) * sizeof(CHAR16));
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Nodes need not be aligned: the name is copied as bytes.
  CopyMem(Name, (CONST UINT8 *) Node + SIZE_OF_FILEPATH_DEVICE_PATH, NameChars * sizeof(CHAR16));
  Name[NameChars] = 0;
  EFI_STATUS Status = Parent->Open(Parent, File, Name, EFI_FILE_MODE_READ, 0);
  FreePoolBuffer(Name);
  return Status;
}

// Reads the whole of an open file; a directory gives nothing.
EFI_STATUS ReadOpenFile(EFI_FILE_PROTOCOL *File, FILE_READ &Read) {
  UINTN InfoSize = 0;
  EFI_FILE_INFO *Info = NULL;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info = (EFI_FILE_INFO *) AllocatePoolBuffer(InfoSize);
    if (Info == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info);
  }
  if (!EFI_ERROR (Status) && Info == NULL) {
    Status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR (Status)) {
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Status = EFI_NOT_FOUND;
    } else {
      Read.Size = (UINTN) Info->FileSize;
      Read.Buffer = AllocatePoolBuffer(Read.Size);
      Status = Read.Buffer == NULL ? EFI_OUT_OF_RESOURCES : File->Read(File, &Read.Size, Read.Buffer);
    }
  }
  if (Info != NULL) {
    FreePoolBuffer(Info);
  }
  return Status;
}

// A file on a simple file system: every node after the device must be a file-path node.
EFI_STATUS ReadFromFileSystem(EFI_DEVICE_PATH_PROTOCOL *DevicePath, FILE_READ &Read) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  Status = gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **) &Volume);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status = Volume->OpenVolume(Volume, &File);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The remainder may sit unaligned inside the caller's path: walk an aligned copy.
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(Remaining);
  if (Copy == NULL) {
    File->Close(File);
    return EFI_OUT_OF_RESOURCES;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Copy; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        DevicePathNodeLength(Node) < SIZE_OF_FILEPATH_DEVICE_PATH) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    EFI_FILE_PROTOCOL *Next = NULL;
    Status = OpenFilePathNode(File, Node, &Next);
    File->Close(File);
    File = NULL;
    if (EFI_ERROR (Status)) {
      break;
    }
    File = Next;
  }
  if (!EFI_ERROR (Status)) {
    Status = ReadOpenFile(File, Read);
  }
  if (File != NULL) {
    File->Close(File);
  }
  FreePoolBuffer(Copy);
  return Status;
}

// The load-file protocols: a size probe with no buffer, then the read.
EFI_STATUS ReadFromLoadFile(EFI_GUID *Protocol, BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                            FILE_READ &Read) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(Protocol, &Remaining, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_LOAD_FILE_PROTOCOL *LoadFile = NULL;
  Status = gBS->HandleProtocol(Handle, Protocol, (VOID **) &LoadFile);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Read.Size = 0;
  Status = LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Read.Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Read.Buffer = AllocatePoolBuffer(Read.Size);
    if (Read.Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Read.Size, Read.Buffer);
  } else if (!EFI_ERROR (Status)) {
    // Success without a buffer reads nothing.
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

}  // namespace

VOID *EFIAPI ReadFileByDevicePath(BOOLEAN BootPolicy, CONST EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize,
                                  UINT32 *AuthenticationStatus) {
  if (FilePath == NULL || FileSize == NULL || AuthenticationStatus == NULL) {
    return NULL;
  }
  *AuthenticationStatus = 0;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DuplicateDevicePath(FilePath);
  if (DevicePath == NULL) {
    return NULL;
  }
  FILE_READ Read = {NULL, 0, 0};
  EFI_STATUS Status = ReadFromFirmwareVolume(DevicePath, Read);
  if (EFI_ERROR (Status)) {
    DropBuffer(Read);
    Read.AuthenticationStatus = 0;
    Status = ReadFromFileSystem(DevicePath, Read);
  }
  if (EFI_ERROR (Status) && !BootPolicy) {
    DropBuffer(Read);
    Status = ReadFromLoadFile(&gEfiLoadFile2ProtocolGuid, FALSE, DevicePath, Read);
  }
  if (EFI_ERROR (Status)) {
    DropBuffer(Read);
    Status = ReadFromLoadFile(&gEfiLoadFileProtocolGuid, BootPolicy, DevicePath, Read);
  }
  if (EFI_ERROR (Status)) {
    DropBuffer(Read);
  }
  FreePoolBuffer(DevicePath);
  *FileSize = Read.Size;
  *AuthenticationStatus = Read.AuthenticationStatus;
  return Read.Buffer;
}

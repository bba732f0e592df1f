// Thin, NULL-safe wrappers around the file protocol, directory listing and full file names.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

// The record is asked for its size first, then read into a buffer of that size plus one zero
// character (past an odd size) that the file system never sees, so that the name always ends
// inside the buffer even when the record does not terminate it.
EFI_FILE_INFO *EFIAPI FileHandleGetInfo(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  EFI_STATUS Status = FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  if (Size < SIZE_OF_EFI_FILE_INFO || Size > MAX_UINTN - 2 * sizeof(CHAR16)) {
    return NULL;
  }
  EFI_FILE_INFO *Info = (EFI_FILE_INFO *) AllocateZeroedPool(ALIGN_VALUE (Size, sizeof(CHAR16)) + sizeof(CHAR16));
  if (Info == NULL) {
    return NULL;
  }
  Status = FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, Info);
  if (EFI_ERROR (Status)) {
    FreePoolBuffer(Info);
    return NULL;
  }
  return Info;
}

EFI_STATUS EFIAPI FileHandleSetInfo(EFI_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->SetInfo(FileHandle, &gEfiFileInfoGuid, (UINTN) FileInfo->Size, (VOID *) FileInfo);
}

// A NULL buffer is accepted only with a size of 0 (the size probe of a directory entry).
EFI_STATUS EFIAPI FileHandleRead(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Read(FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI FileHandleWrite(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Write(FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI FileHandleClose(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Close(FileHandle);
}

EFI_STATUS EFIAPI FileHandleDelete(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Delete(FileHandle);
}

EFI_STATUS EFIAPI FileHandleFlush(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Flush(FileHandle);
}

EFI_STATUS EFIAPI FileHandleSetPosition(EFI_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->SetPosition(FileHandle, Position);
}

EFI_STATUS EFIAPI FileHandleGetPosition(EFI_FILE_HANDLE FileHandle, UINT64 *Position) {
  if (FileHandle == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->GetPosition(FileHandle, Position);
}

EFI_STATUS EFIAPI FileHandleIsDirectory(EFI_FILE_HANDLE DirHandle) {
  if (DirHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = FileHandleGetInfo(DirHandle);
  if (Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = (Info->Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  FreePoolBuffer(Info);
  return Status;
}

EFI_STATUS EFIAPI FileHandleGetSize(EFI_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = FileHandleGetInfo(FileHandle);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  *Size = Info->FileSize;
  FreePoolBuffer(Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileHandleSetSize(EFI_FILE_HANDLE FileHandle, UINT64 Size) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = FileHandleGetInfo(FileHandle);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Info->FileSize = Size;
  EFI_STATUS Status = FileHandleSetInfo(FileHandle, Info);
  FreePoolBuffer(Info);
  return Status;
}

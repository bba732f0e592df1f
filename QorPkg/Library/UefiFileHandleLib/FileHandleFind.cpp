// Directory listing through one entry buffer that the caller owns between the calls.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Reads the next entry into *Buffer. The buffer holds at least FILE_HANDLE_FIND_BUFFER_SIZE bytes;
// an entry that needs more (EFI_BUFFER_TOO_SMALL with the size it needs) replaces the buffer by
// one of that size and is read again, so a long name never ends the listing. Every buffer has one
// zero character more than is offered to the file system, so an entry's name always ends inside
// it. *ReadSize is 0 at the end of the directory.
EFI_STATUS ReadEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer, UINTN *ReadSize) {
  UINTN Size = FILE_HANDLE_FIND_BUFFER_SIZE;
  EFI_STATUS Status = FileHandleRead(DirHandle, &Size, *Buffer);
  if (Status == EFI_BUFFER_TOO_SMALL && Size > FILE_HANDLE_FIND_BUFFER_SIZE && Size <= MAX_UINTN - 2 * sizeof(CHAR16)) {
    EFI_FILE_INFO *Larger = (EFI_FILE_INFO *) AllocateZeroedPool(ALIGN_VALUE (Size, sizeof(CHAR16)) + sizeof(CHAR16));
    if (Larger == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    FreePoolBuffer(*Buffer);
    *Buffer = Larger;
    Status = FileHandleRead(DirHandle, &Size, *Buffer);
  }
  *ReadSize = EFI_ERROR (Status) ? 0 : Size;
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI FileHandleFindFirstFile(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer) {
  if (DirHandle == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = NULL;
  EFI_STATUS Status = FileHandleIsDirectory(DirHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *) AllocateZeroedPool(FILE_HANDLE_FIND_BUFFER_SIZE + sizeof(CHAR16));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = FileHandleSetPosition(DirHandle, 0);
  UINTN Size = 0;
  if (!EFI_ERROR (Status)) {
    Status = ReadEntry(DirHandle, &Entry, &Size);
  }
  if (EFI_ERROR (Status) || Size == 0) {
    FreePoolBuffer(Entry);
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  *Buffer = Entry;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileHandleFindNextFile(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer, BOOLEAN *NoFile) {
  if (DirHandle == NULL || Buffer == NULL || *Buffer == NULL || NoFile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  EFI_STATUS Status = ReadEntry(DirHandle, Buffer, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *NoFile = (BOOLEAN) (Size == 0);
  if (*NoFile) {
    FreePoolBuffer(*Buffer);
    *Buffer = NULL;
  }
  return EFI_SUCCESS;
}

// The memory file between the two sides of a pipe: a growable buffer with one position for
// reads and writes. A write ends the file behind what it wrote.
#include "ShellFilesInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

using namespace shellfiles;

namespace {

constexpr UINTN kGrowthSlack = 1024;
constexpr CHAR16 kByteOrderMark = 0xFEFF;

// Makes room for Needed bytes at Position; the buffer grows by Extra + 1024. On failure the
// file is unchanged.
EFI_STATUS Reserve(SHELL_MEM_FILE *File, UINTN Needed, UINTN Extra) {
  if (File->Position + Needed <= File->BufferSize) {
    return EFI_SUCCESS;
  }
  UINTN NewSize = static_cast<UINTN>(File->BufferSize) + Extra + kGrowthSlack;
  VOID *Grown = ReallocatePoolBuffer(static_cast<UINTN>(File->BufferSize), NewSize, File->Buffer);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  File->Buffer = Grown;
  File->BufferSize = NewSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_MEM_FILE *File = FromThis<SHELL_MEM_FILE>(This);
  UINTN Available = File->Position < File->DataSize ? static_cast<UINTN>(File->DataSize - File->Position) : 0;
  UINTN Count = MIN(*BufferSize, Available);
  if (Count != 0) {
    CopyMem(Buffer, static_cast<UINT8 *>(File->Buffer) + File->Position, Count);
  }
  File->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

// UCS-2 data is stored as given; ASCII data is narrowed ('?' for characters above 0xFF) and
// followed by a NUL byte that is not part of the data. The position moves by the bytes stored.
EFI_STATUS EFIAPI MemFileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_MEM_FILE *File = FromThis<SHELL_MEM_FILE>(This);
  if (File->IsUnicode) {
    EFI_STATUS Status = Reserve(File, *BufferSize, *BufferSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (*BufferSize != 0) {
      CopyMem(static_cast<UINT8 *>(File->Buffer) + File->Position, Buffer, *BufferSize);
    }
    File->Position += *BufferSize;
    File->DataSize = File->Position;
    return EFI_SUCCESS;
  }
  CONST CHAR16 *Text = static_cast<CONST CHAR16 *>(Buffer);
  UINTN Length = *BufferSize == 0 ? 0 : TextLength(Text, *BufferSize / sizeof(CHAR16));
  EFI_STATUS Status = Reserve(File, Length + 1, Length + 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR8 *At = static_cast<CHAR8 *>(File->Buffer) + File->Position;
  NarrowText(Text, Length, At);
  At[Length] = '\0';
  File->Position += Length;
  File->DataSize = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = FromThis<SHELL_MEM_FILE>(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  SHELL_MEM_FILE *File = FromThis<SHELL_MEM_FILE>(This);
  if (Position > File->DataSize) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileClose(EFI_FILE_PROTOCOL *This) {
  SHELL_MEM_FILE *File = FromThis<SHELL_MEM_FILE>(This);
  if (File->Buffer != NULL) {
    FreePoolBuffer(File->Buffer);
  }
  FreePoolBuffer(File);
  return EFI_SUCCESS;
}

}  // namespace

EFI_FILE_PROTOCOL *EFIAPI ShellMemFileCreate(BOOLEAN IsUnicode) {
  SHELL_MEM_FILE *File = static_cast<SHELL_MEM_FILE *>(AllocateZeroedPool(sizeof(SHELL_MEM_FILE)));
  if (File == NULL) {
    return NULL;
  }
  File->File = EFI_FILE_PROTOCOL{
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = OpenNotFound,
      .Close = MemFileClose,
      .Delete = SucceedClose,
      .Read = MemFileRead,
      .Write = MemFileWrite,
      .GetPosition = MemFileGetPosition,
      .SetPosition = MemFileSetPosition,
      .GetInfo = GetInfoUnsupported,
      .SetInfo = SetInfoUnsupported,
      .Flush = SucceedClose,
  };
  File->IsUnicode = IsUnicode;
  if (IsUnicode) {
    File->Buffer = AllocateCopyPool(sizeof(kByteOrderMark), &kByteOrderMark);
    if (File->Buffer == NULL) {
      FreePoolBuffer(File);
      return NULL;
    }
    File->BufferSize = sizeof(kByteOrderMark);
    File->Position = sizeof(kByteOrderMark);
  }
  return &File->File;
}

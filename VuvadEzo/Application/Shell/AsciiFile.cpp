// The ASCII view of another file, for the "a" redirections: UCS-2 written to it reaches the
// inner file as one byte per character, bytes read from the inner file come back as UCS-2.
#include "ShellFilesInternal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

using namespace shellfiles;

namespace {

EFI_FILE_PROTOCOL *InnerOf(EFI_FILE_PROTOCOL *This) { return FromThis<SHELL_ASCII_FILE>(This)->Inner; }

EFI_STATUS EFIAPI AsciiOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                            UINT64 OpenMode, UINT64 Attributes) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  return Inner->Open(Inner, NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI AsciiClose(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  EFI_STATUS Status = Inner->Close(Inner);
  FreePoolBuffer(This);
  return Status;
}

EFI_STATUS EFIAPI AsciiDelete(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  EFI_STATUS Status = Inner->Delete(Inner);
  FreePoolBuffer(This);
  return Status;
}

// Reads *BufferSize / 2 bytes of the inner file and widens them. Data holding a NUL byte has no
// text form: EFI_UNSUPPORTED.
EFI_STATUS EFIAPI AsciiRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  UINTN Bytes = *BufferSize / sizeof(CHAR16);
  CHAR8 *Scratch = static_cast<CHAR8 *>(AllocateZeroedPool(Bytes + 1));
  if (Scratch == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Inner->Read(Inner, &Bytes, Scratch);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    *BufferSize = Bytes * sizeof(CHAR16);  // what the caller needs for the inner file's answer
  } else if (!EFI_ERROR(Status)) {
    if (AsciiStrnLenS(Scratch, Bytes + 1) != Bytes) {
      Status = EFI_UNSUPPORTED;
    } else {
      CHAR16 *Out = static_cast<CHAR16 *>(Buffer);
      for (UINTN Index = 0; Index < Bytes; Index++) {
        Out[Index] = static_cast<UINT8>(Scratch[Index]);
      }
      *BufferSize = Bytes * sizeof(CHAR16);
    }
  }
  FreePoolBuffer(Scratch);
  return Status;
}

// Writes the text (*BufferSize / 2 characters, ending early at a NUL) as bytes, '?' standing for
// characters above 0xFF. *BufferSize stays as given unless the inner file took fewer bytes, in
// which case it counts the characters that were written.
EFI_STATUS EFIAPI AsciiWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  CONST CHAR16 *Text = static_cast<CONST CHAR16 *>(Buffer);
  UINTN Length = *BufferSize == 0 ? 0 : TextLength(Text, *BufferSize / sizeof(CHAR16));
  CHAR8 *Scratch = static_cast<CHAR8 *>(AllocateZeroedPool(Length + 1));
  if (Scratch == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  NarrowText(Text, Length, Scratch);
  UINTN Written = Length;
  EFI_STATUS Status = Inner->Write(Inner, &Written, Scratch);
  if (Written < Length) {
    *BufferSize = Written * sizeof(CHAR16);
  }
  FreePoolBuffer(Scratch);
  return Status;
}

EFI_STATUS EFIAPI AsciiGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  return Inner->GetPosition(Inner, Position);
}

EFI_STATUS EFIAPI AsciiSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  return Inner->SetPosition(Inner, Position);
}

EFI_STATUS EFIAPI AsciiGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  return Inner->GetInfo(Inner, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI AsciiSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  return Inner->SetInfo(Inner, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI AsciiFlush(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Inner = InnerOf(This);
  return Inner->Flush(Inner);
}

}  // namespace

EFI_FILE_PROTOCOL *EFIAPI ShellAsciiFileCreate(EFI_FILE_PROTOCOL *Inner) {
  if (Inner == NULL) {
    return NULL;
  }
  SHELL_ASCII_FILE *File = static_cast<SHELL_ASCII_FILE *>(AllocateZeroedPool(sizeof(SHELL_ASCII_FILE)));
  if (File == NULL) {
    return NULL;
  }
  File->File = EFI_FILE_PROTOCOL{
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = AsciiOpen,
      .Close = AsciiClose,
      .Delete = AsciiDelete,
      .Read = AsciiRead,
      .Write = AsciiWrite,
      .GetPosition = AsciiGetPosition,
      .SetPosition = AsciiSetPosition,
      .GetInfo = AsciiGetInfo,
      .SetInfo = AsciiSetInfo,
      .Flush = AsciiFlush,
  };
  File->Inner = Inner;
  return &File->File;
}

BOOLEAN EFIAPI ShellFileIsAscii(CONST VOID *File) {
  return File != NULL && static_cast<CONST EFI_FILE_PROTOCOL *>(File)->Read == AsciiRead;
}

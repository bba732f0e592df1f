// What the special files share: the member stubs, the record-from-protocol helper and the
// UCS-2 narrowing the ASCII objects use.
#pragma once

#include "ShellFiles.h"

namespace shellfiles {

// Every special file begins with its protocol record, so This is the object itself.
template <typename Record>
Record *FromThis(EFI_FILE_PROTOCOL *This) {
  static_assert(OFFSET_OF(Record, File) == 0, "the protocol record comes first");
  return reinterpret_cast<Record *>(This);
}

EFI_STATUS EFIAPI OpenNotFound(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                               UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI SucceedClose(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI Unsupported(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI GetPositionUnsupported(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI SetPositionUnsupported(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI GetInfoUnsupported(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                     VOID *Buffer);
EFI_STATUS EFIAPI SetInfoUnsupported(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                                     VOID *Buffer);

// Characters of Text (at most MaxChars) before the first NUL.
UINTN TextLength(CONST CHAR16 *Text, UINTN MaxChars);
// Narrows Length characters to bytes: each keeps its low byte when it has an ASCII/Latin-1 form,
// and a character above 0xFF, which has none, becomes '?'.
VOID NarrowText(CONST CHAR16 *Text, UINTN Length, CHAR8 *Out);

// Writes Length characters of Text to Console in terminated chunks, so that no allocation is
// needed (standard output and error, and the console logger's own writes). The first error is
// returned, else the first warning; EFI_UNSUPPORTED when Console is NULL.
EFI_STATUS WriteConsoleText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, CONST CHAR16 *Text, UINTN Length);

}  // namespace shellfiles

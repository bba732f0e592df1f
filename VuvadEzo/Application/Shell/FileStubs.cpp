// The member behaviours the special files share.
#include "ShellFilesInternal.h"

namespace shellfiles {

// *NewHandle is left as it was, so callers must go by the status.
EFI_STATUS EFIAPI OpenNotFound(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                               UINT64 OpenMode, UINT64 Attributes) {
  return EFI_NOT_FOUND;
}

// Fits both the Close and the Flush member, which share this signature. It releases nothing, so an
// object with memory of its own needs another Close.
EFI_STATUS EFIAPI SucceedClose(EFI_FILE_PROTOCOL *This) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI Unsupported(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetPositionUnsupported(EFI_FILE_PROTOCOL *This, UINT64 *Position) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI SetPositionUnsupported(EFI_FILE_PROTOCOL *This, UINT64 Position) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetInfoUnsupported(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                     VOID *Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfoUnsupported(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                                     VOID *Buffer) {
  return EFI_UNSUPPORTED;
}

// The bound is tested before the character is read, so Text needs no NUL within its first MaxChars
// characters.
UINTN TextLength(CONST CHAR16 *Text, UINTN MaxChars) {
  UINTN Length = 0;
  while (Length < MaxChars && Text[Length] != u'\0') {
    Length++;
  }
  return Length;
}

// Writes exactly Length bytes and no terminator. U+00E9 becomes the byte 0xE9, while U+20AC
// becomes '?'.
VOID NarrowText(CONST CHAR16 *Text, UINTN Length, CHAR8 *Out) {
  for (UINTN Index = 0; Index < Length; Index++) {
    Out[Index] = Text[Index] > 0xFF ? '?' : static_cast<CHAR8>(Text[Index]);
  }
}

}  // namespace shellfiles

// Reading text files line by line, in UCS-2 (with its byte-order mark) or ASCII.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;

// Reads one character: EFI_END_OF_FILE when the file has no whole character left.
EFI_STATUS ReadChar(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, CHAR16 *Char) {
  UINT8 Bytes[2] = {0, 0};
  UINTN Size = Ascii ? 1 : 2;
  EFI_STATUS Status = ShellFileHandleRead(Handle, &Size, Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size != (Ascii ? 1u : 2u)) {
    return EFI_END_OF_FILE;  // nothing left, or half a UCS-2 character
  }
  *Char = Ascii ? (CHAR16)Bytes[0] : (CHAR16)(Bytes[0] | (Bytes[1] << 8));
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                          BOOLEAN *Ascii) {
  if (Handle == NULL || Size == NULL || (Buffer == NULL && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN LocalAscii = FALSE;
  if (Ascii == NULL) {
    Ascii = &LocalAscii;
  }
  if (Buffer != NULL && *Size >= sizeof(CHAR16)) {
    Buffer[0] = 0;
  }

  UINT64 Start = 0;
  EFI_STATUS Status = ShellFileHandleGetPosition(Handle, &Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Start == 0) {
    CHAR16 Mark = 0;
    Status = ReadChar(Handle, FALSE, &Mark);
    if (!EFI_ERROR(Status) && Mark == kByteOrderMark) {
      *Ascii = FALSE;
      Start = sizeof(CHAR16);
    } else {
      *Ascii = TRUE;
      Status = ShellFileHandleSetPosition(Handle, 0);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }

  // Characters that fit with a terminator are stored; all are counted.
  UINTN Capacity = (Buffer != NULL) ? *Size / sizeof(CHAR16) : 0;
  UINTN Count = 0;
  BOOLEAN EndOfFile = FALSE;
  for (;;) {
    CHAR16 Char = 0;
    Status = ReadChar(Handle, *Ascii, &Char);
    if (Status == EFI_END_OF_FILE) {
      EndOfFile = TRUE;
      break;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Char == u'\n') {
      break;
    }
    if (Count + 1 < Capacity) {
      Buffer[Count] = Char;
    }
    Count++;
  }

  UINTN Needed = (Count + 1) * sizeof(CHAR16);
  if (Needed > *Size) {
    *Size = Needed;
    if (Buffer != NULL && Capacity > 0) {
      Buffer[MIN(Count, Capacity - 1)] = 0;
    }
    if (!Truncate) {
      ShellFileHandleSetPosition(Handle, Start);  // the line can be read again
    } else {
      DEBUG((DEBUG_WARN, "The line was truncated in ShellFileHandleReadLine\n"));
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  Buffer[Count] = 0;
  while (Count > 0 && Buffer[Count - 1] == u'\r') {
    Buffer[--Count] = 0;
  }
  return EndOfFile ? EFI_END_OF_FILE : EFI_SUCCESS;
}

CHAR16 *EFIAPI ShellFileHandleReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  UINTN Size = 0;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, NULL, &Size, FALSE, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  CHAR16 *Line = (CHAR16 *)AllocateZeroedPool(Size);
  if (Line == NULL) {
    return NULL;
  }
  Status = ShellFileHandleReadLine(Handle, Line, &Size, FALSE, Ascii);
  if (Status == EFI_END_OF_FILE && Line[0] != 0) {
    Status = EFI_SUCCESS;  // the last line of a file without a final line feed
  }
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Line);
    return NULL;
  }
  return Line;
}

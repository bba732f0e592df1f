// The older release's line reader of parse's standard input: the input is always taken as UCS-2.
// A pipe's memory file starts with the byte-order mark; it is passed over at position 0, or the
// first line (the ShellCommand row) would never match. (The current release reads through the
// shell library's reader, which decides the encoding.)
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovLib.h>

#include "ParseCommand.h"

#if QOR_RELEASE_OLDER

EFI_STATUS EFIAPI ReadUcs2Line(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate) {
  if (Handle == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Buffer != nullptr && *Size >= sizeof(CHAR16)) {
    Buffer[0] = 0;
  }
  UINT64 Start = 0;
  ShellFileHandleGetPosition(Handle, &Start);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Count = 0;
  BOOLEAN AtStart = Start == 0;
  for (;;) {
    CHAR16 Char = 0;
    UINTN Read = sizeof(Char);
    Status = ShellFileHandleRead(Handle, &Read, &Char);
    if (EFI_ERROR(Status) || Read == 0 || Char == u'\n') {
      break;
    }
    if (AtStart) {
      AtStart = FALSE;
      if (Char == 0xFEFF) {
        continue;
      }
    }
    // Stored with its terminator only while both fit in the buffer.
    if (Buffer != nullptr && (Count + 2) * sizeof(CHAR16) <= *Size) {
      Buffer[Count] = Char;
      Buffer[Count + 1] = 0;
    }
    Count++;
  }
  if ((Count + 1) * sizeof(CHAR16) > *Size) {
    *Size = (Count + 1) * sizeof(CHAR16);
    if (!Truncate) {
      ShellFileHandleSetPosition(Handle, Start);
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  while (Buffer != nullptr && Count > 0 && Buffer[Count - 1] == u'\r') {
    Buffer[--Count] = 0;
  }
  return Status;
}

CHAR16 *EFIAPI ReadUcs2LineAlloc(SHELL_FILE_HANDLE Handle) {
  UINTN Size = 0;
  EFI_STATUS Status = ReadUcs2Line(Handle, nullptr, &Size, FALSE);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Line == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(ReadUcs2Line(Handle, Line, &Size, FALSE))) {
    FreePoolBuffer(Line);
    return nullptr;
  }
  return Line;
}

#endif

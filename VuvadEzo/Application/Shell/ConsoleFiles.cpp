// The static special files: standard input (the line editor), standard output and standard error
// over the system table's text outputs, and the NUL file.
#include "ShellFilesInternal.h"

#include "Shell.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

using namespace shellfiles;

// Builds four static file objects whose reads and writes go to the console, or nowhere, instead of
// a disk. Output and error writes check their arguments, measure the text up to a NUL, and pass it
// to WriteConsoleText, which adds the terminator that OutputString needs. The output object also
// obeys a flag in ShellInfoObject that ShellConsoleOutSetRefused turns on and off.
EFI_STATUS shellfiles::WriteConsoleText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, CONST CHAR16 *Text, UINTN Length) {
  constexpr UINTN kChunkChars = 128;
  if (Console == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Longer text goes out in one call when a terminated copy fits in memory, so that the console
  // and its history take it whole.
  if (Length > kChunkChars) {
    CHAR16 *Whole = static_cast<CHAR16 *>(AllocatePoolBuffer((Length + 1) * sizeof(CHAR16)));
    if (Whole != NULL) {
      CopyMem(Whole, Text, Length * sizeof(CHAR16));
      Whole[Length] = u'\0';
      EFI_STATUS Status = Console->OutputString(Console, Whole);
      FreePoolBuffer(Whole);
      return Status;
    }
  }
  EFI_STATUS Result = EFI_SUCCESS;
  CHAR16 Chunk[kChunkChars + 1];
  // Reached for short text or when the allocation failed: 300 characters then go out as 128, 128
  // and 44. An error ends the loop with the earlier chunks already shown.
  for (UINTN Done = 0; Done < Length;) {
    UINTN Count = MIN(Length - Done, kChunkChars);
    CopyMem(Chunk, Text + Done, Count * sizeof(CHAR16));
    Chunk[Count] = u'\0';
    EFI_STATUS Status = Console->OutputString(Console, Chunk);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Keeps the first warning, such as an unknown glyph, while the remaining chunks still go out.
    if (Result == EFI_SUCCESS) {
      Result = Status;
    }
    Done += Count;
  }
  return Result;
}

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;

EFI_STATUS EFIAPI StdOutWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  // Tested before the arguments, so a refused write gives EFI_UNSUPPORTED even for a bad buffer.
  if ((ShellInfoObject.ShellInitSettings.Bits & SHELL_OPT_NO_CONSOLE_OUT) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Text = static_cast<CONST CHAR16 *>(Buffer);
  UINTN Length = *BufferSize == 0 ? 0 : TextLength(Text, *BufferSize / sizeof(CHAR16));
  // Only a leading mark is dropped; text holding nothing else becomes length 0 and prints nothing.
  if (Length != 0 && Text[0] == kByteOrderMark) {
    Text++;
    Length--;
  }
  // gST->ConOut is read on each write, so a replaced console takes effect at once.
  return WriteConsoleText(gST->ConOut, Text, Length);
}

// Unlike StdOutWrite, this ignores the refusal flag and prints a leading byte order mark as text.
EFI_STATUS EFIAPI StdErrWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Text = static_cast<CONST CHAR16 *>(Buffer);
  UINTN Length = *BufferSize == 0 ? 0 : TextLength(Text, *BufferSize / sizeof(CHAR16));
  return WriteConsoleText(gST->StdErr, Text, Length);
}

EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = 0;
  // Success with zero bytes is how a file reports its end.
  return EFI_SUCCESS;
}

// *BufferSize stays untouched, so the caller sees everything as written.
EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) { return EFI_SUCCESS; }

constexpr EFI_FILE_PROTOCOL ConsoleObject(EFI_FILE_READ Read, EFI_FILE_WRITE Write) {
  return EFI_FILE_PROTOCOL{
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = OpenNotFound,
      .Close = SucceedClose,
      .Delete = SucceedClose,
      .Read = Read,
      .Write = Write,
      .GetPosition = GetPositionUnsupported,
      .SetPosition = SetPositionUnsupported,
      .GetInfo = GetInfoUnsupported,
      .SetInfo = SetInfoUnsupported,
      .Flush = SucceedClose,
  };
}

}  // namespace

EFI_FILE_PROTOCOL StdInFile = ConsoleObject(StdInReadLine, Unsupported);
EFI_FILE_PROTOCOL StdOutFile = ConsoleObject(Unsupported, StdOutWrite);
EFI_FILE_PROTOCOL StdErrFile = ConsoleObject(Unsupported, StdErrWrite);
EFI_FILE_PROTOCOL NulFile = ConsoleObject(NulRead, NulWrite);

VOID EFIAPI ShellConsoleOutSetRefused(BOOLEAN Refused) {
  if (Refused) {
    ShellInfoObject.ShellInitSettings.Bits |= SHELL_OPT_NO_CONSOLE_OUT;
  } else {
    // The complement is computed as int, hence the cast back to 16 bits; the other option bits
    // survive.
    ShellInfoObject.ShellInitSettings.Bits &= static_cast<UINT16>(~SHELL_OPT_NO_CONSOLE_OUT);
  }
}

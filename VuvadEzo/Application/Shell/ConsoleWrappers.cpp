// Simple text input and output over shell files, for programs that use the system table's console
// while their standard files are redirected (and for "-noconsolein").
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Looked up at each use and possibly NULL, so callers test it before calling through it.
EFI_SHELL_PROTOCOL *ShellProtocol() { return ShellInfoObject.NewEfiShellProtocol; }

// ---- Input ----

EFI_STATUS EFIAPI FileInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  // The file is not rewound and RemainingBytes stays, so a program that resets its input before
  // reading does not get the same keys twice.
  return EFI_SUCCESS;
}

// Gives the next character of the file as a key press. RemainingBytes decides when the input is at
// its end; from then on each call answers EFI_NOT_READY, as a keyboard does when no key is
// waiting.
EFI_STATUS EFIAPI FileInReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == NULL || Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_IN_ON_FILE *In = BASE_CR(This, TEXT_IN_ON_FILE, SimpleTextIn);
  if (In->RemainingBytes == 0) {
    return EFI_NOT_READY;
  }
  // The redirected standard input behind an ASCII adapter turns each byte into one character.
  UINT64 Step = ShellFileIsAscii(In->FileHandle) ? 1 : 2;
  // The count stops at 0 instead of wrapping: with one byte left and a step of 2 it becomes 0. It
  // goes down before the read, so a file whose reads keep failing still comes to its end.
  In->RemainingBytes = In->RemainingBytes > Step ? In->RemainingBytes - Step : 0;
  // A file yields characters only, so the scan code, which stands for keys such as the arrows, is
  // SCAN_NULL.
  Key->ScanCode = SCAN_NULL;
  Key->UnicodeChar = CHAR_NULL;
  // Asks for one character. UnicodeChar was cleared above, so if only one byte arrives the upper
  // half is 0: the byte 0x41 alone reads as 'A'.
  UINTN Size = sizeof(CHAR16);
  if (ShellProtocol() == NULL) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = ShellProtocol()->ReadFile(In->FileHandle, &Size, &Key->UnicodeChar);
  // A successful read of 0 bytes is the end of the file, not a key. Without this test the caller
  // would receive CHAR_NULL as if it had been typed.
  if (!EFI_ERROR(Status) && Size == 0) {
    In->RemainingBytes = 0;  // the file was shorter than its size said
    return EFI_NOT_READY;
  }
  return Status;
}

// The key event is always ready: a read past the end answers EFI_NOT_READY instead.
VOID EFIAPI SignalItself(EFI_EVENT Event, VOID *Context) { gBS->SignalEvent(Event); }

// ---- Output ----

TEXT_OUT_ON_FILE *OutFrom(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return BASE_CR(This, TEXT_OUT_ON_FILE, SimpleTextOut); }

EFI_STATUS EFIAPI FileOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return EFI_SUCCESS;
}

// Appends nothing of its own: line ends reach the file just as the program wrote them.
EFI_STATUS EFIAPI FileOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (This == NULL || String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ShellProtocol() == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // The size is in bytes and leaves out the terminating null, so "abc" writes 6 bytes and
  // successive strings join without zeros between them.
  UINTN Size = StrLen(String) * sizeof(CHAR16);
  return ShellProtocol()->WriteFile(OutFrom(This)->FileHandle, &Size, String);
}

EFI_STATUS EFIAPI FileOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) { return EFI_SUCCESS; }

// The sizes come from the console that was in force before, so a program that lays out its text by
// columns still gets real numbers. PriorConOut must therefore outlive this object.
EFI_STATUS EFIAPI FileOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                   UINTN *Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Prior = OutFrom(This)->PriorConOut;
  return Prior->QueryMode(Prior, ModeNumber, Columns, Rows);
}

// Unlike the colour and cursor calls, which report success and do nothing, a mode change is
// refused. None of the members here writes to the Mode record, so it keeps the values copied at
// creation.
EFI_STATUS EFIAPI FileOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI FileOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI FileOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI FileOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) { return EFI_SUCCESS; }

}  // namespace

// Builds the object completely before installing it, because the protocol can be found by others
// as soon as it is on a handle. Each failure undoes the steps before it, and *HandleLocation is
// written only on success.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *EFIAPI TextInOnFileCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation) {
  if (FileHandle == NULL || HandleLocation == NULL || ShellProtocol() == NULL) {
    return NULL;
  }
  TEXT_IN_ON_FILE *In = static_cast<TEXT_IN_ON_FILE *>(AllocateZeroedPool(sizeof(TEXT_IN_ON_FILE)));
  if (In == NULL) {
    return NULL;
  }
  // A file without a size or position (the NUL file of "-noconsolein") has no keys to give.
  UINT64 Size = 0;
  UINT64 Position = 0;
  if (EFI_ERROR(ShellProtocol()->GetFileSize(FileHandle, &Size)) ||
      EFI_ERROR(ShellProtocol()->GetFilePosition(FileHandle, &Position))) {
    // Both are cleared because the first call may have filled in Size before the second one
    // failed.
    Size = 0;
    Position = 0;
  }
  // Counts from the current position, so input already read is not offered again: size 100 at
  // position 40 leaves 60 bytes. A position at or past the end leaves 0.
  In->RemainingBytes = Size > Position ? Size - Position : 0;
  In->FileHandle = FileHandle;
  In->SimpleTextIn.Reset = FileInReset;
  In->SimpleTextIn.ReadKeyStroke = FileInReadKeyStroke;
  // With EVT_NOTIFY_WAIT the firmware calls SignalItself whenever the event is waited on or
  // checked while unsignalled, so waiting for a key returns at once and the program goes on to
  // read.
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalItself, NULL, &In->SimpleTextIn.WaitForKey))) {
    FreePoolBuffer(In);
    return NULL;
  }
  // A NULL handle makes the firmware create a new one and return it here.
  EFI_HANDLE Handle = NULL;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &In->SimpleTextIn))) {
    gBS->CloseEvent(In->SimpleTextIn.WaitForKey);
    FreePoolBuffer(In);
    return NULL;
  }
  In->ConInHandle = Handle;
  *HandleLocation = Handle;
  return &In->SimpleTextIn;
}

// Recognises the object by its read function, which is private to this file and stored only by
// TextInOnFileCreate. TextInOnFileClose makes no such test, so this is the way to check a pointer
// of unknown origin first.
BOOLEAN EFIAPI TextInIsOnFile(CONST EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn) {
  return TextIn != NULL && TextIn->ReadKeyStroke == FileInReadKeyStroke;
}

// The uninstall is attempted even when closing the event fails. The shell file stays open, as its
// handle belongs to the caller.
EFI_STATUS EFIAPI TextInOnFileClose(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn) {
  if (TextIn == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_IN_ON_FILE *In = BASE_CR(TextIn, TEXT_IN_ON_FILE, SimpleTextIn);
  EFI_STATUS CloseStatus = gBS->CloseEvent(In->SimpleTextIn.WaitForKey);
  EFI_STATUS Status = gBS->UninstallProtocolInterface(In->ConInHandle, &gEfiSimpleTextInProtocolGuid, &In->SimpleTextIn);
  FreePoolBuffer(In);
  return EFI_ERROR(CloseStatus) ? CloseStatus : Status;
}

// The prior console's mode record is copied, so it must exist. The shell protocol is not needed
// yet: without it, FileOutOutputString answers EFI_DEVICE_ERROR later.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *EFIAPI TextOutOnFileCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation,
                                                            EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *PriorConOut) {
  if (FileHandle == NULL || HandleLocation == NULL || PriorConOut == NULL || PriorConOut->Mode == NULL) {
    return NULL;
  }
  TEXT_OUT_ON_FILE *Out = static_cast<TEXT_OUT_ON_FILE *>(AllocateZeroedPool(sizeof(TEXT_OUT_ON_FILE)));
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode =
      static_cast<EFI_SIMPLE_TEXT_OUTPUT_MODE *>(AllocateCopyPool(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE), PriorConOut->Mode));
  // Both allocations are tried before either is tested, so one may have succeeded alone and is
  // given back here.
  if (Out == NULL || Mode == NULL) {
    if (Out != NULL) FreePoolBuffer(Out);
    if (Mode != NULL) FreePoolBuffer(Mode);
    return NULL;
  }
  Out->SimpleTextOut = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{
      .Reset = FileOutReset,
      .OutputString = FileOutOutputString,
      .TestString = FileOutTestString,
      .QueryMode = FileOutQueryMode,
      .SetMode = FileOutSetMode,
      .SetAttribute = FileOutSetAttribute,
      .ClearScreen = FileOutClearScreen,
      .SetCursorPosition = FileOutSetCursorPosition,
      .EnableCursor = FileOutEnableCursor,
      .Mode = Mode,
  };
  Out->FileHandle = FileHandle;
  Out->PriorConOut = PriorConOut;
  EFI_HANDLE Handle = NULL;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Out->SimpleTextOut))) {
    FreePoolBuffer(Mode);
    FreePoolBuffer(Out);
    return NULL;
  }
  // Kept because the uninstall in TextOutOnFileClose has to name the handle that carries the
  // interface.
  Out->ConOutHandle = Handle;
  *HandleLocation = Handle;
  return &Out->SimpleTextOut;
}

EFI_STATUS EFIAPI TextOutOnFileClose(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut) {
  if (TextOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TEXT_OUT_ON_FILE *Out = OutFrom(TextOut);
  EFI_STATUS Status = gBS->UninstallProtocolInterface(Out->ConOutHandle, &gEfiSimpleTextOutProtocolGuid,
                                                      &Out->SimpleTextOut);
  // The mode copy goes first, since the only pointer to it is inside the object freed next.
  // FileHandle is left open for the caller.
  FreePoolBuffer(Out->SimpleTextOut.Mode);
  FreePoolBuffer(Out);
  return Status;
}

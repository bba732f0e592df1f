// The console logger's protocol members, its installation in the system table and the scrolling
// through its history.
#include "ConsoleLoggerInternal.h"

#include "Shell.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextInEx.h>

using namespace consolelog;

namespace {

// Ctrl-S as the extended input reports it: 's' (or the control character it makes) with a
// control key held.
BOOLEAN IsCtrlS(CONST EFI_KEY_DATA &Key) {
  // The modifier bits count only when EFI_SHIFT_STATE_VALID is set, so without it a plain 's' is
  // not taken for Ctrl-S. Either control key will do.
  CONST UINT32 State = Key.KeyState.KeyShiftState;
  return (State & EFI_SHIFT_STATE_VALID) != 0 &&
         (State & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0 &&
         (Key.Key.UnicodeChar == u's' || Key.Key.UnicodeChar == 0x13);
}

// While Ctrl-S holds the output: wait for keys; another Ctrl-S keeps the hold, any other key ends
// it. Without an extended input, or when a read fails, the hold ends (nothing could lift it).
VOID WaitWhileHalted() {
  // The usual case: with no hold in force, output costs one flag test and no protocol lookup.
  if (!ShellInfoObject.OutputHalted) {
    return;
  }
  // The extended protocol is needed because EFI_INPUT_KEY carries no shift state, so simple text
  // input could not tell Ctrl-S from other keys by its modifiers.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = NULL;
  if (gST->ConsoleInHandle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                    reinterpret_cast<VOID **>(&InputEx)))) {
    ShellInfoObject.OutputHalted = FALSE;
    return;
  }
  while (ShellInfoObject.OutputHalted) {
    UINTN Index = 0;
    EFI_KEY_DATA Key;
    // WaitForEvent works only at TPL_APPLICATION and fails at a higher level. Text written from
    // there therefore ends the hold instead of waiting for a key that cannot be awaited.
    if (EFI_ERROR(gBS->WaitForEvent(1, &InputEx->WaitForKeyEx, &Index)) ||
        EFI_ERROR(InputEx->ReadKeyStrokeEx(InputEx, &Key))) {
      ShellInfoObject.OutputHalted = FALSE;
      break;
    }
    // The key that ends the hold has been read from the console here, so it does not reach whoever
    // reads input next.
    if (!IsCtrlS(Key)) {
      ShellInfoObject.OutputHalted = FALSE;
    }
  }
}

// The wrapped console is reset first, and a failure there leaves the history as it was. After that
// the returned status is that of ResetBuffers, so an error can also mean that the console was
// reset but the history could not be allocated.
EFI_STATUS EFIAPI LogReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  EFI_STATUS Status = Logger->OldConOut->Reset(Logger->OldConOut, ExtendedVerification);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ResetBuffers(Logger);
  if (ExtendedVerification) {
    Logger->OriginalStartRow = 0;
    Logger->CurrentStartRow = 0;
  }
  return Status;
}

// The gates stand in a fixed order: refusal by the shell option, then the Ctrl-S hold, then output
// switched off at a page break, then the argument. Text that gets past them goes to PagedOutput or
// PlainOutput, chosen afresh for each string, so turning page break on or off takes effect at the
// next call.
EFI_STATUS EFIAPI LogOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  if (OutputRefused()) {
    return EFI_UNSUPPORTED;
  }
  WaitWhileHalted();
  // The error tells the running command that its text no longer goes out. ConsoleLogResetPaging
  // sets ShowOutput again.
  if (!Logger->ShowOutput) {
    return EFI_DEVICE_ERROR;
  }
  if (String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellInfoObject.PageBreakEnabled ? PagedOutput(Logger, String) : PlainOutput(Logger, String);
}

// Glyph support is a matter for the wrapped console alone. Each forwarding member passes OldConOut
// as This, because the wrapped driver finds its own record from that pointer.
EFI_STATUS EFIAPI LogTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  return Logger->OldConOut->TestString(Logger->OldConOut, String);
}

EFI_STATUS EFIAPI LogQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  return Logger->OldConOut->QueryMode(Logger->OldConOut, ModeNumber, Columns, Rows);
}

// Clears the wrapped console, then makes the history agree with it. Rows before CurrentStartRow
// keep their text and can still be scrolled back to. With both start rows at 50, rows 50 onward
// become blank, rows 0 to 49 stay, and the history cursor goes to column 0 of row 50.
EFI_STATUS EFIAPI LogClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  if (OutputRefused()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Logger->OldConOut->ClearScreen(Logger->OldConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BlankRows(Logger, Logger->CurrentStartRow, Logger->OldConOut->Mode->Attribute);
  // The console's cursor is now at the top of the live screen, which is history row
  // OriginalStartRow: the text that follows lands there.
  Logger->HistoryMode.CursorColumn = 0;
  // HistoryMode counts rows from the start of the history, not from the top of the screen, hence
  // the start row and not 0.
  Logger->HistoryMode.CursorRow = static_cast<INT32>(Logger->OriginalStartRow);
  return Status;
}

// A new mode can change the number of columns and rows, which fixes the layout of the history, so
// the old text is dropped and the buffers are sized again. The order matters: ResetBuffers reads
// the mode that SetMode has just put in force.
EFI_STATUS EFIAPI LogSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  EFI_STATUS Status = Logger->OldConOut->SetMode(Logger->OldConOut, ModeNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The pointer is taken again so that callers reading gST->ConOut->Mode see the wrapped console's
  // record even if the driver now uses another one.
  Logger->LogConOut.Mode = Logger->OldConOut->Mode;
  Status = ResetBuffers(Logger);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Both start rows go to 0 before the clear, because LogClearScreen blanks from CurrentStartRow
  // and puts the history cursor on OriginalStartRow.
  Logger->OriginalStartRow = 0;
  Logger->CurrentStartRow = 0;
  return LogClearScreen(This);
}

EFI_STATUS EFIAPI LogSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  EFI_STATUS Status = Logger->OldConOut->SetAttribute(Logger->OldConOut, Attribute);
  if (!EFI_ERROR(Status)) {
    // HistoryMode follows the console only after the console accepted the change; otherwise the
    // two would disagree about the colour of the text that follows.
    Logger->HistoryMode.Attribute = static_cast<INT32>(Attribute);
  }
  return Status;
}

// Callers count Row from the top of the screen, while the history counts from its own first row.
// With OriginalStartRow at 50, a move to row 3 puts the history cursor on row 53.
EFI_STATUS EFIAPI LogSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  if (OutputRefused()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Logger->OldConOut->SetCursorPosition(Logger->OldConOut, Column, Row);
  if (!EFI_ERROR(Status)) {
    Logger->HistoryMode.CursorColumn = static_cast<INT32>(Column);
    Logger->HistoryMode.CursorRow = static_cast<INT32>(Row + Logger->OriginalStartRow);
  }
  return Status;
}

EFI_STATUS EFIAPI LogEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  CONSOLE_LOGGER *Logger = CONSOLE_LOGGER_FROM_THIS(This);
  EFI_STATUS Status = Logger->OldConOut->EnableCursor(Logger->OldConOut, Visible);
  if (!EFI_ERROR(Status)) {
    Logger->HistoryMode.CursorVisible = Visible;
  }
  return Status;
}

// The system table changed: its CRC is computed again over the header with the CRC field 0.
VOID RecomputeSystemTableCrc() {
  // If the calculation fails, the field stays 0 rather than keeping a checksum of the table's
  // former contents.
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc))) {
    gST->Hdr.CRC32 = Crc;
  }
}

}  // namespace

namespace consolelog {

BOOLEAN OutputRefused() { return (ShellInfoObject.ShellInitSettings.Bits & SHELL_OPT_NO_CONSOLE_OUT) != 0; }

}  // namespace consolelog

EFI_STATUS EFIAPI ConsoleLogStart(UINTN ScreensToSave, CONSOLE_LOGGER **ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *ConsoleInfo = NULL;
  // At least one screen is needed, since the history has RowsPerScreen x ScreenCount rows and the
  // live screen is part of it.
  if (ScreensToSave == 0 || gST->ConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONSOLE_LOGGER *Logger = static_cast<CONSOLE_LOGGER *>(AllocateZeroedPool(sizeof(CONSOLE_LOGGER)));
  if (Logger == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before the protocol is installed, because CONSOLE_LOGGER_FROM_THIS names this signature
  // when a member turns This back into the record.
  Logger->Signature = CONSOLE_LOGGER_SIGNATURE;
  Logger->OldConOut = gST->ConOut;
  Logger->PriorConOutHandle = gST->ConsoleOutHandle;
  // ScreenCount and OldConOut must be in place before ResetBuffers, which sizes the history from
  // the wrapped console's mode and the number of screens.
  Logger->ScreenCount = ScreensToSave;
  Logger->HistoryMode = EFI_SIMPLE_TEXT_OUTPUT_MODE{1, 0, 0, 0, 0, FALSE};
  Logger->ShowOutput = TRUE;
  Logger->LogConOut = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{
      .Reset = LogReset,
      .OutputString = LogOutputString,
      .TestString = LogTestString,
      .QueryMode = LogQueryMode,
      .SetMode = LogSetMode,
      .SetAttribute = LogSetAttribute,
      .ClearScreen = LogClearScreen,
      .SetCursorPosition = LogSetCursorPosition,
      .EnableCursor = LogEnableCursor,
      .Mode = gST->ConOut->Mode,
  };
  EFI_STATUS Status = ResetBuffers(Logger);
  if (!EFI_ERROR(Status)) {
    // A local copy is passed because the service takes a pointer to the handle. As the handle is
    // not NULL, the interface is added to the image's handle and no new one is made.
    EFI_HANDLE Handle = gImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Logger->LogConOut);
  }
  if (EFI_ERROR(Status)) {
    FreeBuffers(Logger);
    FreePoolBuffer(Logger);
    return Status;
  }
  // The system table changes only after every step that can fail, so the error path above has
  // nothing to restore there. Both fields are set before the CRC, which covers them.
  gST->ConsoleOutHandle = gImageHandle;
  gST->ConOut = &Logger->LogConOut;
  RecomputeSystemTableCrc();
  *ConsoleInfo = Logger;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleLogStop(CONSOLE_LOGGER *ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  FreeBuffers(ConsoleInfo);
  // The table is restored only while this logger is still the console output. If something else
  // has taken its place since, that console and its handle are left alone.
  if (gST->ConOut == &ConsoleInfo->LogConOut) {
    gST->ConsoleOutHandle = ConsoleInfo->PriorConOutHandle;
    gST->ConOut = ConsoleInfo->OldConOut;
    RecomputeSystemTableCrc();
  }
  return gBS->UninstallProtocolInterface(gImageHandle, &gEfiSimpleTextOutProtocolGuid, &ConsoleInfo->LogConOut);
}

VOID EFIAPI ConsoleLogResetPaging(CONSOLE_LOGGER *ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return;
  }
  ConsoleInfo->ShowOutput = TRUE;
  ConsoleInfo->RowsSincePause = 0;
}

EFI_STATUS EFIAPI ConsoleLogPageUp(BOOLEAN Forward, UINTN Rows, CONSOLE_LOGGER *ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A screen of 25 rows gives 12 for half a page, as the division rounds down.
  if (Rows == 0) {
    Rows = ConsoleInfo->RowsPerScreen / 2;
  } else if (Rows == MAX_UINTN) {
    Rows = ConsoleInfo->RowsPerScreen;
  }
  // Clamps the step to the history that exists. CurrentStartRow never goes above OriginalStartRow
  // here, so the subtraction cannot wrap. With the live screen at row 100 and the view at 90, 12
  // rows forward become 10; with the view at row 5, 12 rows back become 5.
  UINTN Change = Forward ? MIN(Rows, ConsoleInfo->OriginalStartRow - ConsoleInfo->CurrentStartRow)
                         : MIN(Rows, ConsoleInfo->CurrentStartRow);
  if (Change == 0) {
    return EFI_SUCCESS;
  }
  // The wrapped console is cleared directly. LogClearScreen would also blank the history rows that
  // Redraw is about to show.
  EFI_STATUS Status = ConsoleInfo->OldConOut->ClearScreen(ConsoleInfo->OldConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The view moves only after the clear succeeded, so after a failed clear CurrentStartRow keeps
  // its old value.
  if (Forward) {
    ConsoleInfo->CurrentStartRow += Change;
  } else {
    ConsoleInfo->CurrentStartRow -= Change;
  }
  return Redraw(ConsoleInfo);
}

EFI_STATUS EFIAPI ConsoleLogPageDown(CONSOLE_LOGGER *ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Already on the live screen: returning here avoids a needless clear and redraw.
  if (ConsoleInfo->CurrentStartRow == ConsoleInfo->OriginalStartRow) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ConsoleInfo->OldConOut->ClearScreen(ConsoleInfo->OldConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ConsoleInfo->CurrentStartRow = ConsoleInfo->OriginalStartRow;
  return Redraw(ConsoleInfo);
}

// What the console logger's files share: the record from the protocol, the history layout and the
// steps behind the protocol members.
#pragma once

#include "ConsoleLogger.h"

#include <Library/DebugLib.h>

#define CONSOLE_LOGGER_FROM_THIS(This) CR(This, CONSOLE_LOGGER, LogConOut, CONSOLE_LOGGER_SIGNATURE)

namespace consolelog {

// Rows of the whole history.
inline UINTN HistoryRows(CONST CONSOLE_LOGGER *Logger) { return Logger->RowsPerScreen * Logger->ScreenCount; }
// The text and attributes of one history row (rows are Columns + 2 characters apart).
inline CHAR16 *HistoryText(CONST CONSOLE_LOGGER *Logger, UINTN Row) {
  return Logger->Buffer + Row * (Logger->ColumnsPerScreen + 2);
}
inline INT32 *HistoryAttributes(CONST CONSOLE_LOGGER *Logger, UINTN Row) {
  return Logger->Attributes + Row * Logger->ColumnsPerScreen;
}

// TRUE when the shell runs with "-noconsoleout".
BOOLEAN OutputRefused();

// Sizes the history for the wrapped console's current mode, blank, and copies the wrapped mode
// record into HistoryMode. EFI_OUT_OF_RESOURCES keeps nothing.
EFI_STATUS ResetBuffers(CONSOLE_LOGGER *Logger);
// Frees the history and its attributes and sets their sizes to 0.
VOID FreeBuffers(CONSOLE_LOGGER *Logger);
// Blanks history rows [First, HistoryRows) with the attribute.
VOID BlankRows(CONSOLE_LOGGER *Logger, UINTN First, INT32 Attribute);
// Records String in the history as the console shows it.
VOID AppendHistory(CONSOLE_LOGGER *Logger, CONST CHAR16 *String);
// The wrapped OutputString, then the history.
EFI_STATUS PlainOutput(CONSOLE_LOGGER *Logger, CONST CHAR16 *String);
// Output that stops at every full screen with the page-break question.
EFI_STATUS PagedOutput(CONSOLE_LOGGER *Logger, CONST CHAR16 *String);
// Draws the history from CurrentStartRow on the wrapped console.
EFI_STATUS Redraw(CONSOLE_LOGGER *Logger);

}  // namespace consolelog

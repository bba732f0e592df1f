// The console logger: the shell's own text output protocol in front of the system table's console
// output. Every character written through gST->ConOut passes through it; it keeps a history of
// several screens of text and attributes that the line editor's page keys scroll through, pauses
// at every full screen while page break is on, holds output while Ctrl-S is in force and refuses
// output when the shell runs with "-noconsoleout".
#pragma once

#include <Uefi.h>

#include <Protocol/SimpleTextOut.h>

// "coPD" in the low four bytes of the 64-bit signature.
#define CONSOLE_LOGGER_SIGNATURE SIGNATURE_32('c', 'o', 'P', 'D')

// Tagged, so that the forward declaration in Shell.h names the same type.
typedef struct CONSOLE_LOGGER {
  UINT64 Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LogConOut;   // placed in the system table; Mode is the wrapped one's
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldConOut;  // the wrapped console output
  EFI_HANDLE PriorConOutHandle;                // the console output handle the system table had
  UINTN ScreenCount;                           // screens kept in the history
  CHAR16 *Buffer;                              // RowsPerScreen x ScreenCount rows of Columns + 2 characters
  UINTN BufferSize;                            // bytes
  UINTN OriginalStartRow;                      // history row on the live screen's first line
  UINTN CurrentStartRow;                       // history row on the first line now (smaller while looking back)
  UINTN RowsPerScreen;
  UINTN ColumnsPerScreen;
  INT32 *Attributes;                           // one per history character (Columns x Rows x ScreenCount)
  UINTN AttribSize;                            // bytes
  EFI_SIMPLE_TEXT_OUTPUT_MODE HistoryMode;     // attribute, history cursor (row in history rows), visibility
  BOOLEAN ShowOutput;                          // FALSE after 'Q' at a page break, until the next prompt
  UINTN RowsSincePause;                        // rows written since the last page break
} CONSOLE_LOGGER;
static_assert(OFFSET_OF(CONSOLE_LOGGER, LogConOut) == 8, "CONSOLE_LOGGER layout");

// Creates the logger with ScreensToSave screens of history, installs LogConOut as a simple text
// output protocol on the shell's image handle and makes it the system table's console output (the
// CRC is recomputed). On failure nothing is installed and *ConsoleInfo is NULL.
EFI_STATUS EFIAPI ConsoleLogStart(UINTN ScreensToSave, CONSOLE_LOGGER **ConsoleInfo);

// Puts the wrapped console output and its handle back into the system table, uninstalls LogConOut
// and frees the history buffers. The record itself is freed by the caller.
EFI_STATUS EFIAPI ConsoleLogStop(CONSOLE_LOGGER *ConsoleInfo);

// Scrolls the displayed history back (Forward FALSE) or toward the live screen (Forward TRUE) by
// Rows rows: 0 is half a screen, (UINTN)-1 a whole screen.
EFI_STATUS EFIAPI ConsoleLogPageUp(BOOLEAN Forward, UINTN Rows, CONSOLE_LOGGER *ConsoleInfo);

// Returns to the live screen when the user looks back; nothing otherwise.
EFI_STATUS EFIAPI ConsoleLogPageDown(CONSOLE_LOGGER *ConsoleInfo);

// Resets the per-command paging state: output allowed again (after a 'Q' at a page break) and the
// row count of the page break at 0. The prompt loop calls it before every prompt, so a 'Q' stops
// only the command that was running. NULL does nothing.
VOID EFIAPI ConsoleLogResetPaging(CONSOLE_LOGGER *ConsoleInfo);

// The console logger's history: sizing it, recording what reaches the console, the paged output
// with its page-break question, and drawing history rows back on the console.
#include "ConsoleLoggerInternal.h"
#include "ShellFilesInternal.h"

#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>

namespace consolelog {

namespace {

VOID FillAttributes(INT32 *Attributes, UINTN Count, INT32 Attribute) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Attributes[Index] = Attribute;
  }
}

// One history row of blanks, ended by its two terminators.
VOID BlankRow(CONSOLE_LOGGER *Logger, UINTN Row, INT32 Attribute) {
  CHAR16 *Text = HistoryText(Logger, Row);
  SetMem16(Text, Logger->ColumnsPerScreen * sizeof(CHAR16), u' ');
  Text[Logger->ColumnsPerScreen] = u'\0';
  Text[Logger->ColumnsPerScreen + 1] = u'\0';
  FillAttributes(HistoryAttributes(Logger, Row), Logger->ColumnsPerScreen, Attribute);
}

// A line feed at the history cursor: the history moves up a row when the cursor is on its last
// row; otherwise the live screen follows the cursor when it leaves the screen's last row.
VOID HistoryLineFeed(CONSOLE_LOGGER *Logger) {
  UINTN Row = static_cast<UINTN>(Logger->HistoryMode.CursorRow);
  UINTN Last = HistoryRows(Logger) - 1;
  if (Row >= Last) {
    UINTN RowChars = Logger->ColumnsPerScreen + 2;
    CopyMem(Logger->Buffer, Logger->Buffer + RowChars, Last * RowChars * sizeof(CHAR16));
    CopyMem(Logger->Attributes, Logger->Attributes + Logger->ColumnsPerScreen,
            Last * Logger->ColumnsPerScreen * sizeof(INT32));
    BlankRow(Logger, Last, Logger->HistoryMode.Attribute);
    Logger->HistoryMode.CursorRow = static_cast<INT32>(Last);
    return;
  }
  if (Row == Logger->OriginalStartRow + Logger->RowsPerScreen - 1) {
    Logger->OriginalStartRow++;
    Logger->CurrentStartRow++;
  }
  Logger->HistoryMode.CursorRow++;
}

// The page-break question. Page break is off while it is asked, so that the question itself is
// not paged.
EFI_STATUS PageBreak(CONSOLE_LOGGER *Logger) {
  ShellInfoObject.PageBreakEnabled = FALSE;
  VOID *Response = NULL;
  EFI_STATUS Status = ShellPromptAskHii(PromptQuitContinue, STR_SHELL_PAGE_BREAK_QUIT, ShellInfoObject.HiiHandle,
                                        &Response);
  ShellInfoObject.PageBreakEnabled = TRUE;
  SHELL_PROMPT_ANSWER Answer = AnswerMax;
  if (Response != NULL) {
    Answer = *static_cast<SHELL_PROMPT_ANSWER *>(Response);
    FreePoolBuffer(Response);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Answer == AnswerContinue) {
    Logger->RowsSincePause = 0;
    return EFI_SUCCESS;
  }
  if (Answer == AnswerQuit) {
    Logger->ShowOutput = FALSE;
    if (ShellInfoObject.NewEfiShellProtocol != NULL && ShellInfoObject.NewEfiShellProtocol->ExecutionBreak != NULL) {
      gBS->SignalEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);
    }
    return EFI_DEVICE_ERROR;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

VOID FreeBuffers(CONSOLE_LOGGER *Logger) {
  if (Logger->Buffer != NULL) {
    FreePoolBuffer(Logger->Buffer);
  }
  if (Logger->Attributes != NULL) {
    FreePoolBuffer(Logger->Attributes);
  }
  Logger->Buffer = NULL;
  Logger->Attributes = NULL;
  Logger->BufferSize = 0;
  Logger->AttribSize = 0;
}

EFI_STATUS ResetBuffers(CONSOLE_LOGGER *Logger) {
  FreeBuffers(Logger);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = Logger->OldConOut;
  EFI_STATUS Status = Console->QueryMode(Console, static_cast<UINTN>(Console->Mode->Mode), &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Columns == 0 || Rows == 0) {
    return EFI_DEVICE_ERROR;
  }
  UINTN BufferSize = sizeof(CHAR16) * (Columns + 2) * Rows * Logger->ScreenCount;
  UINTN AttribSize = sizeof(INT32) * Columns * Rows * Logger->ScreenCount;
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(BufferSize));
  INT32 *Attributes = static_cast<INT32 *>(AllocateZeroedPool(AttribSize));
  if (Buffer == NULL || Attributes == NULL) {
    if (Buffer != NULL) {
      FreePoolBuffer(Buffer);
    }
    if (Attributes != NULL) {
      FreePoolBuffer(Attributes);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Logger->Buffer = Buffer;
  Logger->BufferSize = BufferSize;
  Logger->Attributes = Attributes;
  Logger->AttribSize = AttribSize;
  Logger->ColumnsPerScreen = Columns;
  Logger->RowsPerScreen = Rows;
  Logger->HistoryMode = *Console->Mode;
  Logger->HistoryMode.CursorRow += static_cast<INT32>(Logger->OriginalStartRow);
  // Rows never written show as blanks when the history is drawn back.
  BlankRows(Logger, 0, Console->Mode->Attribute);
  return EFI_SUCCESS;
}

VOID BlankRows(CONSOLE_LOGGER *Logger, UINTN First, INT32 Attribute) {
  for (UINTN Row = First; Row < HistoryRows(Logger); Row++) {
    BlankRow(Logger, Row, Attribute);
  }
}

VOID AppendHistory(CONSOLE_LOGGER *Logger, CONST CHAR16 *String) {
  if (Logger->Buffer == NULL) {
    return;
  }
  for (CONST CHAR16 *Walk = String; *Walk != u'\0'; Walk++) {
    switch (*Walk) {
      case u'\n':
        HistoryLineFeed(Logger);
        break;
      case u'\r':
        Logger->HistoryMode.CursorColumn = 0;
        break;
      case u'\b':
        if (Logger->HistoryMode.CursorColumn > 0) {
          Logger->HistoryMode.CursorColumn--;
        }
        break;
      default: {
        UINTN Row = static_cast<UINTN>(Logger->HistoryMode.CursorRow);
        UINTN Column = static_cast<UINTN>(Logger->HistoryMode.CursorColumn);
        if (Row < HistoryRows(Logger) && Column < Logger->ColumnsPerScreen) {
          HistoryText(Logger, Row)[Column] = *Walk;
          HistoryAttributes(Logger, Row)[Column] = Logger->HistoryMode.Attribute;
        }
        Logger->HistoryMode.CursorColumn++;
        // A full row continues on the next one, as the console wraps.
        if (static_cast<UINTN>(Logger->HistoryMode.CursorColumn) >= Logger->ColumnsPerScreen) {
          Logger->HistoryMode.CursorColumn = 0;
          HistoryLineFeed(Logger);
        }
        break;
      }
    }
  }
}

EFI_STATUS PlainOutput(CONSOLE_LOGGER *Logger, CONST CHAR16 *String) {
  EFI_STATUS Status = Logger->OldConOut->OutputString(Logger->OldConOut, const_cast<CHAR16 *>(String));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  AppendHistory(Logger, String);
  return Status;
}

EFI_STATUS PagedOutput(CONSOLE_LOGGER *Logger, CONST CHAR16 *String) {
  UINTN Length = StrLen(String);
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool((Length + 1) * sizeof(CHAR16), String));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode = Logger->OldConOut->Mode;
  UINTN Column = static_cast<UINTN>(Mode->CursorColumn);
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 *Start = Copy;
  for (CHAR16 *Walk = Copy; *Walk != u'\0'; Walk++) {
    BOOLEAN Flush = FALSE;
    if (*Walk == u'\n') {
      Flush = TRUE;
    } else if (*Walk == u'\r') {
      Column = 0;
    } else if (*Walk == u'\b') {
      if (Column > 0) {
        Column--;
      }
    } else if (++Column >= Logger->ColumnsPerScreen - 1) {
      Flush = TRUE;
      Column = 0;
    }
    if (Flush) {
      // The text up to and with this character goes out, and one more row is on the screen.
      CHAR16 Saved = Walk[1];
      Walk[1] = u'\0';
      Status = PlainOutput(Logger, Start);
      Walk[1] = Saved;
      Start = Walk + 1;
      if (EFI_ERROR(Status)) {
        break;
      }
      Logger->RowsSincePause++;
    }
    if (Logger->RowsSincePause >= Logger->RowsPerScreen - 1) {
      if (EFI_ERROR(PageBreak(Logger))) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
    }
  }
  if (!EFI_ERROR(Status) && *Start != u'\0') {
    Status = PlainOutput(Logger, Start);
  }
  FreePoolBuffer(Copy);
  return Status;
}

EFI_STATUS Redraw(CONSOLE_LOGGER *Logger) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = Logger->OldConOut;
  INT32 NotedAttribute = Console->Mode->Attribute;
  Console->EnableCursor(Console, FALSE);
  Console->SetCursorPosition(Console, 0, 0);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN ScreenRow = 0; ScreenRow < Logger->RowsPerScreen && !EFI_ERROR(Status); ScreenRow++) {
    UINTN Row = Logger->CurrentStartRow + ScreenRow;
    if (Row >= HistoryRows(Logger)) {
      break;
    }
    CONST CHAR16 *Text = HistoryText(Logger, Row);
    CONST INT32 *Attributes = HistoryAttributes(Logger, Row);
    // Writing the last cell of the screen would scroll it.
    UINTN Width = ScreenRow + 1 == Logger->RowsPerScreen ? Logger->ColumnsPerScreen - 1 : Logger->ColumnsPerScreen;
    for (UINTN Column = 0; Column < Width && !EFI_ERROR(Status);) {
      UINTN End = Column + 1;
      while (End < Width && Attributes[End] == Attributes[Column]) {
        End++;
      }
      Console->SetAttribute(Console, static_cast<UINTN>(Attributes[Column]));
      Console->SetCursorPosition(Console, Column, ScreenRow);
      Status = shellfiles::WriteConsoleText(Logger->OldConOut, Text + Column, End - Column);
      Column = End;
    }
  }
  if (Logger->CurrentStartRow == Logger->OriginalStartRow) {
    Console->SetAttribute(Console, static_cast<UINTN>(Logger->HistoryMode.Attribute));
    Console->SetCursorPosition(Console, static_cast<UINTN>(Logger->HistoryMode.CursorColumn),
                               static_cast<UINTN>(Logger->HistoryMode.CursorRow) - Logger->OriginalStartRow);
    Console->EnableCursor(Console, Logger->HistoryMode.CursorVisible);
  } else {
    Console->SetAttribute(Console, static_cast<UINTN>(NotedAttribute));
  }
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

}  // namespace consolelog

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

// Swaps history rows A and B, text with its terminators and attributes.
VOID SwapRows(CONSOLE_LOGGER *Logger, UINTN A, UINTN B) {
  CHAR16 *TextA = HistoryText(Logger, A);
  CHAR16 *TextB = HistoryText(Logger, B);
  for (UINTN Index = 0; Index < Logger->ColumnsPerScreen + 2; Index++) {
    CHAR16 Char = TextA[Index];
    TextA[Index] = TextB[Index];
    TextB[Index] = Char;
  }
  INT32 *AttributesA = HistoryAttributes(Logger, A);
  INT32 *AttributesB = HistoryAttributes(Logger, B);
  for (UINTN Index = 0; Index < Logger->ColumnsPerScreen; Index++) {
    INT32 Attribute = AttributesA[Index];
    AttributesA[Index] = AttributesB[Index];
    AttributesB[Index] = Attribute;
  }
}

// Rotates history rows [First, End) so that row Middle comes first, by swapping rows.
VOID RotateRows(CONSOLE_LOGGER *Logger, UINTN First, UINTN Middle, UINTN End) {
  UINTN Next = Middle;
  while (First != Next) {
    SwapRows(Logger, First++, Next++);
    if (Next == End) {
      Next = Middle;
    } else if (First == Middle) {
      Middle = Next;
    }
  }
}

// The history as one string sees it: line feeds on the last row turn the rows as a ring (Shift
// rows so far) instead of moving the whole history up each time; Settle moves the rows into
// place once at the end.
struct HISTORY_WALK {
  CONSOLE_LOGGER *Logger;
  UINTN Rows;
  UINTN Shift;
};

UINTN StoredRow(CONST HISTORY_WALK &Walk, UINTN Row) {
  UINTN Stored = Row + Walk.Shift;
  return Stored >= Walk.Rows ? Stored - Walk.Rows : Stored;
}

// A line feed at the history cursor: the history moves up a row when the cursor is on its last
// row; otherwise the live screen follows the cursor when it leaves the screen's last row.
VOID HistoryLineFeed(HISTORY_WALK &Walk) {
  CONSOLE_LOGGER *Logger = Walk.Logger;
  UINTN Row = static_cast<UINTN>(Logger->HistoryMode.CursorRow);
  UINTN Last = Walk.Rows - 1;
  if (Row >= Last) {
    Walk.Shift = Walk.Shift + 1 == Walk.Rows ? 0 : Walk.Shift + 1;
    BlankRow(Logger, StoredRow(Walk, Last), Logger->HistoryMode.Attribute);
    Logger->HistoryMode.CursorRow = static_cast<INT32>(Last);
    return;
  }
  if (Row == Logger->OriginalStartRow + Logger->RowsPerScreen - 1) {
    Logger->OriginalStartRow++;
    Logger->CurrentStartRow++;
  }
  Logger->HistoryMode.CursorRow++;
}

// Moves rows [From, From + Count) of the text and attributes to row To (the ranges may overlap).
VOID MoveRows(CONSOLE_LOGGER *Logger, UINTN To, UINTN From, UINTN Count) {
  CopyMem(HistoryText(Logger, To), HistoryText(Logger, From), Count * (Logger->ColumnsPerScreen + 2) * sizeof(CHAR16));
  CopyMem(HistoryAttributes(Logger, To), HistoryAttributes(Logger, From),
          Count * Logger->ColumnsPerScreen * sizeof(INT32));
}

// Puts the turned rows back in order (row 0 of the history is stored row Shift): the smaller
// part waits in a spare buffer while the larger one moves; without memory, by swapping rows.
VOID Settle(HISTORY_WALK &Walk) {
  if (Walk.Shift == 0) {
    return;
  }
  CONSOLE_LOGGER *Logger = Walk.Logger;
  UINTN Shift = Walk.Shift;
  Walk.Shift = 0;
  BOOLEAN HeadSmaller = Shift <= Walk.Rows - Shift;
  UINTN Spare = HeadSmaller ? Shift : Walk.Rows - Shift;
  UINTN TextBytes = Spare * (Logger->ColumnsPerScreen + 2) * sizeof(CHAR16);
  UINTN AttributeBytes = Spare * Logger->ColumnsPerScreen * sizeof(INT32);
  UINT8 *Saved = static_cast<UINT8 *>(AllocatePoolBuffer(TextBytes + AttributeBytes));
  if (Saved == NULL) {
    RotateRows(Logger, 0, Shift, Walk.Rows);
    return;
  }
  // The rows that wait: stored rows [0, Shift) when they are fewer, else [Shift, Rows).
  UINTN SavedFrom = HeadSmaller ? 0 : Shift;
  UINTN SavedTo = HeadSmaller ? Walk.Rows - Shift : 0;
  CopyMem(Saved, HistoryText(Logger, SavedFrom), TextBytes);
  CopyMem(Saved + TextBytes, HistoryAttributes(Logger, SavedFrom), AttributeBytes);
  if (HeadSmaller) {
    MoveRows(Logger, 0, Shift, Walk.Rows - Shift);
  } else {
    MoveRows(Logger, Walk.Rows - Shift, 0, Shift);
  }
  CopyMem(HistoryText(Logger, SavedTo), Saved, TextBytes);
  CopyMem(HistoryAttributes(Logger, SavedTo), Saved + TextBytes, AttributeBytes);
  FreePoolBuffer(Saved);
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
  // Not zeroed: every row is blanked below, its text, terminators and attributes.
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocatePoolBuffer(BufferSize));
  INT32 *Attributes = static_cast<INT32 *>(AllocatePoolBuffer(AttribSize));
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
  HISTORY_WALK Walk = {Logger, HistoryRows(Logger), 0};
  CONST CHAR16 *Next = String;
  while (*Next != u'\0') {
    switch (*Next) {
      case u'\n':
        HistoryLineFeed(Walk);
        Next++;
        continue;
      case u'\r':
        Logger->HistoryMode.CursorColumn = 0;
        Next++;
        continue;
      case u'\b':
        if (Logger->HistoryMode.CursorColumn > 0) {
          Logger->HistoryMode.CursorColumn--;
        }
        Next++;
        continue;
      default:
        break;
    }
    // A run of plain characters up to the end of the row goes in at once.
    UINTN Row = static_cast<UINTN>(Logger->HistoryMode.CursorRow);
    UINTN Column = static_cast<UINTN>(Logger->HistoryMode.CursorColumn);
    UINTN Room = Column < Logger->ColumnsPerScreen ? Logger->ColumnsPerScreen - Column : 1;
    UINTN Count = 0;
    while (Count < Room && Next[Count] != u'\0' && Next[Count] != u'\n' && Next[Count] != u'\r' &&
           Next[Count] != u'\b') {
      Count++;
    }
    if (Row < Walk.Rows && Column < Logger->ColumnsPerScreen) {
      UINTN Stored = StoredRow(Walk, Row);
      CopyMem(HistoryText(Logger, Stored) + Column, Next, Count * sizeof(CHAR16));
      FillAttributes(HistoryAttributes(Logger, Stored) + Column, Count, Logger->HistoryMode.Attribute);
    }
    Next += Count;
    Logger->HistoryMode.CursorColumn += static_cast<INT32>(Count);
    // A full row continues on the next one, as the console wraps.
    if (static_cast<UINTN>(Logger->HistoryMode.CursorColumn) >= Logger->ColumnsPerScreen) {
      Logger->HistoryMode.CursorColumn = 0;
      HistoryLineFeed(Walk);
    }
  }
  Settle(Walk);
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

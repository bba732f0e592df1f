// The standard-input line editor: StdInFile's Read. It echoes what is typed at the cursor, moves
// the cursor over a line that wraps across screen rows, inserts or overwrites, recalls and lists
// earlier lines, completes file names with TAB and pages through the console logger's history.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>

namespace {

// Index 0 is a valid place to reprint from, so "nothing to print" needs a value no line can reach.
constexpr UINTN kNone = MAX_UINTN;
constexpr UINTN kHistoryListIndent = 4;  // the width of "%2d. "

// Everything one read works with.
struct EDIT_STATE {
  CHAR16 *Line;
  UINTN BufferSize;  // bytes of the caller's buffer
  UINTN LineLength;
  UINTN CursorIndex;
  UINTN LineCapacity;  // the line holds at most LineCapacity - 1 characters
  UINTN HomeColumn;
  UINTN ScreenColumn;
  UINTN ScreenRow;
  UINTN ModeColumns;
  UINTN ModeRows;
  LIST_ENTRY *HistoryPosition;  // an entry of History, or its head (the line being typed)
  EFI_SHELL_FILE_INFO *TabCompleteList;
  EFI_SHELL_FILE_INFO *TabCandidate;  // the candidate shown, NULL before the first
  // Index in Line where each candidate is written; what stands before it is kept while TAB cycles.
  UINTN CompletionStart;
  BOOLEAN Completing;
  // Set while the page keys are in use, until another key or the end of the read.
  BOOLEAN LookingBack;
  // The key handlers leave their print request in these three fields; StdInReadLine carries it out
  // and then resets them.
  UINTN ReprintFrom;
  UINTN WipeCount;
  UINTN AdvanceCount;
};

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console() { return gST->ConOut; }

// Rows above the cursor's row that the line covers: the screen row of the line's start is
// ScreenRow minus this.
UINTN RowsAboveCursor(CONST EDIT_STATE &S) { return (S.HomeColumn + S.CursorIndex) / S.ModeColumns; }

// Must run before CursorIndex changes, because the rows to climb are worked out from it. With 80
// columns, HomeColumn 10 and CursorIndex 155, (10 + 155) / 80 = 2 rows. A start above the screen
// is held at row 0.
VOID MoveToLineStart(EDIT_STATE &S) {
  UINTN Up = RowsAboveCursor(S);
  S.ScreenColumn = S.HomeColumn;
  S.ScreenRow = S.ScreenRow > Up ? S.ScreenRow - Up : 0;
}

// Writes Length characters of Text at the console cursor.
VOID WriteText(CONST CHAR16 *Text, UINTN Length) {
  CHAR16 Chunk[81];
  for (UINTN Done = 0; Done < Length;) {
    // OutputString needs a terminated string, so the text goes out in pieces of at most 80
    // characters plus a NUL.
    UINTN Count = MIN(Length - Done, ARRAY_SIZE(Chunk) - 1);
    CopyMem(Chunk, Text + Done, Count * sizeof(CHAR16));
    Chunk[Count] = u'\0';
    Console()->OutputString(Console(), Chunk);
    Done += Count;
  }
}

VOID WriteBlanks(UINTN Count) {
  CHAR16 Chunk[81];
  for (UINTN Done = 0; Done < Count;) {
    UINTN Run = MIN(Count - Done, ARRAY_SIZE(Chunk) - 1);
    // SetMem16 takes its length in bytes, not in characters.
    SetMem16(Chunk, Run * sizeof(CHAR16), u' ');
    Chunk[Run] = u'\0';
    Console()->OutputString(Console(), Chunk);
    Done += Run;
  }
}

// Does no harm when no completion is active, so the end of every read can call it too.
VOID EndCompletion(EDIT_STATE &S) {
  if (S.TabCompleteList != NULL && ShellInfoObject.NewEfiShellProtocol != NULL) {
    ShellInfoObject.NewEfiShellProtocol->FreeFileList(&S.TabCompleteList);
  }
  S.TabCompleteList = NULL;
  S.TabCandidate = NULL;
  S.Completing = FALSE;
}

// Replaces the line from CompletionStart on with the next candidate (cycling, the head skipped).
VOID ShowNextCandidate(EDIT_STATE &S) {
  LIST_ENTRY *Head = &S.TabCompleteList->Link;
  // The list head is itself an EFI_SHELL_FILE_INFO that carries no candidate, so the walk starts
  // at the node behind it.
  LIST_ENTRY *Next = S.TabCandidate == NULL ? GetFirstNode(Head) : GetNextNode(Head, &S.TabCandidate->Link);
  if (IsHeadNode(Head, Next)) {
    Next = GetFirstNode(Head);
  }
  // Still at the head after wrapping round: the list is empty and the line stays as it is.
  if (IsHeadNode(Head, Next)) {
    return;
  }
  S.TabCandidate = BASE_CR(Next, EFI_SHELL_FILE_INFO, Link);
  CONST CHAR16 *Name = S.TabCandidate->FileName != NULL ? S.TabCandidate->FileName : u"";
  BOOLEAN Quote = StrStr(Name, u" ") != NULL;

  // Finds the screen cell of CompletionStart from the cursor's row, so it has to precede the
  // change of CursorIndex. With 80 columns, HomeColumn 5, CompletionStart 80, CursorIndex 160 and
  // ScreenRow 10, Start is 85 and RowsNow 2: column 5, row 10 + 1 - 2 = 9. The comparison adds
  // first so that the unsigned subtraction cannot wrap.
  UINTN Start = S.HomeColumn + S.CompletionStart;
  UINTN RowsNow = RowsAboveCursor(S);
  S.ScreenColumn = Start % S.ModeColumns;
  S.ScreenRow = S.ScreenRow + Start / S.ModeColumns >= RowsNow ? S.ScreenRow + Start / S.ModeColumns - RowsNow : 0;

  UINTN OldLength = S.LineLength;
  UINTN End = S.CompletionStart;
  UINTN Limit = S.LineCapacity - 1;
  auto Put = [&](CHAR16 C) {
    // Characters past the limit are dropped, which keeps a place for the terminator.
    if (End < Limit) {
      S.Line[End++] = C;
    }
  };
  if (Quote) Put(u'"');
  for (CONST CHAR16 *Walk = Name; *Walk != u'\0'; Walk++) Put(*Walk);
  if (Quote) Put(u'"');
  S.Line[End] = u'\0';
  S.CursorIndex = End;
  S.ReprintFrom = S.CompletionStart;
  S.AdvanceCount = End - S.CompletionStart;
  // A shorter candidate leaves the tail of the old line on the screen; this many blanks cover it.
  S.WipeCount = OldLength > End ? OldLength - End : 0;
}

// Up (Older) or Down: shows the history entry next to the position; none leaves the line alone.
VOID ShowHistoryEntry(EDIT_STATE &S, BOOLEAN Older) {
  LIST_ENTRY *Head = &ShellInfoObject.History;
  if (Head->ForwardLink == NULL || IsListEmpty(Head)) {
    return;
  }
  // The head stands for the line being typed, so Up from it gives the newest entry and Down the
  // oldest. Stepping past either end reaches the head again and changes nothing.
  LIST_ENTRY *Entry = Older ? GetPreviousNode(Head, S.HistoryPosition) : GetNextNode(Head, S.HistoryPosition);
  if (IsHeadNode(Head, Entry)) {
    return;
  }
  CONST CHAR16 *Text = static_cast<CONST CHAR16 *>(SHELL_BUFFER_ENTRY_FROM_LINK(Entry)->Buffer);
  // Uses the old CursorIndex, so it comes before the new text is put in place.
  MoveToLineStart(S);
  UINTN OldLength = S.LineLength;
  UINTN Length = MIN(StrLen(Text), S.LineCapacity - 1);
  CopyMem(S.Line, Text, Length * sizeof(CHAR16));
  S.Line[Length] = u'\0';
  S.HistoryPosition = Entry;
  S.WipeCount = OldLength > Length ? OldLength - Length : 0;
  S.CursorIndex = Length;
  S.ReprintFrom = 0;
  S.AdvanceCount = Length;
}

// The screen cell just behind the end of the line.
VOID MoveBehindLine(CONST EDIT_STATE &S) {
  // Counts from column 0 of the cursor's row: column 70 with 15 characters still to the right
  // gives 85, which on 80 columns is one row down, column 5.
  UINTN Cells = S.ScreenColumn + S.LineLength - S.CursorIndex;
  UINTN Row = MIN(S.ScreenRow + Cells / S.ModeColumns, S.ModeRows - 1);
  Console()->SetCursorPosition(Console(), Cells % S.ModeColumns, Row);
}

// Prints the line from ReprintFrom followed by WipeCount blanks, then brings the line's length
// up to date.
VOID Reprint(EDIT_STATE &S) {
  Console()->SetCursorPosition(Console(), S.ScreenColumn, S.ScreenRow);
  UINTN Length = StrLen(S.Line);
  if (S.ReprintFrom < Length) {
    WriteText(S.Line + S.ReprintFrom, Length - S.ReprintFrom);
  }
  WriteBlanks(S.WipeCount);
  S.LineLength = Length;
  // Clears the characters behind the new end, so that a character later typed at the end is
  // followed by a NUL without writing one.
  for (UINTN Index = 0; Index < S.WipeCount && Length + Index < S.LineCapacity; Index++) {
    S.Line[Length + Index] = u'\0';
  }
  S.CursorIndex = MIN(S.CursorIndex, S.LineLength);
}

// Where the cursor stands after a print that advanced it by AdvanceCount cells.
VOID AdvanceCursor(EDIT_STATE &S) {
  // The cell behind the whole printed line, counted from the row where printing began. CursorIndex
  // has already moved, so LineLength - CursorIndex is the text right of the cursor.
  UINTN Cells = S.ScreenColumn + S.AdvanceCount + S.LineLength - S.CursorIndex;
  // Inserting at row 24, column 70 of an 80 by 25 screen with 9 characters to the right gives 70 +
  // 1 + 9 = 80 cells. The last row is full, the screen scrolls, and the cursor belongs on row 23,
  // column 71.
  if (Cells % S.ModeColumns == 0 && S.ScreenRow + Cells / S.ModeColumns >= S.ModeRows && Cells / S.ModeColumns > 0 &&
      S.ScreenRow > 0) {
    S.ScreenRow--;  // the print filled the last row and the screen scrolled
  }
  if (S.ScreenColumn + S.AdvanceCount >= S.ModeColumns) {
    // Column 75 advanced by 10 on 80 columns gives Past = 5: one row down, column 5.
    UINTN Past = S.ScreenColumn + S.AdvanceCount - S.ModeColumns;
    S.ScreenRow = MIN(S.ScreenRow + Past / S.ModeColumns + 1, S.ModeRows - 1);
    S.ScreenColumn = Past % S.ModeColumns;
  } else {
    S.ScreenColumn += S.AdvanceCount;
  }
}

VOID TypeCharacter(EDIT_STATE &S, CHAR16 Char) {
  BOOLEAN AtEnd = S.CursorIndex == S.LineLength;
  // Overwriting inside a full line is still allowed, since it does not make the line longer.
  if (S.LineLength + 1 >= S.LineCapacity && (ShellInfoObject.EditInsert || AtEnd)) {
    return;  // the line is full
  }
  if (ShellInfoObject.EditInsert) {
    // The extra character moved is the terminator. The ranges overlap, which CopyMem handles.
    CopyMem(S.Line + S.CursorIndex + 1, S.Line + S.CursorIndex, (S.LineLength - S.CursorIndex + 1) * sizeof(CHAR16));
  }
  S.Line[S.CursorIndex] = Char;
  S.ReprintFrom = S.CursorIndex;
  S.CursorIndex++;
  S.AdvanceCount = 1;
}

enum class KeyResult { Continue, Done };

// Keys that just move the cursor leave ReprintFrom at kNone, so nothing is printed for them.
KeyResult HandleScanCode(EDIT_STATE &S, UINT16 ScanCode) {
  switch (ScanCode) {
    case SCAN_UP:
      ShowHistoryEntry(S, TRUE);
      break;
    case SCAN_DOWN:
      ShowHistoryEntry(S, FALSE);
      break;
    case SCAN_RIGHT:
      if (S.CursorIndex < S.LineLength) {
        LineEditCursorRight(S.ModeColumns, S.ModeRows, &S.ScreenColumn, &S.ScreenRow);
        S.CursorIndex++;
      }
      break;
    case SCAN_LEFT:
      if (S.CursorIndex > 0) {
        S.CursorIndex--;
        LineEditCursorLeft(S.ModeColumns, &S.ScreenColumn, &S.ScreenRow);
      }
      break;
    case SCAN_HOME:
      MoveToLineStart(S);
      S.CursorIndex = 0;
      break;
    case SCAN_END: {
      UINTN Cells = S.ScreenColumn + S.LineLength - S.CursorIndex;
      S.ScreenRow = MIN(S.ScreenRow + Cells / S.ModeColumns, S.ModeRows - 1);
      S.ScreenColumn = Cells % S.ModeColumns;
      S.CursorIndex = S.LineLength;
      break;
    }
    case SCAN_INSERT:
      // Kept in the shell's shared state, so the chosen mode carries over to the next read.
      ShellInfoObject.EditInsert = !ShellInfoObject.EditInsert;
      break;
    case SCAN_DELETE:
      if (S.CursorIndex < S.LineLength) {
        // The count takes in the terminator, so the text closes up and stays terminated.
        CopyMem(S.Line + S.CursorIndex, S.Line + S.CursorIndex + 1, (S.LineLength - S.CursorIndex) * sizeof(CHAR16));
        S.ReprintFrom = S.CursorIndex;
        // The line is one character shorter, so one blank erases its former last cell.
        S.WipeCount = 1;
      }
      break;
    case SCAN_F7:
      // Ends the read with an empty line after the listing: the caller gets zero bytes, and
      // nothing is added to the history.
      LineEditListHistory(S.ModeColumns, S.ModeRows, kHistoryListIndent);
      ZeroMem(S.Line, S.LineCapacity * sizeof(CHAR16));
      S.LineLength = 0;
      S.CursorIndex = 0;
      return KeyResult::Done;
    case SCAN_ESC:
      MoveToLineStart(S);
      // Taken from LineLength before Reprint sets it to 0, so the blanks cover the whole old line.
      S.WipeCount = S.LineLength;
      ZeroMem(S.Line, S.LineLength * sizeof(CHAR16));
      S.CursorIndex = 0;
      S.ReprintFrom = 0;
      S.AdvanceCount = 0;
      break;
    default:
      break;
  }
  return KeyResult::Continue;
}

KeyResult HandleKey(EDIT_STATE &S, CONST EFI_INPUT_KEY &Key) {
  switch (Key.UnicodeChar) {
    case CHAR_NULL:
      return HandleScanCode(S, Key.ScanCode);
    case CHAR_BACKSPACE:
      if (S.CursorIndex > 0) {
        CopyMem(S.Line + S.CursorIndex - 1, S.Line + S.CursorIndex, (S.LineLength - S.CursorIndex + 1) * sizeof(CHAR16));
        S.CursorIndex--;
        LineEditCursorLeft(S.ModeColumns, &S.ScreenColumn, &S.ScreenRow);
        S.ReprintFrom = S.CursorIndex;
        S.WipeCount = 1;
      }
      return KeyResult::Continue;
    case CHAR_TAB:
      // The first TAB builds the candidate list and later ones step through it. If building fails,
      // the line is untouched and the next TAB tries again.
      if (!S.Completing) {
        if (EFI_ERROR(LineEditBuildCompletions(S.Line, S.LineLength, S.BufferSize, &S.TabCompleteList,
                                               &S.CompletionStart))) {
          S.TabCompleteList = NULL;
          return KeyResult::Continue;
        }
        S.Completing = TRUE;
        S.TabCandidate = NULL;
      }
      ShowNextCandidate(S);
      return KeyResult::Continue;
    case CHAR_CARRIAGE_RETURN:
      // The cursor may stand inside a wrapped line; without this move, later output would begin on
      // top of its remaining rows.
      MoveBehindLine(S);
      Console()->OutputString(Console(), const_cast<CHAR16 *>(u"\r\n"));
      return KeyResult::Done;
    default:
      // Other control characters are ignored.
      if (Key.UnicodeChar >= 0x20) {
        TypeCharacter(S, Key.UnicodeChar);
      }
      return KeyResult::Continue;
  }
}

// TRUE for the keys that place the cursor themselves before printing.
BOOLEAN PlacesCursorItself(CONST EFI_INPUT_KEY &Key) {
  return Key.UnicodeChar == CHAR_BACKSPACE || (Key.UnicodeChar == CHAR_NULL && Key.ScanCode == SCAN_DELETE);
}

}  // namespace

// Reads one line into Buffer. BufferSize is in bytes, both for the room going in and the text
// coming out, and the count returned leaves out the terminator.
EFI_STATUS EFIAPI StdInReadLine(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Four bytes hold one character and its terminator, the smallest useful line.
  if (*BufferSize < 4) {
    *BufferSize = 4;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL || gST->ConIn == NULL || Console() == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EDIT_STATE S = {};
  S.Line = static_cast<CHAR16 *>(Buffer);
  S.BufferSize = *BufferSize;
  S.HomeColumn = static_cast<UINTN>(Console()->Mode->CursorColumn);
  S.ScreenColumn = S.HomeColumn;
  S.ScreenRow = static_cast<UINTN>(Console()->Mode->CursorRow);
  // The columns are used as a divisor and one row is set aside below, so unusable sizes are
  // replaced by 80 by 25.
  if (EFI_ERROR(Console()->QueryMode(Console(), static_cast<UINTN>(Console()->Mode->Mode), &S.ModeColumns,
                                     &S.ModeRows)) ||
      S.ModeColumns == 0 || S.ModeRows < 2) {
    S.ModeColumns = 80;
    S.ModeRows = 25;
  }
  // Keeps the line within one row less than the screen as well as within the buffer. At 80 by 25
  // with HomeColumn 10, the screen allows 24 * 80 - 10 = 1910; a 512-byte buffer allows 256, so
  // the line takes 255 characters.
  UINTN ScreenCells = (S.ModeRows - 1) * S.ModeColumns;
  S.LineCapacity = MIN(ScreenCells > S.HomeColumn ? ScreenCells - S.HomeColumn : 0, *BufferSize / sizeof(CHAR16));
  // Leaves room for the terminator even when the screen offers no cells.
  S.LineCapacity = MAX(S.LineCapacity, 1);
  ZeroMem(S.Line, S.LineCapacity * sizeof(CHAR16));
  S.HistoryPosition = &ShellInfoObject.History;
  S.ReprintFrom = kNone;

  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    EFI_INPUT_KEY Key = {};
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (Status == EFI_NOT_READY) {
      // Keys read from a file that has ended never come: the line ends as if Enter was pressed.
      if (TextInIsOnFile(gST->ConIn)) {
        Status = EFI_SUCCESS;
        break;
      }
      continue;
    }
    // A failing read discards what was typed: the caller gets the error and zero bytes.
    if (EFI_ERROR(Status)) {
      ZeroMem(S.Line, S.LineCapacity * sizeof(CHAR16));
      S.LineLength = 0;
      break;
    }

    BOOLEAN PageKey = Key.UnicodeChar == CHAR_NULL && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN);
    if (PageKey) {
      // Both page keys come here, with the first argument telling them apart; HandleKey then does
      // nothing with them.
      ConsoleLogPageUp(Key.ScanCode == SCAN_PAGE_DOWN, 0, ShellInfoObject.ConsoleInfo);
      S.LookingBack = TRUE;
    } else if (S.LookingBack) {
      // Runs before the key is handled, so paging has ended by the time its echo is printed.
      ConsoleLogPageDown(ShellInfoObject.ConsoleInfo);
      S.LookingBack = FALSE;
    }
    // Any key but TAB ends the cycle, so the next TAB builds its list from the line as it then
    // stands.
    if (S.Completing && Key.UnicodeChar != CHAR_TAB) {
      EndCompletion(S);
    }

    if (HandleKey(S, Key) == KeyResult::Done) {
      break;
    }
    // Reprint comes first because AdvanceCursor needs the new LineLength to tell whether the
    // screen scrolled.
    if (S.ReprintFrom != kNone) {
      Reprint(S);
      if (!PlacesCursorItself(Key)) {
        AdvanceCursor(S);
      }
    }
    // The requests are cleared after each key; otherwise a following cursor key would print again.
    S.WipeCount = 0;
    S.AdvanceCount = 0;
    S.ReprintFrom = kNone;
    Console()->SetCursorPosition(Console(), S.ScreenColumn, S.ScreenRow);
  }

  // Reached while still paging when the input ends or fails right after a page key.
  if (S.LookingBack) {
    ConsoleLogPageDown(ShellInfoObject.ConsoleInfo);
  }
  S.LineLength = StrLen(S.Line);
  // Empty lines are not recorded.
  if (S.LineLength != 0) {
    ShellHistoryAdd(S.Line);
  }
  *BufferSize = S.LineLength * sizeof(CHAR16);
  // Frees a list still held when the read ends without another key after TAB, as at the end of an
  // input file.
  EndCompletion(S);
  return Status;
}

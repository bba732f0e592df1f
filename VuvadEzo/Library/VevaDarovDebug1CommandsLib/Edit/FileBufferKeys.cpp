// The text editor's cursor movement and editing keys on the file buffer.
#include "FileBuffer.h"

#include "../Debug1Commands.h"

namespace {

// Handles keys on the file buffer: cursor movement, typing, deleting, splitting and joining lines.
// FileBufferKey dispatches on the scan code, the edit helpers change the current line or the line
// list, and FileBufferGoTo brings the current line, file position, window origin and screen
// position into step. Edits mark the buffer modified and set flags in mRedraw, which the drawing
// code reads and clears later. File rows and columns count from 1, a column may be one past the
// line's last character, and the current line must still be linked in the list when FileBufferGoTo
// runs.
constexpr UINTN kLineGrowth = 8;

UINTN mScreenRows = 25;
UINTN mScreenColumns = 80;
EDIT_REDRAW mRedraw;

// Screen rows without the first and the last one: 25 gives 23. The result is at least 1, so a page
// movement or window test still works on a tiny screen.
UINTN TextRows(VOID) { return mScreenRows > 2 ? mScreenRows - 2 : 1; }

EDIT_LINE *NextLine(EDIT_LINE *Line) {
  LIST_LINK *Link = EditListNext(FileBufferState()->Lines, &Line->Link);
  return EditListIsHead(FileBufferState()->Lines, Link) ? NULL : EditLineFromLink(Link);
}

EDIT_LINE *PreviousLine(EDIT_LINE *Line) {
  LIST_LINK *Link = EditListPrevious(FileBufferState()->Lines, &Line->Link);
  return EditListIsHead(FileBufferState()->Lines, Link) ? NULL : EditLineFromLink(Link);
}

// Appends the line after Line to it and frees that line; the joined line ends as it did.
EFI_STATUS JoinWithNext(EDIT_LINE *Line) {
  EDIT_LINE *Next = NextLine(Line);
  if (Next == NULL) {
    return EFI_SUCCESS;
  }
  // Reserving comes before the copy, the unlinking and the release, so a failure here returns with
  // both lines still in the list. The count excludes the terminator, so the write at Text[Length]
  // relies on the reserve leaving one more cell.
  EFI_STATUS Status = EditLineReserve(Line, Line->Length + Next->Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyMem(Line->Text + Line->Length, Next->Text, Next->Length * sizeof(CHAR16));
  Line->Length += Next->Length;
  Line->Text[Line->Length] = 0;
  Line->LineEnd = Next->LineEnd;
  EditListRemove(&Next->Link);
  EditLineRelease(Next);
  FileBufferState()->LineCount--;
  return EFI_SUCCESS;
}

VOID StructureChanged(VOID) {
  // Lines below have shifted, so a one-row repaint would leave stale text. CurrentLine is cleared
  // because FileBufferDraw prefers it, and Pointer then brings about the repaint of the whole
  // window.
  FileBufferState()->Modified = TRUE;
  mRedraw.Pointer = TRUE;
  mRedraw.CurrentLine = FALSE;
}

VOID LineChanged(VOID) {
  FileBufferState()->Modified = TRUE;
  mRedraw.CurrentLine = TRUE;
}

EFI_STATUS Backspace(VOID) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  EDIT_LINE *Line = Buffer->CurrentLine;
  UINTN Column = Buffer->CursorPos.Column;
  // At column 1 the line is joined to the previous one. With "ab" above "cd", the cursor goes to
  // row 1, column 3 and the joined line is "abcd", leaving the cursor on the "c". On the first
  // line there is nothing to join.
  if (Column == 1) {
    EDIT_LINE *Previous = PreviousLine(Line);
    if (Previous == NULL) {
      return EFI_SUCCESS;
    }
    // The cursor goes to the join point first, while the line it leaves still exists.
    FileBufferGoTo(Buffer->CursorPos.Row - 1, Previous->Length + 1);
    EFI_STATUS Status = JoinWithNext(Previous);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    StructureChanged();
    return EFI_SUCCESS;
  }
  // Removes the character before the cursor by moving the tail left. For length 5 and column 3,
  // the 3 characters from index 2 move to index 1; CopyMem copes with the overlap.
  CopyMem(Line->Text + Column - 2, Line->Text + Column - 1, (Line->Length - Column + 1) * sizeof(CHAR16));
  Line->Length--;
  Line->Text[Line->Length] = 0;
  FileBufferGoTo(Buffer->CursorPos.Row, Column - 1);
  LineChanged();
  return EFI_SUCCESS;
}

EFI_STATUS SplitLine(VOID) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  EDIT_LINE *Line = Buffer->CurrentLine;
  UINTN At = Buffer->CursorPos.Column - 1;
  // The new line is built on a local list so that the buffer's list stays untouched until both
  // allocations have succeeded. It must be unlinked before this function returns, because Scratch
  // lives on the stack.
  LIST_LINK Scratch;
  EditListInit(&Scratch);
  EDIT_LINE *Rest = EditLineNew(&Scratch);
  if (Rest == NULL || EFI_ERROR(EditLineReserve(Rest, Line->Length - At))) {
    if (Rest != NULL) {
      EditListRemove(&Rest->Link);
      EditLineRelease(Rest);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  EditListRemove(&Rest->Link);
  // The text from the cursor on moves to the new line. At the line's end that is nothing and the
  // new line is empty; at column 1 all the text moves and the current line becomes empty.
  CopyMem(Rest->Text, Line->Text + At, (Line->Length - At) * sizeof(CHAR16));
  Rest->Length = Line->Length - At;
  Rest->Text[Rest->Length] = 0;
  Line->Length = At;
  Line->Text[At] = 0;
  // Inserting at the tail of the list that starts at the next line puts it after this one.
  EditListInsertBefore(EditListNext(Buffer->Lines, &Line->Link), &Rest->Link);
  Buffer->LineCount++;
  FileBufferGoTo(Buffer->CursorPos.Row + 1, 1);
  StructureChanged();
  return EFI_SUCCESS;
}

EFI_STATUS TypeCharacter(CHAR16 Char) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  EDIT_LINE *Line = Buffer->CurrentLine;
  UINTN At = Buffer->CursorPos.Column - 1;
  // Overwriting applies to an existing character; at the line's end there is none, so overwrite
  // mode appends through the insert path below.
  if (!Buffer->InsertMode && At < Line->Length) {
    Line->Text[At] = Char;
  } else {
    if (Line->Length == Line->Capacity) {
      // Growing by several characters at a time spares a reserve on each key typed.
      EFI_STATUS Status = EditLineReserve(Line, Line->Capacity + kLineGrowth);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    // Shifts the tail right by one to open a gap at the cursor. The old terminator is not moved;
    // it is written anew after the length grows.
    CopyMem(Line->Text + At + 1, Line->Text + At, (Line->Length - At) * sizeof(CHAR16));
    Line->Text[At] = Char;
    Line->Length++;
    Line->Text[Line->Length] = 0;
  }
  // At counts from 0, so the typed character is in column At + 1 and the cursor belongs in At + 2.
  FileBufferGoTo(Buffer->CursorPos.Row, At + 2);
  LineChanged();
  return EFI_SUCCESS;
}

EFI_STATUS CharacterKey(CHAR16 Char) {
  if (FileBufferState()->ReadOnly) {
    StatusBarSetText(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  // A zero character and Tab are swallowed without a message; Tab would otherwise fall through to
  // "Unknown Command".
  if (Char == 0 || Char == CHAR_TAB) {
    return EFI_SUCCESS;
  }
  if (Char == CHAR_BACKSPACE) {
    return Backspace();
  }
  if (Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED) {
    return SplitLine();
  }
  if (Char >= 0x20 && Char <= 0x7F) {
    return TypeCharacter(Char);
  }
  StatusBarSetText(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS DeleteKey(VOID) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  if (Buffer->ReadOnly) {
    StatusBarSetText(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  EDIT_LINE *Line = Buffer->CurrentLine;
  UINTN At = Buffer->CursorPos.Column - 1;
  // Delete removes the character under the cursor and leaves the cursor where it is. At the line's
  // end it joins the next line instead, and on the last line it does nothing.
  if (At < Line->Length) {
    CopyMem(Line->Text + At, Line->Text + At + 1, (Line->Length - At - 1) * sizeof(CHAR16));
    Line->Length--;
    Line->Text[Line->Length] = 0;
    LineChanged();
    return EFI_SUCCESS;
  }
  if (NextLine(Line) == NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = JoinWithNext(Line);
  if (!EFI_ERROR(Status)) {
    StructureChanged();
  }
  return Status;
}

// The column just past the last character is a legal cursor place, so moving from column 20 to a
// line of 5 characters lands on column 6.
UINTN LimitColumn(EDIT_LINE *Line, UINTN Column) { return Column > Line->Length + 1 ? Line->Length + 1 : Column; }

// The line Count lines below (Down) or above Line, or the last / first one reached.
EDIT_LINE *LineAway(EDIT_LINE *Line, UINTN Count, BOOLEAN Down, UINTN *Moved) {
  *Moved = 0;
  // The count of steps really taken goes back through Moved, because the file may end first and
  // the caller needs it to work out the row.
  while (*Moved < Count) {
    EDIT_LINE *Next = Down ? NextLine(Line) : PreviousLine(Line);
    if (Next == NULL) {
      break;
    }
    Line = Next;
    (*Moved)++;
  }
  return Line;
}

VOID MoveLines(UINTN Count, BOOLEAN Down) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  UINTN Moved = 0;
  EDIT_LINE *Target = LineAway(Buffer->CurrentLine, Count, Down, &Moved);
  if (Moved == 0) {
    return;
  }
  UINTN Row = Down ? Buffer->CursorPos.Row + Moved : Buffer->CursorPos.Row - Moved;
  FileBufferGoTo(Row, LimitColumn(Target, Buffer->CursorPos.Column));
}

}  // namespace

EDIT_REDRAW *FileBufferRedraw(VOID) { return &mRedraw; }

VOID FileBufferScreen(UINTN *Rows, UINTN *Columns) {
  *Rows = mScreenRows;
  *Columns = mScreenColumns;
}

VOID FileBufferSetScreen(UINTN Rows, UINTN Columns) {
  mScreenRows = Rows;
  mScreenColumns = Columns > 0 ? Columns : 1;
}

// Rule kept here: the window's first row is the file row plus 2 minus the screen row, and its
// first column the file column plus 1 minus the screen column. So the screen position is chosen
// first and the origin follows from it. Row must exist in the file and Column must fit its line;
// neither is checked here.
VOID FileBufferGoTo(UINTN Row, UINTN Column) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  UINTN FirstRow = Buffer->WindowOrigin.Row;
  UINTN ScreenRow = Buffer->CursorScreen.Row;
  // Going above the window keeps the screen row unless the file has too few lines above the
  // target. For row 5 with the cursor on screen row 11, the screen row drops to 6 and the origin
  // becomes 1; keeping 11 would push the origin below the first line.
  if (Row < FirstRow) {
    if (Row + 1 < ScreenRow) {
      ScreenRow = Row + 1;
    }
  } else if (Row <= FirstRow + TextRows() - 1) {
    ScreenRow = ScreenRow + Row - Buffer->CursorPos.Row;
  }
  // A target below the window leaves the screen row alone, so the text scrolls under it: row 40
  // with screen row 11 gives first row 31.
  Buffer->WindowOrigin.Row = Row + 2 - ScreenRow;
  UINTN FirstColumn = Buffer->WindowOrigin.Column;
  UINTN ScreenColumn = Buffer->CursorScreen.Column;
  if (Column < FirstColumn) {
    if (Column < ScreenColumn) {
      ScreenColumn = Column;
    }
  } else if (Column <= FirstColumn + mScreenColumns - 1) {
    ScreenColumn = ScreenColumn + Column - Buffer->CursorPos.Column;
  } else {
    // Past the right edge the cursor is put in the last column: on 80 columns, file column 81
    // makes the window start at column 2.
    ScreenColumn = mScreenColumns;
  }
  Buffer->WindowOrigin.Column = Column + 1 - ScreenColumn;
  Buffer->CursorScreen = {ScreenRow, ScreenColumn};
  UINTN Moved = 0;
  BOOLEAN Down = Row > Buffer->CursorPos.Row;
  // The walk starts from the old current line and measures from the old CursorPos, so CursorPos
  // may be overwritten only after it.
  Buffer->CurrentLine = LineAway(Buffer->CurrentLine, Down ? Row - Buffer->CursorPos.Row : Buffer->CursorPos.Row - Row,
                                 Down, &Moved);
  Buffer->CursorPos = {Row, Column};
}

EFI_STATUS FileBufferKey(CONST EFI_INPUT_KEY *Key) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  if (Key == NULL || Buffer->CurrentLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EDIT_LINE *Line = Buffer->CurrentLine;
  UINTN Row = Buffer->CursorPos.Row;
  UINTN Column = Buffer->CursorPos.Column;
  switch (Key->ScanCode) {
    // Keys that carry a character arrive with scan code SCAN_NULL; the other cases are the special
    // keys.
    case SCAN_NULL:
      return CharacterKey(Key->UnicodeChar);
    case SCAN_UP:
      MoveLines(1, FALSE);
      return EFI_SUCCESS;
    case SCAN_DOWN:
      MoveLines(1, TRUE);
      return EFI_SUCCESS;
    case SCAN_RIGHT:
      // Right may step onto the place after the last character; the next press goes to column 1 of
      // the following line. Left does the reverse and lands just past the previous line's end.
      if (Column <= Line->Length) {
        FileBufferGoTo(Row, Column + 1);
      } else if (NextLine(Line) != NULL) {
        FileBufferGoTo(Row + 1, 1);
      }
      return EFI_SUCCESS;
    case SCAN_LEFT:
      if (Column > 1) {
        FileBufferGoTo(Row, Column - 1);
      } else if (PreviousLine(Line) != NULL) {
        FileBufferGoTo(Row - 1, PreviousLine(Line)->Length + 1);
      }
      return EFI_SUCCESS;
    case SCAN_HOME:
      FileBufferGoTo(Row, 1);
      return EFI_SUCCESS;
    case SCAN_END:
      FileBufferGoTo(Row, Line->Length + 1);
      return EFI_SUCCESS;
    case SCAN_INSERT:
      Buffer->InsertMode = !Buffer->InsertMode;
      return EFI_SUCCESS;
    case SCAN_DELETE:
      return DeleteKey();
    case SCAN_PAGE_UP:
      MoveLines(TextRows(), FALSE);
      return EFI_SUCCESS;
    case SCAN_PAGE_DOWN:
      MoveLines(TextRows(), TRUE);
      return EFI_SUCCESS;
    default:
      StatusBarSetText(u"Unknown Command");
      return EFI_SUCCESS;
  }
}

// The text editor's display of the file buffer: the text rows, the pointer cell and the cursor.
#include "FileBuffer.h"

#include "../Debug1Commands.h"

namespace {

// Paints the text area from the live buffer, using mSnapshot as the picture of what the screen
// showed before. FileBufferDraw decides between one row, the whole window or no text at all, maps
// screen rows to lines from the cursor outwards, and finishes with the pointer cell and the
// console cursor. The snapshot has to be taken before input changes the buffer and the draw has to
// follow the change, since drawing does not refresh the snapshot. Positions count from 1, with
// text starting on screen row 2, and are converted to the console's zero-based coordinates where
// they are printed.
EDIT_FILE_BUFFER mSnapshot;
BOOLEAN mPointerSupported;

BOOLEAN SamePosition(EDIT_POSITION A, EDIT_POSITION B) { return A.Row == B.Row && A.Column == B.Column; }

// The line shown on screen row Row (2 = the first text row), or NULL below the last line.
EDIT_LINE *LineOnRow(UINTN Row) {
  // The walk is anchored on the current line, which sits on CursorScreen.Row, so no line numbers
  // are needed. With the cursor on screen row 5, asking for row 3 steps back two links and row 8
  // steps forward three; reaching the list head on the way means there is no such line.
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  LIST_LINK *Link = &Buffer->CurrentLine->Link;
  for (UINTN Screen = Buffer->CursorScreen.Row; Screen > Row && !EditListIsHead(Buffer->Lines, Link); Screen--) {
    Link = EditListPrevious(Buffer->Lines, Link);
  }
  for (UINTN Screen = Buffer->CursorScreen.Row; Screen < Row && !EditListIsHead(Buffer->Lines, Link); Screen++) {
    Link = EditListNext(Buffer->Lines, Link);
  }
  return EditListIsHead(Buffer->Lines, Link) ? NULL : EditLineFromLink(Link);
}

// One text row: the line from the window's first column, exactly Columns characters, each '%'
// escaped for the colour print.
EFI_STATUS PrintLine(CONST EDIT_LINE *Line, UINTN Row, UINTN Columns) {
  // Sized for the worst case: a row made up of '%' takes two characters per column, plus the
  // terminator.
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroedPool((2 * Columns + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN First = FileBufferState()->WindowOrigin.Column - 1;
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Columns; Index++) {
    // Blanks fill the row past the line's end, and the whole row when Line is NULL, which wipes
    // whatever longer text was there before.
    CHAR16 Char = (Line != NULL && First + Index < Line->Length) ? Line->Text[First + Index] : u' ';
    if (Char == u'%') {
      Text[Out++] = u'^';
    }
    Text[Out++] = Char;
  }
  ShellPrintFmt(0, static_cast<INT32>(Row - 1), u"%s", Text);
  FreePoolBuffer(Text);
  return EFI_SUCCESS;
}

// The character under a pointer cell (a blank beyond the line's end).
CHAR16 CharAtCell(EDIT_POSITION Cell) {
  EDIT_LINE *Line = LineOnRow(Cell.Row);
  // Both columns count from 1, hence the 2: window column 11 and cell column 5 give index 14.
  UINTN Index = FileBufferState()->WindowOrigin.Column + Cell.Column - 2;
  return (Line != NULL && Index < Line->Length) ? Line->Text[Index] : u' ';
}

// The attribute is read before the reverse one is set and put back at the end, so text printed
// later keeps the normal colours.
VOID PrintCell(EDIT_POSITION Cell, BOOLEAN Reverse) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Attribute = static_cast<UINTN>(Out->Mode->Attribute);
  if (Reverse) {
    Out->SetAttribute(Out, EditorReverseAttribute(Attribute, FALSE));
  }
  CHAR16 Char = CharAtCell(Cell);
  ShellPrintFmt(static_cast<INT32>(Cell.Column - 1), static_cast<INT32>(Cell.Row - 1), Char == u'%' ? u"^%" : u"%c",
                Char);
  Out->SetAttribute(Out, Attribute);
}

VOID DrawPointerAndCursor(VOID) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  EDIT_REDRAW *Redraw = FileBufferRedraw();
  // A zeroed snapshot has pointer row 0, which is no text cell, so the first draw has no old cell
  // to restore and paints just the new one. Restoring comes before highlighting.
  if (mPointerSupported && Redraw->Pointer && !SamePosition(Buffer->PointerCell, mSnapshot.PointerCell)) {
    if (mSnapshot.PointerCell.Row >= 2) {
      PrintCell(mSnapshot.PointerCell, FALSE);
    }
    PrintCell(Buffer->PointerCell, TRUE);
  }
  // Printing moves the console cursor, so it is placed after the text and pointer output.
  gST->ConOut->SetCursorPosition(gST->ConOut, Buffer->CursorScreen.Column - 1, Buffer->CursorScreen.Row - 1);
}

}  // namespace

EFI_STATUS FileBufferSnapshot(VOID) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  // The name is copied before the old snapshot is released, so running out of memory leaves the
  // old snapshot whole.
  CHAR16 *Name = NULL;
  if (Buffer->FileName != NULL) {
    Name = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Buffer->FileName), Buffer->FileName));
    if (Name == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  FileBufferSnapshotRelease();
  mSnapshot.FileName = Name;
  // Just the fields needed for comparison are copied. The line list, current line and line count
  // stay zero, so the snapshot must not be walked as a buffer.
  mSnapshot.PointerCell = Buffer->PointerCell;
  mSnapshot.InsertMode = Buffer->InsertMode;
  mSnapshot.CursorPos = Buffer->CursorPos;
  mSnapshot.CursorScreen = Buffer->CursorScreen;
  mSnapshot.FileType = Buffer->FileType;
  mSnapshot.WindowOrigin = Buffer->WindowOrigin;
  mSnapshot.Modified = Buffer->Modified;
  mSnapshot.ReadOnly = Buffer->ReadOnly;
  return EFI_SUCCESS;
}

CONST EDIT_FILE_BUFFER *FileBufferSnapshotState(VOID) { return &mSnapshot; }

VOID FileBufferSnapshotRelease(VOID) {
  if (mSnapshot.FileName != NULL) {
    FreePoolBuffer(mSnapshot.FileName);
  }
  ZeroMem(&mSnapshot, sizeof(mSnapshot));
}

VOID FileBufferSetPointerSupport(BOOLEAN Supported) { mPointerSupported = Supported; }

VOID FileBufferPointerMove(INTN ColumnDelta, INTN RowDelta) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  UINTN Rows = 0;
  UINTN Columns = 0;
  FileBufferScreen(&Rows, &Columns);
  // The sums are signed so that a movement past the left or top edge goes negative and is clamped,
  // where an unsigned value would wrap to a huge one.
  INTN Column = static_cast<INTN>(Buffer->PointerCell.Column) + ColumnDelta;
  INTN Row = static_cast<INTN>(Buffer->PointerCell.Row) + RowDelta;
  // On 25 rows the last pointer row is 24, the same last row that FileBufferDraw prints.
  INTN LastRow = Rows > 3 ? static_cast<INTN>(Rows) - 1 : 2;
  Column = Column < 1 ? 1 : (Column > static_cast<INTN>(Columns) ? static_cast<INTN>(Columns) : Column);
  Row = Row < 2 ? 2 : (Row > LastRow ? LastRow : Row);
  Buffer->PointerCell = {static_cast<UINTN>(Row), static_cast<UINTN>(Column)};
}

EFI_STATUS FileBufferDraw(VOID) {
  EDIT_FILE_BUFFER *Buffer = FileBufferState();
  EDIT_REDRAW *Redraw = FileBufferRedraw();
  if (Buffer->CurrentLine == NULL) {
    return EFI_NOT_READY;
  }
  UINTN Rows = 0;
  UINTN Columns = 0;
  FileBufferScreen(&Rows, &Columns);
  BOOLEAN WindowMoved = !SamePosition(Buffer->WindowOrigin, mSnapshot.WindowOrigin);
  if (Redraw->All || Redraw->CurrentLine || Redraw->Pointer || WindowMoved) {
    gST->ConOut->EnableCursor(gST->ConOut, FALSE);
    EFI_STATUS Status = EFI_SUCCESS;
    // CurrentLine takes precedence over Pointer: a typed character repaints one row even though
    // the key loop has set Pointer too. A scrolled window rules this out, because the other rows
    // then show different lines.
    if (!Redraw->All && Redraw->CurrentLine && !WindowMoved) {
      Status = PrintLine(Buffer->CurrentLine, Buffer->CursorScreen.Row, Columns);
    } else {
      for (UINTN Row = 2; Row < Rows && !EFI_ERROR(Status); Row++) {
        Status = PrintLine(LineOnRow(Row), Row, Columns);
      }
    }
    // The redraw flags stay set on this path, so the next draw tries the same work again.
    if (EFI_ERROR(Status)) {
      gST->ConOut->EnableCursor(gST->ConOut, TRUE);
      return Status;
    }
  }
  DrawPointerAndCursor();
  Redraw->All = FALSE;
  Redraw->Pointer = FALSE;
  Redraw->CurrentLine = FALSE;
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  return EFI_SUCCESS;
}

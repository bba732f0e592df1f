// The hex editor's text rows: the offset, the bytes in hexadecimal (the selection in reverse
// video), the bytes as characters, the pointer cell and the cursor.
#include "BufferImage.h"

#include "../Debug1Commands.h"

namespace {

struct SELECTED_BYTES {
  UINTN First;  // 1 to 16; 0 when none on this line
  UINTN Last;
};

// Value must be 0 to 15; callers pass one half of a byte. For 0xAF the upper half is 10 and gives
// 'a'.
CHAR16 HexDigit(UINT8 Value) { return Value < 10 ? static_cast<CHAR16>(u'0' + Value) : static_cast<CHAR16>(u'a' + Value - 10); }

// Swaps foreground and background. The background has three bits, so the brightness bit of the
// foreground is dropped: 0x1E becomes 0x61.
UINTN Reversed(UINTN Attribute) { return ((Attribute >> 4) & 0x07) | ((Attribute & 0x07) << 4); }

VOID SetAttribute(UINTN Attribute) { gST->ConOut->SetAttribute(gST->ConOut, Attribute); }

// The selected bytes of line LineNumber.
SELECTED_BYTES SelectedOn(UINTN LineNumber) {
  CONST HEX_EDITOR_VIEW *View = HexEditorView();
  // Offsets are one-based and 0 means unset, so this test also keeps the subtractions below from
  // wrapping.
  if (View->SelectStart == 0 || View->SelectEnd == 0) {
    return {0, 0};
  }
  UINTN FirstLine = (View->SelectStart - 1) / kHexLineBytes + 1;
  UINTN LastLine = (View->SelectEnd - 1) / kHexLineBytes + 1;
  if (LineNumber < FirstLine || LineNumber > LastLine) {
    return {0, 0};
  }
  UINTN First = LineNumber == FirstLine ? (View->SelectStart - 1) % kHexLineBytes + 1 : 1;
  UINTN Last = LineNumber == LastLine ? (View->SelectEnd - 1) % kHexLineBytes + 1 : kHexLineBytes;
  return {First, Last};
}

// The line shown on screen row Row, or NULL.
HEX_LINE *LineOnRow(UINTN Row, UINTN *LineNumber) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  *LineNumber = B->FirstVisibleRow + Row - 2;
  // HexLineAt counts from the cursor's line, so lines above it need a negative distance; hence the
  // signed casts.
  INTN Distance = static_cast<INTN>(*LineNumber) - static_cast<INTN>(B->CursorPos.Row);
  return HexLineAt(Distance);
}

// Row and LineNumber are one-based, the print positions zero-based. In a pointer pass just the
// hexadecimal bytes are printed, since a changed selection alters their colours but not the offset
// or the characters.
VOID PrintLine(CONST HEX_LINE *Line, UINTN Row, UINTN LineNumber, UINTN Normal, UINTN Reverse) {
  CONST HEX_EDITOR_VIEW *View = HexEditorView();
  SELECTED_BYTES Selected = SelectedOn(LineNumber);
  INT32 ScreenRow = static_cast<INT32>(Row - 1);
  SetAttribute(Normal);
  if (!View->PointerPass) {
    ShellPrintFmt(0, ScreenRow, u"%8X ", (LineNumber - 1) * kHexLineBytes);
  }
  for (UINTN Byte = 1; Byte <= kHexLineBytes; Byte++) {
    INT32 Column = static_cast<INT32>(BufferImageByteColumn(Byte) - 1);
    CONST CHAR16 *After = Byte == 8 ? u"  " : u" ";
    if (Byte <= Line->Size) {
      BOOLEAN InSelection = Selected.First != 0 && Byte >= Selected.First && Byte <= Selected.Last;
      SetAttribute(InSelection ? Reverse : Normal);
      CHAR16 Digits[3] = {HexDigit(Line->Data[Byte - 1] >> 4), HexDigit(Line->Data[Byte - 1] & 0x0F), 0};
      ShellPrintFmt(Column, ScreenRow, u"%s", Digits);
      SetAttribute(Normal);
      ShellPrintFmt(Column + 2, ScreenRow, u"%s", After);
    } else {
      // Blanks as wide as two digits and their gap, so that bytes left from a longer line are
      // overwritten.
      ShellPrintFmt(Column, ScreenRow, Byte == 8 ? u"    " : u"   ");
    }
  }
  if (!View->PointerPass) {
    // The characters, each '%' doubled as the colour print wants it.
    CHAR16 Text[2 * kHexLineBytes + 1];
    UINTN Out = 0;
    for (UINTN Byte = 0; Byte < kHexLineBytes; Byte++) {
      CHAR16 Ch = Byte < Line->Size ? (Line->Data[Byte] < 0x20 ? u'.' : static_cast<CHAR16>(Line->Data[Byte])) : u' ';
      // '%' is stored as "^%", two slots for one character; 16 of them and the terminator fill the
      // 33 slots of Text.
      if (Ch == u'%') {
        Text[Out++] = u'^';
      }
      Text[Out++] = Ch;
    }
    Text[Out] = 0;
    ShellPrintFmt(static_cast<INT32>(kHexCharColumn - 1), ScreenRow, u"%s", Text);
  }
}

// Whether screen Cell lies on the highlighted selection.
BOOLEAN CellSelected(HEX_POSITION Cell) {
  UINTN LineNumber = 0;
  if (LineOnRow(Cell.Row, &LineNumber) == NULL) {
    return FALSE;
  }
  SELECTED_BYTES Selected = SelectedOn(LineNumber);
  if (Selected.First == 0) {
    return FALSE;
  }
  // BufferImageByteColumn gives the column of a byte's first digit; the + 1 takes in the second
  // digit of the last byte.
  return Cell.Column >= BufferImageByteColumn(Selected.First) && Cell.Column <= BufferImageByteColumn(Selected.Last) + 1;
}

VOID PrintCell(HEX_POSITION Cell, BOOLEAN Inverted) {
  UINTN Normal = HexEditorView()->ColorAttributes;
  // The pointer has to stand out on both backgrounds: inverting a selected cell gives normal
  // colours, inverting an unselected one gives reverse ones.
  BOOLEAN Reverse = CellSelected(Cell) != Inverted;
  SetAttribute(Reverse ? Reversed(Normal) : Normal);
  INT32 Column = static_cast<INT32>(Cell.Column - 1);
  INT32 Row = static_cast<INT32>(Cell.Row - 1);
  ShellPrintFmt(Column, Row, u" ");
  UINTN LineNumber = 0;
  HEX_LINE *Line = LineOnRow(Cell.Row, &LineNumber);
  UINTN Byte = 0;
  BOOLEAN High = BufferImageColumnToByte(Cell.Column, &Byte);
  if (Line != NULL && Byte != 0 && Byte <= Line->Size) {
    UINT8 Value = Line->Data[Byte - 1];
    ShellPrintFmt(Column, Row, u"%c", HexDigit(High ? Value >> 4 : Value & 0x0F));
  }
}

// Restores the cell the pointer left and inverts the cell it is on now, taking the old cell from
// the snapshot.
VOID DrawPointer(VOID) {
  HEX_EDITOR_VIEW *View = HexEditorView();
  HEX_REDRAW *Redraw = BufferImageRedraw();
  if (!View->PointerSupported || !Redraw->Pointer) {
    return;
  }
  Redraw->Pointer = FALSE;
  HEX_BUFFER_IMAGE *B = BufferImageState();
  CONST HEX_BUFFER_SNAPSHOT *Before = BufferImageSnapshotState();
  BOOLEAN Moved = B->PointerCell.Row != Before->PointerCell.Row || B->PointerCell.Column != Before->PointerCell.Column;
  // Outside a pointer pass the rows may have been repainted over the pointer, so it is drawn again
  // even if it did not move.
  if (!Moved && View->PointerPass) {
    return;
  }
  UINTN Attribute = static_cast<UINTN>(gST->ConOut->Mode->Attribute);
  if (Before->PointerCell.Row >= 2) {
    PrintCell(Before->PointerCell, FALSE);
  }
  // Must follow the restore: when both cells are the same, the other order would wipe the pointer.
  PrintCell(B->PointerCell, TRUE);
  SetAttribute(Attribute);
}

// Comes last in a draw, since printing moves the console cursor. CursorScreen is one-based, the
// console zero-based.
VOID PlaceCursor(VOID) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  gST->ConOut->SetCursorPosition(gST->ConOut, B->CursorScreen.Column - 1, B->CursorScreen.Row - 1);
}

}  // namespace

EFI_STATUS BufferImageDraw(VOID) {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  HEX_EDITOR_VIEW *View = HexEditorView();
  HEX_REDRAW *Redraw = BufferImageRedraw();
  CONST HEX_BUFFER_SNAPSHOT *Before = BufferImageSnapshotState();
  // Stays true until the next snapshot, unlike the redraw flags, which are cleared below.
  BOOLEAN Scrolled = B->FirstVisibleRow != Before->FirstVisibleRow;
  if (!Redraw->All && !Redraw->Line && !View->FirstDraw && !Scrolled) {
    DrawPointer();
    PlaceCursor();
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Attribute = static_cast<UINTN>(Out->Mode->Attribute);
  UINTN Normal = View->ColorAttributes;
  UINTN Reverse = Reversed(Normal);
  Out->EnableCursor(Out, FALSE);
  if (Redraw->Line && !Redraw->All && !View->FirstDraw && !Scrolled && B->CurrentLine != NULL) {
    PrintLine(B->CurrentLine, B->CursorScreen.Row, B->CursorPos.Row, Normal, Reverse);
  } else if (B->Lines != NULL && HexNextLink(B->Lines) != B->Lines) {
    UINTN LastRow = View->Rows > 1 ? View->Rows - 1 : 1;
    // In a pointer pass with a selection only the lines it covers (then and now) change.
    UINTN FromLine = 0;
    UINTN ToLine = MAX_UINTN;
    if (View->PointerPass && View->SelectStart != 0 && View->SelectEnd != 0) {
      UINTN Start = View->SelectStart;
      if (View->PreviousSelectStart != 0 && View->PreviousSelectStart < Start) {
        Start = View->PreviousSelectStart;
      }
      UINTN End = View->SelectEnd > View->PreviousSelectEnd ? View->SelectEnd : View->PreviousSelectEnd;
      FromLine = (Start - 1) / kHexLineBytes + 1;
      ToLine = (End - 1) / kHexLineBytes + 1;
    }
    for (UINTN Row = 2; Row <= LastRow; Row++) {
      UINTN LineNumber = 0;
      HEX_LINE *Line = LineOnRow(Row, &LineNumber);
      if (LineNumber < FromLine || LineNumber > ToLine) {
        continue;
      }
      if (Line != NULL) {
        PrintLine(Line, Row, LineNumber, Normal, Reverse);
      } else {
        SetAttribute(Normal);
        EditorBlankRow(Row, View->Columns, View->Rows);
      }
    }
  }
  SetAttribute(Attribute);
  DrawPointer();
  PlaceCursor();
  Redraw->All = FALSE;
  Redraw->Line = FALSE;
  Out->EnableCursor(Out, TRUE);
  return EFI_SUCCESS;
}

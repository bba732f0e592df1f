// A framed pop-up box centred on the text console, and the display width of a line with its
// narrow and wide runs.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Draws a framed box of text lines in the middle of the text console and can then wait for a key.
// ShowPopUp walks its NULL-terminated argument list twice, first to measure the widest line and
// then to draw, and PopUpLineWidth does the measuring, both to size the box and to find where a
// long line is cut. Widths are display columns, so wide and narrow directives take none, yet they
// count as characters in offsets and copies.
UINTN EFIAPI PopUpLineWidth(CONST CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset) {
  ASSERT (String != NULL);
  UINTN Columns = 0;
  UINTN Increment = 1;
  UINTN Index = 0;
  for (; String[Index] != 0; Index++) {
    if (String[Index] == WIDE_CHAR) {
      Increment = 2;
      continue;
    }
    if (String[Index] == NARROW_CHAR) {
      Increment = 1;
      continue;
    }
    // Room is checked before the character is added, so a wide one that would fit only by half
    // stays out: a wide run "abc" with MaxWidth 5 stops at 4 columns, returns 8 and gives offset
    // 3, directive included.
    if (LimitLen && Columns + Increment > MaxWidth) {
      break;
    }
    Columns += Increment;
  }
  if (Offset != NULL) {
    *Offset = Index;
  }
  return Columns * sizeof(CHAR16);
}

namespace {

// Columns of a line; PopUpLineWidth counts in bytes of UCS-2.
UINTN LineColumns(CONST CHAR16 *Line) { return PopUpLineWidth(Line, FALSE, 0, NULL) / sizeof(CHAR16); }

// TRUE when a wide run is open after the first Count characters of Line.
BOOLEAN WideRunOpen(CONST CHAR16 *Line, UINTN Count) {
  BOOLEAN Wide = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Line[Index] == WIDE_CHAR) {
      Wide = TRUE;
    } else if (Line[Index] == NARROW_CHAR) {
      Wide = FALSE;
    }
  }
  return Wide;
}

// Writes one line of text centred in a box of Width columns whose left edge is at Column. A line
// wider than the box is cut at Width - 3 columns and ended with "..." (in narrow characters).
VOID DrawCentredText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, CONST CHAR16 *Line, UINTN Column, UINTN Row,
                     UINTN Width) {
  UINTN Columns = LineColumns(Line);
  if (Columns <= Width) {
    // The 1 steps over the left border, and an odd spare column goes to the right: 5 columns in 78
    // leave 36 before and 37 after.
    ConOut->SetCursorPosition(ConOut, Column + 1 + (Width - Columns) / 2, Row);
    ConOut->OutputString(ConOut, (CHAR16 *) Line);
    return;
  }
  UINTN Keep = 0;
  PopUpLineWidth(Line, TRUE, Width > 3 ? Width - 3 : 0, &Keep);
  // Keep + 5 leaves room for a narrow directive, three dots and the terminator.
  CHAR16 *Cut = (CHAR16 *) AllocateZeroedPool((Keep + 5) * sizeof(CHAR16));
  if (Cut == NULL) {
    return;
  }
  CopyMem(Cut, Line, Keep * sizeof(CHAR16));
  UINTN End = Keep;
  // A cut inside a wide run would otherwise draw each dot two columns wide and overrun the box.
  if (WideRunOpen(Line, Keep)) {
    Cut[End++] = NARROW_CHAR;
  }
  Cut[End++] = u'.';
  Cut[End++] = u'.';
  Cut[End++] = u'.';
  UINTN CutColumns = LineColumns(Cut);
  // Below a Width of 3 the dots alone are wider than the box, and MIN keeps the unsigned
  // subtraction from wrapping.
  ConOut->SetCursorPosition(ConOut, Column + 1 + (Width - MIN (CutColumns, Width)) / 2, Row);
  ConOut->OutputString(ConOut, Cut);
  FreePoolBuffer(Cut);
}

// Fills Buffer (Width + 3 characters) with Left, Width copies of Middle, Right and the terminator.
VOID FillBoxRow(CHAR16 *Buffer, UINTN Width, CHAR16 Left, CHAR16 Middle, CHAR16 Right) {
  Buffer[0] = Left;
  for (UINTN Index = 1; Index <= Width; Index++) {
    Buffer[Index] = Middle;
  }
  Buffer[Width + 1] = Right;
  Buffer[Width + 2] = 0;
}

EFI_STATUS WaitForKey(EFI_INPUT_KEY *Key) {
  EFI_STATUS Status;
  for (;;) {
    Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    if (!EFI_ERROR (Status)) {
      break;
    }
    // EFI_NOT_READY means no key is pending, so the loop sleeps on the console's key event instead
    // of polling.
    if (Status == EFI_NOT_READY) {
      UINTN EventIndex = 0;
      gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &EventIndex);
    }
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI ShowPopUp(UINTN Attribute, EFI_INPUT_KEY *Key, ...) {
  VA_LIST Args;
  VA_START (Args, Key);
  VA_LIST Lines;
  // Copied before the first VA_ARG, so that the drawing pass starts again at the first line.
  VA_COPY (Lines, Args);
  UINTN NumberOfLines = 0;
  UINTN MaxColumns = 0;
  for (CONST CHAR16 *Line = VA_ARG (Args, CONST CHAR16 *); Line != NULL; Line = VA_ARG (Args, CONST CHAR16 *)) {
    MaxColumns = MAX (MaxColumns, LineColumns(Line));
    NumberOfLines++;
  }
  VA_END (Args);
  ASSERT (NumberOfLines != 0);
  ASSERT (MaxColumns != 0);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_MODE SavedMode;
  // Mode points at live state that the calls below change, so the values are copied, not the
  // pointer.
  CopyMem(&SavedMode, ConOut->Mode, sizeof(SavedMode));
  UINTN Columns = 0;
  UINTN Rows = 0;
  ConOut->QueryMode(ConOut, (UINTN) ConOut->Mode->Mode, &Columns, &Rows);
  ConOut->EnableCursor(ConOut, FALSE);
  ConOut->SetAttribute(ConOut, Attribute);

  // These minimums keep the subtractions below from wrapping and leave room for one column and one
  // line of text.
  if (Columns >= 3 && Rows >= 4 && NumberOfLines != 0 && MaxColumns != 0) {
    UINTN Width = MIN (MaxColumns, Columns - 2);
    NumberOfLines = MIN (NumberOfLines, Rows - 3);
    UINTN Column = (Columns - Width - 2) / 2;
    UINTN Row = (Rows - NumberOfLines - 2) / 2;
    CHAR16 *RowBuffer = (CHAR16 *) AllocateZeroedPool((Width + 3) * sizeof(CHAR16));
    if (RowBuffer != NULL) {
      FillBoxRow(RowBuffer, Width, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT);
      ConOut->SetCursorPosition(ConOut, Column, Row++);
      ConOut->OutputString(ConOut, RowBuffer);
      for (UINTN Index = 0; Index < NumberOfLines; Index++, Row++) {
        CONST CHAR16 *Line = VA_ARG (Lines, CONST CHAR16 *);
        FillBoxRow(RowBuffer, Width, BOXDRAW_VERTICAL, u' ', BOXDRAW_VERTICAL);
        ConOut->SetCursorPosition(ConOut, Column, Row);
        ConOut->OutputString(ConOut, RowBuffer);
        DrawCentredText(ConOut, Line, Column, Row, Width);
      }
      FillBoxRow(RowBuffer, Width, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT);
      ConOut->SetCursorPosition(ConOut, Column, Row);
      ConOut->OutputString(ConOut, RowBuffer);
      FreePoolBuffer(RowBuffer);
    }
  }
  VA_END (Lines);

  // Only the console state is put back, before the key wait; the box itself stays on the screen.
  ConOut->EnableCursor(ConOut, SavedMode.CursorVisible);
  ConOut->SetCursorPosition(ConOut, (UINTN) SavedMode.CursorColumn, (UINTN) SavedMode.CursorRow);
  ConOut->SetAttribute(ConOut, (UINTN) SavedMode.Attribute);

  if (Key == NULL) {
    return EFI_SUCCESS;
  }
  return WaitForKey(Key);
}

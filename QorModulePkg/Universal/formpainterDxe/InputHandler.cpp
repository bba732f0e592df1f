// Question input: the centred input box for strings and passwords, in-place typed entry and
// stepping of numbers, dates and times, and the pick list of one-of and ordered-list questions.
#include "FormDisplay.h"

namespace {

constexpr UINTN kNumericFlagsOffset = 0x0D;
// 42 bytes are 21 CHAR16: 20 characters and the NUL, which is just what 18446744073709551615 or
// -9223372036854775808 needs.
constexpr UINTN kFormattedNumberSize = 42;
// Slot 0 stands for no digit typed; slots 1 to 20 hold the value after each digit, and 20 digits
// are the most a 64-bit decimal has.
constexpr UINTN kDigitHistory = 21;

VOID SetAttribute(UINTN Attribute) { gST->ConOut->SetAttribute(gST->ConOut, Attribute); }

UINTN AreaWidth() { return gStatementDimensions.RightColumn - gStatementDimensions.LeftColumn; }

// Geometry of a centred input box of Width columns and Lines lines, kept on the screen.
struct InputBox {
  // The right border is drawn at Left + Width, so Width - 1 columns remain between the borders.
  UINTN Width;
  // Text rows only; the bottom border lies at Top + Lines + 1.
  UINTN Lines;
  UINTN Left;  // left border column
  UINTN Top;   // top border row
};

// The result depends only on the arguments and the screen dimensions. ReadStringInput relies on
// this: it calls again with the arguments it gave DrawInputPopUp to find where the field was
// drawn.
InputBox PlaceInputBox(UINTN Width, UINTN Lines) {
  UINTN L = gStatementDimensions.LeftColumn, T = gStatementDimensions.TopRow, B = gStatementDimensions.BottomRow;
  UINTN DW = AreaWidth();
  InputBox Box;
  // Two columns stay free for the frame: an area of 80 columns allows a width of 78.
  UINTN MaxWidth = DW > 3 ? DW - 2 : 1;
  Box.Width = Width > MaxWidth ? MaxWidth : (Width == 0 ? 1 : Width);
  UINTN MaxLines = B > T + 2 ? B - T - 2 : 0;
  Box.Lines = Lines > MaxLines ? MaxLines : Lines;
  // With an area of 80 and a width of 20, Left becomes L + 1 + 58 / 2 = L + 30.
  Box.Left = L + 1 + (DW > Box.Width + 2 ? (DW - 2 - Box.Width) / 2 : 0);
  UINTN Spare = B - T - 2 - Box.Lines;
  // With T = 4, B = 24 and 4 lines, Spare is 14 and Top is 4 - 1 + 7 = 10. Below 2 spare rows the
  // formula would give a row above T, so T itself is used.
  Box.Top = Spare >= 2 ? T - 1 + Spare / 2 : T;
  return Box;
}

// Clears Text with its NUL and every character up to Size bytes before the buffer is freed.
VOID ClearAndFree(CHAR16 *Text, UINTN Size) {
  if (Text != NULL) {
    // The wipe has to come before the free, as the memory must not be touched afterwards. Size is
    // in bytes and must not exceed the allocation.
    ZeroMem(Text, Size);
    FreePoolBuffer(Text);
  }
}

// Both end columns are drawn, so the line covers Right - Left + 1 columns.
VOID DrawHorizontal(UINTN Left, UINTN Right, UINTN Row, CHAR16 LeftCorner, CHAR16 RightCorner) {
  PrintCharAt(Left, Row, LeftCorner);
  for (UINTN Column = Left + 1; Column < Right; Column++) {
    PrintCharAt(Column, Row, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(Right, Row, RightCorner);
}

// ---- numeric bounds ----
struct NumericBounds {
  // Signed bounds are kept as sign-extended 64-bit patterns: -5 is 0xFFFFFFFFFFFFFFFB. Plain < on
  // these fields is wrong for signed questions, so comparisons go through Below.
  UINT64 Minimum;
  UINT64 Maximum;
  // An unsigned distance, also for signed questions. With 0 the arrow keys leave the value as it
  // is.
  UINT64 Step;
  UINTN StorageWidth;
  BOOLEAN Signed;
  BOOLEAN Hex;
};

// A field that would reach past the end of the opcode reads as 0. The copy fills the low bytes of
// Value, which gives the right number on a little-endian machine.
UINT64 ReadField(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset, UINTN Width, BOOLEAN SignExtend) {
  UINT64 Value = 0;
  // Fields are read only inside the opcode.
  if (Offset + Width <= OpCode->Length) {
    CopyMem(&Value, reinterpret_cast<CONST UINT8 *>(OpCode) + Offset, Width);
  }
  // For Width 1 the byte 0xFB has bit 0x80 set, so the upper 56 bits are filled and the result is
  // -5. Width 8 is left out because it needs no extension and a shift by 64 is undefined.
  if (SignExtend && Width < 8 && (Value & (1ull << (8 * Width - 1))) != 0) {
    Value |= ~((1ull << (8 * Width)) - 1);
  }
  return Value;
}

// The two size bits index the tables. Minimum, maximum and step lie one after the other from 0x0E,
// so their offsets grow with the width: 2-byte fields sit at 0x0E, 0x10 and 0x12.
NumericBounds GetNumericBounds(CONST EFI_IFR_OP_HEADER *OpCode) {
  static constexpr UINT8 kMaxOffset[4] = {0x0F, 0x10, 0x12, 0x16};
  static constexpr UINT8 kStepOffset[4] = {0x10, 0x12, 0x16, 0x1E};
  static constexpr UINT8 kWidth[4] = {1, 2, 4, 8};
  UINT8 Flags = OpCodeUint8(OpCode, kNumericFlagsOffset);
  UINTN Size = Flags & EFI_IFR_NUMERIC_SIZE;
  NumericBounds Bounds;
  Bounds.Signed = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_INT_DEC;
  Bounds.Hex = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
  Bounds.StorageWidth = kWidth[Size];
  Bounds.Minimum = ReadField(OpCode, 0x0E, kWidth[Size], Bounds.Signed);
  Bounds.Maximum = ReadField(OpCode, kMaxOffset[Size], kWidth[Size], Bounds.Signed);
  // The step is not sign-extended, so a step byte of 0x80 means 128 and not a negative distance.
  Bounds.Step = ReadField(OpCode, kStepOffset[Size], kWidth[Size], FALSE);
  if (Bounds.Maximum == 0) {
    Bounds.Maximum = MAX_UINT64;
  }
  return Bounds;
}

// The same bits order differently in the two readings: 0xFFFFFFFFFFFFFFFF is the largest unsigned
// value but -1 as a signed one.
BOOLEAN Below(UINT64 A, UINT64 B, BOOLEAN Signed) { return Signed ? (INT64) A < (INT64) B : A < B; }

// ---- pick list drawing ----
struct PickList {
  // The borders themselves are included, so entries occupy rows Top + 1 to Bottom - 1.
  UINTN Left, Right, Top, Bottom;  // box borders
  // Right is Left + Width + 1 and text starts at Left + 2, which leaves at most Width - 1
  // characters for an entry.
  UINTN Width;                     // entry text room
  UINTN View;                      // entries shown
};

}  // namespace

// A string opcode keeps each bound in one byte, a password opcode in two. Other opcodes give 0 and
// 0. The maximum does not count the NUL, so a buffer needs Maximum + 1 characters.
VOID GetStringLengthBounds(CONST EFI_IFR_OP_HEADER *OpCode, UINT16 *Minimum, UINT16 *Maximum) {
  *Minimum = 0;
  *Maximum = 0;
  if (OpCode->OpCode == EFI_IFR_STRING_OP) {
    *Minimum = OpCodeUint8(OpCode, 0x0D);
    *Maximum = OpCodeUint8(OpCode, 0x0E);
  } else if (OpCode->OpCode == EFI_IFR_PASSWORD_OP) {
    *Minimum = OpCodeUint16(OpCode, 0x0D);
    *Maximum = OpCodeUint16(OpCode, 0x0F);
  }
}

// Keys other than Enter bring the dialog up again, so the caller goes on only after the user has
// confirmed.
VOID ShowAcknowledgeDialog(CONST CHAR16 *Message) {
  EFI_INPUT_KEY Key;
  do {
    CreateDialog(&Key, EngineString(STR_EMPTY), Message, EngineString(STR_PRESS_ENTER), EngineString(STR_EMPTY), NULL);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// The variable arguments are NumberOfLines strings, one per row, and none may be NULL because the
// first character is read. Width and line count may be reduced by PlaceInputBox, so the drawn box
// can be smaller than requested.
VOID EFIAPI DrawInputPopUp(UINTN RequestedWidth, UINTN NumberOfLines, ...) {
  InputBox Box = PlaceInputBox(RequestedWidth, NumberOfLines);
  UINTN L = gStatementDimensions.LeftColumn;
  UINTN DW = AreaWidth();
  UINTN S = Box.Left, W = Box.Width, P = Box.Top;
  SetAttribute(GetPopupColor());
  DrawHorizontal(S, S + W, P, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  VA_LIST Marker;
  VA_START(Marker, NumberOfLines);
  for (UINTN Index = 0; Index < Box.Lines; Index++) {
    // When the box was cut to fewer rows, only the first Box.Lines arguments are fetched and the
    // others are not drawn.
    CONST CHAR16 *Line = VA_ARG(Marker, CONST CHAR16 *);
    UINTN Row = P + 1 + Index;
    ClearLines(S, S + W + 1, Row, Row, GetPopupColor());
    // A leading space marks the row as an input field, which gets an inverse bar between the
    // borders.
    if (Line[0] == u' ') {
      ClearLines(S + 1, S + W, Row, Row, GetPopupInverseColor());
    }
    UINTN Columns = StringDisplayColumns(Line);
    // A text too wide for the box is left out, so that it cannot run over the borders.
    if (Columns < W) {
      PrintStringAt(L + 1 + (DW - Columns - 1) / 2, Row, Line);
    }
    // The row was cleared from the border column on, so the borders go in last, again in the popup
    // colour.
    SetAttribute(GetPopupColor());
    PrintCharAt(S, Row, BOXDRAW_VERTICAL);
    PrintCharAt(S + W, Row, BOXDRAW_VERTICAL);
  }
  VA_END(Marker);
  DrawHorizontal(S, S + W, P + Box.Lines + 1, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

// StringPtr is edited in place and must hold Maximum + 1 characters; text already in it is the
// starting value. EFI_DEVICE_ERROR means Esc, a failed key read or a text that is too short. What
// was typed is still in the buffer then, so the caller must discard it.
EFI_STATUS ReadStringInput(UI_MENU_OPTION *MenuOption, CONST CHAR16 *Prompt, CHAR16 *StringPtr) {
  UINT16 Minimum, Maximum;
  GetStringLengthBounds(MenuOption->ThisTag->OpCode, &Minimum, &Maximum);
  BOOLEAN Password = MenuOption->ThisTag->OpCode->OpCode == EFI_IFR_PASSWORD_OP;
  UINTN DW = AreaWidth();
  // The wider of prompt and longest text decides, plus one because a box of width Z has Z - 1 text
  // columns. A prompt of 12 columns and a maximum of 20 give Z = 21 and Room = 20.
  UINTN Z = StringDisplayColumns(Prompt) + 1;
  if ((UINTN) Maximum + 1 > Z) {
    Z = (UINTN) Maximum + 1;
  }
  if (DW > 3 && Z > DW - 2) {
    Z = DW - 2;
  }
  CONST CHAR16 *Empty = EngineString(STR_EMPTY);
  DrawInputPopUp(Z, 4, Empty, Prompt, u" ", Empty);
  InputBox Box = PlaceInputBox(Z, 4);
  UINTN F = Box.Left + 1;
  // The popup has four lines (blank, prompt, field, blank), so the field is the third row below
  // the top border.
  UINTN FieldRow = Box.Top + 3;
  UINTN Shown = DW > 3 ? DW - 3 : 1;
  UINTN Room = Z > 1 ? Z - 1 : 1;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Con = gST->ConOut;
  // Saved because the cursor is switched on for editing; both ways out of the loop put this state
  // back.
  BOOLEAN CursorVisible = Con->Mode->CursorVisible;
  SetAttribute(GetFieldTextColor());
  Con->EnableCursor(Con, TRUE);

  // Repaints the whole field after an edit. A text longer than Shown displays its tail: with Shown
  // = 77 and 80 characters, drawing starts at index 3.
  auto Show = [&]() {
    SetAttribute(GetFieldTextColor());
    PrintStringAtWidth(F, FieldRow, u"", Room);
    UINTN Length = StrLen(StringPtr);
    UINTN From = Length > Shown ? Length - Shown : 0;
    Con->SetCursorPosition(Con, F, FieldRow);
    for (UINTN Index = From; Index < Length && Index - From < Room; Index++) {
      // Characters go out one at a time so that a password can appear as stars while StringPtr
      // keeps the real text.
      CHAR16 Text[2] = {Password ? u'*' : StringPtr[Index], 0};
      Con->OutputString(Con, Text);
    }
  };
  UINTN Cursor = StrLen(StringPtr);
  auto PlaceCursor = [&]() {
    SetAttribute(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
    // When the text fills the field, the cursor stays on the last column instead of moving onto
    // the border.
    UINTN Column = F + (Cursor < Room ? Cursor : Room - 1);
    Con->SetCursorPosition(Con, Column, FieldRow);
  };
  if (StringPtr[0] != 0) {
    Show();
  }
  PlaceCursor();

  for (;;) {
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(WaitForKeyStroke(&Key))) {
      // A failed wait is treated as Esc, so that the loop ends instead of spinning on an input
      // that keeps failing.
      Key.ScanCode = SCAN_ESC;
      Key.UnicodeChar = CHAR_NULL;
    }
    SetAttribute(GetFieldTextColor());
    // Taken before the key is applied; the copy lengths below count on the length before the edit.
    UINTN Length = StrLen(StringPtr);
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      SetAttribute(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
      Con->EnableCursor(Con, CursorVisible);
      // The minimum is tested only on Enter, since a text is naturally too short while it is being
      // typed.
      if (Length >= Minimum) {
        return EFI_SUCCESS;
      }
      ShowAcknowledgeDialog(EngineString(STR_NOT_ENOUGH_CHARACTERS));
      return EFI_DEVICE_ERROR;
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Length > 0 && Cursor > 0) {
        // Moves the tail and its NUL one place left. For "abcd" with Cursor 2 it copies "cd" and
        // the NUL to index 1, giving "acd". Source and destination overlap, which CopyMem allows.
        CopyMem(StringPtr + Cursor - 1, StringPtr + Cursor, (Length - Cursor + 1) * sizeof(CHAR16));
        Cursor--;
      }
      Show();
    } else if (Key.UnicodeChar != CHAR_NULL) {
      // The text never grows past the maximum (a maximum of 0 takes no character).
      if (Length < Maximum) {
        // Opens a gap at the cursor by moving the tail and its NUL right. As Length is below
        // Maximum, the NUL lands at index Maximum at the latest, the last slot of the buffer.
        CopyMem(StringPtr + Cursor + 1, StringPtr + Cursor, (Length - Cursor + 1) * sizeof(CHAR16));
        StringPtr[Cursor] = Key.UnicodeChar;
        Cursor++;
      }
      Show();
    } else if (Key.ScanCode == SCAN_LEFT) {
      if (Cursor > 0) {
        Cursor--;
      }
    } else if (Key.ScanCode == SCAN_RIGHT) {
      if (Cursor < Length) {
        Cursor++;
      }
    } else if (Key.ScanCode == SCAN_DELETE) {
      if (Cursor < Length) {
        // Length - Cursor characters starting after the cursor include the NUL, so the text stays
        // terminated. The cursor keeps its place.
        CopyMem(StringPtr + Cursor, StringPtr + Cursor + 1, (Length - Cursor) * sizeof(CHAR16));
      }
      Show();
    } else if (Key.ScanCode == SCAN_ESC) {
      SetAttribute(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
      Con->EnableCursor(Con, CursorVisible);
      return EFI_DEVICE_ERROR;
    }
    PlaceCursor();
  }
}

// The status of the first PasswordCheck call picks the path: success goes straight to the new
// password, EFI_NOT_AVAILABLE_YET leaves quietly, and other errors ask for the old password first.
// The new password is entered twice and reaches gUserInput only when both entries are equal.
EFI_STATUS ProcessPassword(UI_MENU_OPTION *MenuOption) {
  FORM_PAINTER_STATEMENT *Question = MenuOption->ThisTag;
  UINT16 Minimum, Maximum;
  GetStringLengthBounds(Question->OpCode, &Minimum, &Maximum);
  // In bytes, for Maximum characters and the NUL. Allocation and wiping share this number, so the
  // whole buffer is cleared each time.
  UINTN Size = ((UINTN) Maximum + 1) * sizeof(CHAR16);
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Text is still empty here: this call only asks about the state of the password. A question
  // without a callback counts as unsupported, so the calls further down are reached only with a
  // callback present.
  EFI_STATUS Status = Question->PasswordCheck != NULL ? Question->PasswordCheck(gFormData, Question, Text)
                                                       : EFI_UNSUPPORTED;
#if QOR_RELEASE_OLDER
  if (Status == EFI_UNSUPPORTED) {
    // Folded into the quiet exit below, so this build shows no dialog for an unsupported password.
    Status = EFI_NOT_AVAILABLE_YET;
  }
#else
  if (Status == EFI_UNSUPPORTED) {
    ShowAcknowledgeDialog(EngineString(STR_PASSWORD_UNSUPPORTED));
    ClearAndFree(Text, Size);
    return EFI_SUCCESS;
  }
#endif
  if (Status == EFI_NOT_AVAILABLE_YET) {
    ClearAndFree(Text, Size);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    // A password is set: the old one first.
    Status = ReadStringInput(MenuOption, EngineString(STR_PASSWORD_PROMPT), Text);
    if (EFI_ERROR(Status)) {
      ClearAndFree(Text, Size);
      return Status;
    }
    Status = Question->PasswordCheck(gFormData, Question, Text);
    // EFI_NOT_READY is the answer that the old password was wrong, and only this one is reported
    // to the user. The buffer is wiped before the dialog, because the dialog waits for a key for
    // as long as the user likes.
    if (Status == EFI_NOT_READY) {
      ClearAndFree(Text, Size);
      ShowAcknowledgeDialog(EngineString(STR_INCORRECT_PASSWORD));
      return EFI_NOT_READY;
    }
    // Other failures end the dialogue without a message, and the caller sees EFI_SUCCESS.
    if (EFI_ERROR(Status)) {
      ClearAndFree(Text, Size);
      return EFI_SUCCESS;
    }
    // The same buffer takes the new password next. ReadStringInput treats existing text as its
    // starting value, so without this the old password would stand in the new field.
    ZeroMem(Text, Size);
  }
  Status = ReadStringInput(MenuOption, EngineString(STR_NEW_PASSWORD_PROMPT), Text);
  if (EFI_ERROR(Status)) {
    // From here on, each path that gives up on the new password calls PasswordCheck with NULL:
    // failed entry, no memory for the confirmation, failed confirmation and mismatch. A new early
    // return has to do the same.
    Question->PasswordCheck(gFormData, Question, NULL);
    ClearAndFree(Text, Size);
    return Status;
  }
  CHAR16 *Confirm = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Confirm == NULL) {
    Question->PasswordCheck(gFormData, Question, NULL);
    ClearAndFree(Text, Size);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ReadStringInput(MenuOption, EngineString(STR_CONFIRM_PASSWORD_PROMPT), Confirm);
  if (EFI_ERROR(Status)) {
    Question->PasswordCheck(gFormData, Question, NULL);
    ClearAndFree(Confirm, Size);
    ClearAndFree(Text, Size);
    return Status;
  }
  if (StrCompare(Text, Confirm) == 0) {
    UINTN BufferLen = Question->CurrentValue.BufferLen;
    UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(BufferLen != 0 ? BufferLen : 1));
    if (Buffer != NULL) {
      UINTN Bytes = StrLen(Text) * sizeof(CHAR16);
      // At most BufferLen bytes are taken, without a NUL of their own; a shorter text leaves zeros
      // behind it from the zeroed allocation.
      CopyMem(Buffer, Text, Bytes < BufferLen ? Bytes : BufferLen);
    }
    gUserInput->InputValue.Buffer = Buffer;
    gUserInput->InputValue.BufferLen = (UINT16) BufferLen;
    gUserInput->InputValue.Type = Question->CurrentValue.Type;
    gUserInput->InputValue.Value.string = HiiSetString(gFormData->HiiHandle, gUserInput->InputValue.Value.string, Text, NULL);
    Status = EFI_SUCCESS;
  } else {
    Question->PasswordCheck(gFormData, Question, NULL);
    ShowAcknowledgeDialog(EngineString(STR_PASSWORDS_DIFFER));
    Status = EFI_INVALID_PARAMETER;
  }
  // Match and mismatch meet here, so both plain-text buffers are wiped on either outcome.
  ClearAndFree(Confirm, Size);
  ClearAndFree(Text, Size);
  return Status;
}

// A month outside 1 to 12 is not rejected and counts as 31 days.
UINTN DaysOfMonth(UINT16 Year, UINT8 Month) {
  if (Month == 4 || Month == 6 || Month == 9 || Month == 11) {
    return 30;
  }
  if (Month == 2) {
    // 2024 and 2000 are leap years; 1900 is not, since it divides by 100 but not by 400.
    BOOLEAN Leap = (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0));
    return Leap ? 29 : 28;
  }
  return 31;
}

// Field is the part that was just changed. A new month cuts the day to the month's last: 31 with
// month 4 becomes 30. A new year sets it to 1: 29 February moved from 2024 to 2023 becomes 1
// February.
VOID FixDayOfMonth(QUESTION_VALUE *QuestionValue, UINTN Field) {
  UINTN Days = DaysOfMonth(QuestionValue->Value.date.Year, QuestionValue->Value.date.Month);
  if (QuestionValue->Value.date.Day > Days) {
    if (Field == 0) {
      QuestionValue->Value.date.Day = (UINT8) Days;
    } else if (Field == 2) {
      QuestionValue->Value.date.Day = 1;
    }
  }
}

// Works in two modes. With gDirection set, the value is stepped once and normally returned at
// once; otherwise an input field is opened and digits are typed. Either way the result goes to
// gUserInput->InputValue, and EFI_DEVICE_ERROR means that there is nothing to apply.
EFI_STATUS ReadNumericInput(UI_MENU_OPTION *MenuOption) {
  FORM_PAINTER_STATEMENT *Question = MenuOption->ThisTag;
  UINT8 OpCode = Question->OpCode->OpCode;
  BOOLEAN Date = OpCode == EFI_IFR_DATE_OP;
  BOOLEAN Time = OpCode == EFI_IFR_TIME_OP;
  UINTN Field = MenuOption->Sequence;
  UINTN Column = MenuOption->OptCol;
  UINTN Row = MenuOption->Row;
  // Read once here, because the loop resets gDirection while the mode must hold for the whole
  // call.
  BOOLEAN Stepping = gDirection != 0;

  UINT64 Minimum, Maximum, Step, Value;
  BOOLEAN Signed = FALSE, Hex = FALSE;
  UINTN InputWidth;
  UINTN EraseWidth;
  if (Date || Time) {
    // Screen columns of each field with its bracket or separator: "[MM/" is 4, "DD/" is 3 and
    // "YYYY]" is 5.
    static constexpr UINT8 kEraseDate[3] = {4, 3, 5};
    static constexpr UINT8 kEraseTime[3] = {4, 3, 3};
    CONST EFI_IFR_TYPE_VALUE &Current = Question->CurrentValue.Value;
    Step = 1;
    if (Date) {
      Minimum = 1;
      // The day limit follows the current month and year, so in February 2023 the day cannot go
      // above 28.
      Maximum = Field == 0 ? 12 : (Field == 1 ? DaysOfMonth(Current.date.Year, Current.date.Month) : 0xFFFF);
      Value = Field == 0 ? Current.date.Month : (Field == 1 ? Current.date.Day : Current.date.Year);
      EraseWidth = kEraseDate[Field];
    } else {
      Minimum = 0;
      Maximum = Field == 0 ? 23 : 59;
      Value = Field == 0 ? Current.time.Hour : (Field == 1 ? Current.time.Minute : Current.time.Second);
      EraseWidth = kEraseTime[Field];
    }
    InputWidth = (Date && Field == 2) ? 4 : 2;
  } else {
    NumericBounds Bounds = GetNumericBounds(Question->OpCode);
    Minimum = Bounds.Minimum;
    Maximum = Bounds.Maximum;
    Step = Bounds.Step;
    Signed = Bounds.Signed;
    Hex = Bounds.Hex;
    Value = 0;
    // Only StorageWidth bytes belong to the value; the rest of Value stays 0 until the sign is
    // extended below.
    CopyMem(&Value, &Question->CurrentValue.Value, Bounds.StorageWidth);
    if (Signed && Bounds.StorageWidth < 8 && (Value & (1ull << (8 * Bounds.StorageWidth - 1))) != 0) {
      Value |= ~((1ull << (8 * Bounds.StorageWidth)) - 1);
    }
    // Decimal digits by storage width: 255 has 3, 65535 has 5, 4294967295 has 10 and the largest
    // 64-bit number 20. Widths that do not occur hold 0.
    static constexpr UINT8 kDecimalWidth[9] = {0, 3, 5, 0, 10, 0, 0, 0, 20};
    // Two hex digits per byte, or the decimal digits and one more column for a minus sign.
    InputWidth = Hex ? Bounds.StorageWidth * 2 : kDecimalWidth[Bounds.StorageWidth] + (Signed ? 1 : 0);
    EraseWidth = gOptionBlockWidth;
  }

  if (!Stepping) {
    // The input field in the value column.
    SetAttribute(GetFieldTextColor());
    CHAR16 Close = Date ? u'/' : u':';
    if (!Date && !Time) {
      PrintCharAt(Column, Row, u'[');
      PrintStringAtWidth(Column + 1, Row, u"", InputWidth);
      PrintCharAt(Column + 1 + InputWidth, Row, u']');
      // From here on, Column is the place of the next typed character, so it steps over the
      // opening bracket.
      Column++;
    } else if (Field == 0) {
      PrintCharAt(Column, Row, u'[');
      PrintStringAtWidth(Column + 1, Row, u"", 2);
      PrintCharAt(Column + 3, Row, Close);
      Column++;
    } else if (Field == 1) {
      PrintStringAtWidth(Column, Row, u"", 2);
      PrintCharAt(Column + 2, Row, Close);
    } else {
      PrintStringAtWidth(Column, Row, u"", InputWidth);
      PrintCharAt(Column + InputWidth, Row, u']');
    }
  }

  BOOLEAN Negative = FALSE;
  UINTN Count = 0;
  // History[n] is the value after n digits. Typing 1, 2, 5 gives 0, 1, 12, 125, and Backspace
  // reads the earlier entry instead of dividing.
  UINT64 History[kDigitHistory] = {0};
  BOOLEAN First = TRUE;
  for (;;) {
    EFI_INPUT_KEY Key;
    if (First && Stepping) {
      // The arrow that started the stepping is replayed as the first key, so it runs through the
      // same code as a real key.
      Key.ScanCode = gDirection;
      Key.UnicodeChar = CHAR_NULL;
      // Used up at once; otherwise the next call would step again instead of opening the input
      // field.
      gDirection = 0;
    } else if (EFI_ERROR(WaitForKeyStroke(&Key))) {
      return EFI_DEVICE_ERROR;
    }
    First = FALSE;
    BOOLEAN Check = FALSE;

    if (Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-') {
      if (!Stepping && Signed) {
        if (Key.UnicodeChar == u'-' && !Negative) {
          SetAttribute(GetHighlightColor());
          PrintCharAt(Column, Row, u'-');
          Column++;
          Negative = TRUE;
        }
        continue;
      }
      // Outside typed signed entry the signs act as arrow keys: plus as right, minus as left.
      Key.ScanCode = Key.UnicodeChar == u'+' ? SCAN_RIGHT : SCAN_LEFT;
      Key.UnicodeChar = CHAR_NULL;
    }

    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      Check = TRUE;
    } else if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Stepping) {
        continue;
      }
      if (Count > 0) {
        Value = History[Count - 1];
        RefreshStatusBar(INPUT_ERROR, FALSE);
        SetAttribute(GetFieldTextColor());
        PrintCharAt(Column - 1, Row, u' ');
        Column--;
        Count--;
      } else if (Negative) {
        SetAttribute(GetFieldTextColor());
        PrintCharAt(Column - 1, Row, u' ');
        Column--;
        Negative = FALSE;
      }
      continue;
    } else if (Key.UnicodeChar != CHAR_NULL) {
      if (Stepping) {
        continue;
      }
      UINTN Digit;
      CHAR16 Char = Key.UnicodeChar;
      if (Char >= u'0' && Char <= u'9') {
        Digit = Char - u'0';
      } else if (Hex && Char >= u'a' && Char <= u'f') {
        Digit = Char - u'a' + 10;
      } else if (Hex && Char >= u'A' && Char <= u'F') {
        Digit = Char - u'A' + 10;
      } else {
        RefreshStatusBar(INPUT_ERROR, TRUE);
        continue;
      }
      // A minus sign uses up one of the InputWidth columns, so it counts against the limit.
      UINTN Digits = Count + (Negative ? 1 : 0);
      if (Digits >= InputWidth || Count + 1 >= kDigitHistory) {
        continue;
      }
      UINT64 New;
      BOOLEAN Overflow = FALSE;
      if (Count == 0) {
        // The first digit replaces the current value instead of extending it. Enter without any
        // digit therefore keeps the current value.
        New = (!Hex && Negative) ? 0 - (UINT64) Digit : Digit;
      } else if (Hex) {
        // Needs no overflow test: InputWidth stops hex entry at 16 digits, which just fill 64
        // bits.
        New = Value * 16 + Digit;
      } else if (Negative) {
        // The magnitude may reach 2^63 for the signed range.
        UINT64 Magnitude = 0 - Value;
        // Tested by division, before the product could wrap. With magnitude 922337203685477580 the
        // digit 8 still passes and gives 2^63, while 9 is refused.
        Overflow = Magnitude > (0x8000000000000000ull - Digit) / 10;
        New = 0 - (Magnitude * 10 + Digit);
      } else {
        UINT64 Limit = Signed ? (UINT64) MAX_INT64 : MAX_UINT64;
        Overflow = Value > (Limit - Digit) / 10;
        New = Value * 10 + Digit;
      }
      BOOLEAN OutOfRange;
      if (Overflow) {
        OutOfRange = TRUE;
      } else if (Signed) {
        // Only the bound that further digits move towards is tested while typing. With a minimum
        // of 10, a typed 1 must be accepted because 15 may follow; the other bound is tested when
        // the entry is finished.
        OutOfRange = Negative ? Below(New, Minimum, TRUE) : Below(Maximum, New, TRUE);
      } else {
        OutOfRange = New > Maximum;
      }
      if (OutOfRange) {
        RefreshStatusBar(INPUT_ERROR, TRUE);
        Value = History[Count];
        continue;
      }
      RefreshStatusBar(INPUT_ERROR, FALSE);
      // Count goes up before the store, so History[Count] equals Value after each accepted digit.
      Count++;
      History[Count] = New;
      Value = New;
      SetAttribute(GetHighlightColor());
      PrintCharAt(Column, Row, Char);
      Column++;
      continue;
    } else {
      switch (Key.ScanCode) {
        case SCAN_ESC:
          return EFI_DEVICE_ERROR;
        case SCAN_UP:
        case SCAN_DOWN:
          Check = TRUE;
          break;
        case SCAN_LEFT:
        case SCAN_RIGHT:
          // During typed entry the left and right keys skip this block and finish the entry like
          // Enter.
          if (Stepping && Step != 0) {
            BOOLEAN Decrease = Key.ScanCode == SCAN_LEFT;
            if (Decrease) {
              // value - step when it stays at or above the minimum, else the minimum, else wrap.
              BOOLEAN Fits = Signed ? ((INT64) Value >= (INT64) Minimum && (UINT64) ((INT64) Value - (INT64) Minimum) >= Step)
                                    : (Value >= Minimum && Value - Minimum >= Step);
              // With minimum 0, maximum 10 and step 4, going down from 6 gives 2, then 0, then
              // wraps to 10.
              if (Fits) {
                Value -= Step;
              } else if (Below(Minimum, Value, Signed)) {
                Value = Minimum;
              } else {
                Value = Maximum;
              }
            } else {
              BOOLEAN Fits = Signed ? ((INT64) Value <= (INT64) Maximum && (UINT64) ((INT64) Maximum - (INT64) Value) >= Step)
                                    : (Value <= Maximum && Maximum - Value >= Step);
              // The mirror case: with the same bounds, going up from 4 gives 8, then 10, then
              // wraps to 0.
              if (Fits) {
                Value += Step;
              } else if (Below(Value, Maximum, Signed)) {
                Value = Maximum;
              } else {
                Value = Minimum;
              }
            }
            CHAR16 Text[kFormattedNumberSize / sizeof(CHAR16)] = {0};
            if (Date || Time) {
              CHAR16 Separator = Date ? u'/' : u':';
              if (Date && Field == 2) {
                PrintToUnicodeBuffer(Text, sizeof(Text), u"%04d", (UINTN) Value);
              } else if (Field < 2) {
                PrintToUnicodeBuffer(Text, sizeof(Text), u"%02d%c", (UINTN) Value, Separator);
              } else {
                PrintToUnicodeBuffer(Text, sizeof(Text), u"%02d", (UINTN) Value);
              }
            } else {
              // FormatNumericValue is handed the question and not the number, so the stepped value
              // is put into CurrentValue first. The question thus already holds the new value
              // before the caller sees the result.
              CopyMem(&Question->CurrentValue.Value, &Value, sizeof(Value));
              FormatNumericValue(Question, Text, sizeof(Text));
            }
            SetAttribute(GetFieldTextColor());
            // The old text is blanked over its full width because the new one can be shorter, as
            // when 10 becomes 9.
            PrintStringAtWidth(MenuOption->OptCol, Row, u"", EraseWidth);
            SetAttribute(GetHighlightColor());
            UINTN At = MenuOption->OptCol;
            if ((!Date && !Time) || Field == 0) {
              PrintCharAt(At, Row, u'[');
              At++;
            }
            PrintStringAt(At, Row, Text);
            if ((!Date && !Time) || Field == 2) {
              PrintCharAt(At + StrLen(Text), Row, u']');
            }
          }
          Check = TRUE;
          break;
        default:
          continue;
      }
    }

    if (!Check) {
      continue;
    }
    BOOLEAN OutOfRange;
    // The counterpart of the test made while typing: a negative entry may still lie above the
    // maximum, any other value below the minimum. A failure keeps the loop running so that the
    // user can correct the entry.
    if (Signed) {
      OutOfRange = Negative ? Below(Maximum, Value, TRUE) : Below(Value, Minimum, TRUE);
    } else {
      OutOfRange = Value < Minimum;
    }
    if (OutOfRange) {
      RefreshStatusBar(INPUT_ERROR, TRUE);
      continue;
    }
    RefreshStatusBar(INPUT_ERROR, FALSE);
    // The whole value is copied first, so that its type and the date or time fields not edited
    // here go out unchanged.
    CopyMem(&gUserInput->InputValue, &Question->CurrentValue, sizeof(QUESTION_VALUE));
    if (Date) {
      if (Field == 0) {
        gUserInput->InputValue.Value.date.Month = (UINT8) Value;
      } else if (Field == 1) {
        gUserInput->InputValue.Value.date.Day = (UINT8) Value;
      } else {
        gUserInput->InputValue.Value.date.Year = (UINT16) Value;
      }
      // A new month or year can leave the day too large. An edited day was already limited to the
      // month's length.
      if (Field != 1) {
        FixDayOfMonth(&gUserInput->InputValue, Field);
      }
    } else if (Time) {
      if (Field == 0) {
        gUserInput->InputValue.Value.time.Hour = (UINT8) Value;
      } else if (Field == 1) {
        gUserInput->InputValue.Value.time.Minute = (UINT8) Value;
      } else {
        gUserInput->InputValue.Value.time.Second = (UINT8) Value;
      }
    } else {
      gUserInput->InputValue.Value.u64 = Value;
    }
    return EFI_SUCCESS;
  }
}

// Brings the option list into the order of the value array and returns the number of array
// elements through PopUpMenuLines, which is set even when EFI_NOT_FOUND follows.
EFI_STATUS OrderOptionsByValue(FORM_PAINTER_STATEMENT *Question, UINTN *PopUpMenuLines) {
  UINT8 Type = OrderedListValueType(Question);
  UINTN Capacity = OrderedListCapacity(Question, Type);
  UINTN Count = 0;
  // The array ends at its first 0 element or, when full, at its capacity.
  while (Count < Capacity && ReadArrayValue(Question->CurrentValue.Buffer, Type, Count) != 0) {
    Count++;
  }
  *PopUpMenuLines = Count;
  // Runs backwards because each option goes to the head of the list. For the array 3, 1, 2 it
  // moves 2, then 1, then 3, and the list begins 3, 1, 2.
  for (UINTN Index = Count; Index > 0; Index--) {
    QUESTION_VALUE Element;
    ZeroMem(&Element, sizeof(Element));
    Element.Type = Type;
    Element.Value.u64 = ReadArrayValue(Question->CurrentValue.Buffer, Type, Index - 1);
    DISPLAY_QUESTION_OPTION *Option = FindOptionByValue(Question, &Element);
    if (Option == NULL) {
      return EFI_NOT_FOUND;
    }
    RemoveListEntry(&Option->Link);
    InsertAtListHead(&Question->OptionListHead, &Option->Link);
  }
  return EFI_SUCCESS;
}

// Shows the options in a box and runs until Enter, Esc or a failed key read. Only EFI_SUCCESS
// leaves a new value in gUserInput; EFI_DEVICE_ERROR covers Esc and an unchanged choice alike. For
// an ordered list the statement's own option list is rearranged while the user works.
EFI_STATUS SelectFromPopUp(UI_MENU_OPTION *MenuOption) {
  FORM_PAINTER_STATEMENT *Question = MenuOption->ThisTag;
  BOOLEAN Ordered = Question->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
  UINT8 Type = OrderedListValueType(Question);
  UINTN Options = 0;
  for (LIST_ENTRY *Link = Question->OptionListHead.ForwardLink; Link != &Question->OptionListHead;
       Link = Link->ForwardLink) {
    Options++;
  }
  UINTN Count = Options;
  if (Ordered) {
    // An element without an option: the array cannot be shown.
    EFI_STATUS Status = OrderOptionsByValue(Question, &Count);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // An array with repeated values can have more elements than there are options; Entries must not
  // hold slots that Collect leaves NULL.
  if (Count > Options) {
    Count = Options;
  }
  if (Count == 0) {
    return EFI_DEVICE_ERROR;
  }
  // The entries as an array of options.
  DISPLAY_QUESTION_OPTION **Entries =
      static_cast<DISPLAY_QUESTION_OPTION **>(AllocateZeroedPool(Count * sizeof(DISPLAY_QUESTION_OPTION *)));
  if (Entries == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto Collect = [&]() {
    UINTN Index = 0;
    for (LIST_ENTRY *Link = Question->OptionListHead.ForwardLink; Link != &Question->OptionListHead && Index < Count;
         Link = Link->ForwardLink) {
      Entries[Index++] = OPTION_FROM_LINK(Link);
    }
  };
  Collect();

  UINTN L = gStatementDimensions.LeftColumn, T = gStatementDimensions.TopRow, B = gStatementDimensions.BottomRow;
  UINTN DW = AreaWidth();
  UINTN Longest = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Text = GetToken(OptionTextOf(Entries[Index]), gFormData->HiiHandle);
    UINTN Length = StrLen(Text);
    Longest = Length > Longest ? Length : Longest;
    FreePoolBuffer(Text);
  }
  UINTN Width = Longest + 5;
  // With an area of 80, a longest text of 30 gives a width of 35, while one of 70 would need 75
  // and is held to 78.
  if (Width + 7 > DW) {
    Width = DW > 4 ? DW - 2 : 2;
  }
  PickList Box;
  Box.Width = Width;
  Box.Left = L + (DW > Width + 2 ? (DW - 2 - Width) / 2 : 0);
  Box.Right = Box.Left + Width + 1;
  Box.View = B > T + 2 ? B - T - 2 : 1;
  // A short list is centred and the box shrinks to it; a long one takes the full height and
  // scrolls. With T = 4, B = 24 and 6 entries, View is 18, Top is 10 and Bottom is 17.
  if (Count <= Box.View) {
    Box.Top = T + (Box.View - Count) / 2;
    Box.Bottom = Box.Top + Count + 1;
    Box.View = Count;
  } else {
    Box.Top = T;
    Box.Bottom = B - 1;
  }

  UINTN Highlight = 0;
  // The highlight starts on the option equal to the current value. The last equal one wins, and
  // without a match it stays on the first entry.
  if (!Ordered) {
    for (UINTN Index = 0; Index < Count; Index++) {
      QUESTION_VALUE Value;
      ZeroMem(&Value, sizeof(Value));
      Value.Type = OptionTypeOf(Entries[Index]);
      CopyMem(&Value.Value, &Entries[Index]->OptionOpCode->Value, OptionValueLength(Entries[Index]->OptionOpCode));
      INTN Result;
      if (!EFI_ERROR(CompareQuestionValues(&Value, &Question->CurrentValue, &Result, gFormData->HiiHandle)) &&
          Result == 0) {
        Highlight = Index;
      }
    }
  }
  // Scrolls just far enough to show the highlight on the last row: with 5 rows and highlight 7,
  // entries 3 to 7 are shown.
  UINTN Top = Highlight >= Box.View ? Highlight - Box.View + 1 : 0;

  INT32 SavedAttribute = gST->ConOut->Mode->Attribute;
  SetAttribute(GetPopupColor());
  // Top and Highlight are captured by reference, so each call paints the state left by the last
  // key.
  auto Draw = [&]() {
    ClearLines(Box.Left, Box.Right + 1, Box.Top, Box.Bottom, GetPopupColor());
    DrawHorizontal(Box.Left, Box.Right, Box.Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
    for (UINTN Row = Box.Top + 1; Row < Box.Bottom; Row++) {
      PrintCharAt(Box.Left, Row, BOXDRAW_VERTICAL);
      PrintCharAt(Box.Right, Row, BOXDRAW_VERTICAL);
    }
    for (UINTN Line = 0; Line < Box.View && Top + Line < Count; Line++) {
      UINTN Index = Top + Line;
      CHAR16 *Text = GetToken(OptionTextOf(Entries[Index]), gFormData->HiiHandle);
      UINTN Length = StrLen(Text);
      // A text that does not fit is cut and ends in "..." (room allowing).
      if (Box.Width > 1 && Length > Box.Width - 1) {
        if (Box.Width >= 6) {
          // With Width 20 and a text of 30 characters, the dots go to index 15 to 17 and the NUL
          // to 18. The size passed is what remains of the text buffer from that point.
          StrCopyS(Text + Box.Width - 5, Length - (Box.Width - 5) + 1, u"...");
        } else {
          Text[Box.Width - 1] = 0;
        }
      }
      SetAttribute(Index == Highlight ? GetPickListColor() : GetPopupColor());
      PrintStringAt(Box.Left + 2, Box.Top + 1 + Line, Text);
      FreePoolBuffer(Text);
    }
    SetAttribute(GetPopupColor());
    UINTN Middle = (Box.Left + Box.Right + 1) / 2;
    if (Top > 0) {
      PrintCharAt(Middle, Box.Top, GEOMETRICSHAPE_UP_TRIANGLE);
    }
    // The border is drawn before the lower triangle, which would otherwise be painted over.
    DrawHorizontal(Box.Left, Box.Right, Box.Bottom, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
    if (Top + Box.View < Count) {
      PrintCharAt(Middle, Box.Bottom, GEOMETRICSHAPE_DOWN_TRIANGLE);
    }
  };
  // A must be the entry directly before B. List and Entries change together, as Draw reads the
  // array while Enter builds the new value from the list.
  auto Swap = [&](UINTN A, UINTN B) {
    // Exchanges two neighbouring options in the statement's option list.
    LIST_ENTRY *First = &Entries[A]->Link;
    LIST_ENTRY *Second = &Entries[B]->Link;
    RemoveListEntry(Second);
    InsertAtListTail(First, Second);  // Second goes before First
    DISPLAY_QUESTION_OPTION *Held = Entries[A];
    Entries[A] = Entries[B];
    Entries[B] = Held;
  };

  EFI_STATUS Status;
  for (;;) {
    Draw();
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(WaitForKeyStroke(&Key))) {
      Key.ScanCode = SCAN_ESC;
      Key.UnicodeChar = CHAR_NULL;
    }
    BOOLEAN Up = Key.ScanCode == SCAN_UP || (Ordered && Key.UnicodeChar == u'+');
    BOOLEAN Down = Key.ScanCode == SCAN_DOWN || (Ordered && Key.UnicodeChar == u'-');
    if (Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-') {
      Up = Up && Key.UnicodeChar == u'+';
      Down = Down && Key.UnicodeChar == u'-';
    }
    if (Up) {
      // On the first visible row the window moves up together with the highlight.
      if (Highlight == Top && Top > 0) {
        Top--;
      }
      if (Highlight > 0) {
        Highlight--;
        // After the decrement the chosen option sits at Highlight + 1; the swap brings it to
        // Highlight, so the highlight follows the option being moved.
        if (Key.UnicodeChar == u'+') {
          Swap(Highlight, Highlight + 1);
        }
      }
      continue;
    }
    if (Down) {
      // On the last visible row the window moves down, as long as entries remain below it.
      if (Highlight == Top + Box.View - 1 && Top + Box.View < Count) {
        Top++;
      }
      if (Highlight + 1 < Count) {
        Highlight++;
        if (Key.UnicodeChar == u'-') {
          Swap(Highlight - 1, Highlight);
        }
      }
      continue;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      if (Ordered) {
        UINTN BufferLen = Question->CurrentValue.BufferLen;
        UINTN Capacity = OrderedListCapacity(Question, Type);
        UINT8 *Array = static_cast<UINT8 *>(AllocateZeroedPool(BufferLen != 0 ? BufferLen : 1));
        if (Array == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        UINTN Index = 0;
        // The new array follows the list order, which Swap has kept up to date.
        for (LIST_ENTRY *Link = Question->OptionListHead.ForwardLink;
             Link != &Question->OptionListHead && Index < Capacity; Link = Link->ForwardLink, Index++) {
          DISPLAY_QUESTION_OPTION *Option = OPTION_FROM_LINK(Link);
          UINT64 Value = 0;
          CopyMem(&Value, &Option->OptionOpCode->Value, OptionValueLength(Option->OptionOpCode) < 8 ? OptionValueLength(Option->OptionOpCode) : 8);
          WriteArrayValue(Array, Type, Index, Value);
        }
        // An order equal to the current one is reported as no change, and the new array is freed
        // here because nobody receives it.
        if (Question->CurrentValue.Buffer != NULL && CompareMem(Array, Question->CurrentValue.Buffer, BufferLen) == 0) {
          FreePoolBuffer(Array);
          Status = EFI_DEVICE_ERROR;
          break;
        }
        // The array now belongs to the receiver of gUserInput and is not freed here.
        gUserInput->InputValue.Buffer = Array;
        gUserInput->InputValue.BufferLen = (UINT16) BufferLen;
        Status = EFI_SUCCESS;
        break;
      }
      DISPLAY_QUESTION_OPTION *Option = Entries[Highlight];
      UINT8 OptionType = OptionTypeOf(Option);
      gUserInput->InputValue.Type = OptionType;
      UINTN Width = ValueTypeWidth(OptionType);
      UINTN Length = OptionValueLength(Option->OptionOpCode);
      // The comparison covers the width of the value type, but never more bytes than the option
      // opcode holds.
      if (Width == 0 || Width > Length) {
        Width = Length;
      }
      if (CompareMem(&Option->OptionOpCode->Value, &Question->CurrentValue.Value, Width) == 0) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
      CopyMem(&gUserInput->InputValue.Value, &Option->OptionOpCode->Value, Length);
      Status = EFI_SUCCESS;
      break;
    }
    if (Key.ScanCode == SCAN_ESC) {
      Status = EFI_DEVICE_ERROR;
      if (Ordered) {
        // The options go back to the order of the current value.
        UINTN Capacity = OrderedListCapacity(Question, Type);
        // Runs forwards with insertion at the tail, the reverse of OrderOptionsByValue: the array
        // 3, 1, 2 leaves the list ending in 3, 1, 2. Without this, swaps the user cancelled would
        // stay in the statement.
        for (UINTN Index = 0; Index < Capacity && ReadArrayValue(Question->CurrentValue.Buffer, Type, Index) != 0;
             Index++) {
          QUESTION_VALUE Element;
          ZeroMem(&Element, sizeof(Element));
          Element.Type = Type;
          Element.Value.u64 = ReadArrayValue(Question->CurrentValue.Buffer, Type, Index);
          DISPLAY_QUESTION_OPTION *Option = FindOptionByValue(Question, &Element);
          if (Option == NULL) {
            Status = EFI_NOT_FOUND;
            break;
          }
          RemoveListEntry(&Option->Link);
          InsertAtListTail(&Question->OptionListHead, &Option->Link);
        }
      }
      break;
    }
  }
  SetAttribute((UINTN) SavedAttribute);
  // Only the pointer array is freed; the options stay in the statement's list.
  FreePoolBuffer(Entries);
  return Status;
}

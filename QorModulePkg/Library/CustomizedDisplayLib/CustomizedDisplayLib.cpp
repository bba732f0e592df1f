// The display-customisation library's services that do not depend on a form: its strings, the
// colours, the print primitives with glyph-width markers, clearing, the status line, the centred
// dialog, the save-or-discard question and key input.
#include "CustomizedDisplayLibInternal.h"

// Draws the parts of a text-mode setup screen on the console and reads the keys that answer them.
// The print functions all end in PrintInternal, which handles the glyph markers and hands plain
// runs to OutputRun. Text takes the console's current colour, so callers set the attribute first,
// often by way of ClearLines. The constructor loads the strings and allocates the padding and
// format buffers the printing relies on; the destructor releases them. Screen dimensions are
// shared state, filled from the console on first need.
EFI_SCREEN_DESCRIPTOR gScreenDimensions;
UINTN gFooterHeight;
UINT16 gClassOfVfr = FORMSET_CLASS_PLATFORM_SETUP;
// The destructor frees this pointer, so it must be either NULL or a pool allocation that nobody
// else frees.
UINT16 *gBannerData;

namespace {

// The library's package list (list GUID 99FDC8FD-849B-4EBA-AD13-FB9699C90A4D).
EFI_GUID mCDLStringPackGuid = {0x99fdc8fd, 0x849b, 0x4eba, {0xad, 0x13, 0xfb, 0x96, 0x99, 0xc9, 0x0a, 0x4d}};
EFI_HII_HANDLE mCDLStringPackHandle;

// The strings from STR_ENTER_STRING to STR_SAVE_CHANGES_KEYS, read once at construction.
constexpr EFI_STRING_ID kFirstString = STR_ENTER_STRING;
constexpr EFI_STRING_ID kLastString = STR_SAVE_CHANGES_KEYS;
// Indexed by string id minus kFirstString. Each non-null entry is a pool allocation owned by this
// array.
CHAR16 *mLibStrings[kLastString - kFirstString + 1];

// 1000 spaces to pad printed text.
constexpr UINTN kSpaceBufferLength = 1000;
CHAR16 *mSpaceBuffer;
// The buffer PrintFormattedAt formats into (64 KiB).
constexpr UINTN kFormatBufferSize = 0x10000;
CHAR16 *mFormatBuffer;

BOOLEAN mIsPageCleared;

// Colours.
constexpr UINT8 kPopupColor = 0x17;
constexpr UINT8 kPopupInverseColor = 0x07;
constexpr UINT8 kPickListColor = 0x3F;
constexpr UINT8 kArrowColor = 0x7C;
constexpr UINT8 kInfoTextColor = 0x7E;
constexpr UINT8 kHelpTextColor = 0x71;
constexpr UINT8 kGrayedTextColor = 0x78;
constexpr UINT8 kHighlightSetting = 0x00, kHighlightBase = 0x07;
constexpr UINT8 kFieldSetting = 0x00, kFieldBase = 0x70;
constexpr UINT8 kSubtitleSetting = 0x01, kSubtitleBase = 0x70;
constexpr UINT8 kStatusErrorColor = 0x0C;
constexpr UINT8 kStatusChangedColor = 0x0E;

// Returns a pool copy rather than the literal, because the destructor frees every non-null entry
// of mLibStrings in the same way.
CHAR16 *CopyOfBang() { return static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"!"), u"!")); }

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }

// Prints Length characters of Text (no markers) at the cursor.
VOID OutputRun(CONST CHAR16 *Text, UINTN Length) {
  CHAR16 Run[128];
  while (Length > 0) {
    // Text need not be terminated at Length, so it goes out through a local buffer with one slot
    // kept for the terminator. 300 characters are written as 127, 127 and 46.
    UINTN Piece = Length < ARRAY_SIZE(Run) - 1 ? Length : ARRAY_SIZE(Run) - 1;
    CopyMem(Run, Text, Piece * sizeof(CHAR16));
    Run[Piece] = 0;
    Out()->OutputString(Out(), Run);
    Text += Piece;
    Length -= Piece;
  }
}

// The print core: Text at (Column, Row) or the cursor, in runs split at the glyph markers (the
// wide attribute bit on after 0xFFF1, off after 0xFFF0), padded with spaces to Width columns.
UINTN PrintInternal(UINTN Width, UINTN Column, UINTN Row, CONST CHAR16 *Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Con = Out();
  // A column of -1 means the current cursor position, and Row is then ignored.
  if (Column != (UINTN) -1) {
    Con->SetCursorPosition(Con, Column, Row);
  }
  // Starts from the current colour with the wide bit removed, so a wide run left over from earlier
  // output cannot affect this text.
  UINTN Attribute = (UINTN) Con->Mode->Attribute & ~(UINTN) EFI_WIDE_ATTRIBUTE;
  Con->SetAttribute(Con, Attribute);
  UINTN Printed = 0;
  UINTN Columns = 0;
  UINTN Glyph = 1;
  CONST CHAR16 *RunStart = Text;
  for (CONST CHAR16 *At = Text;; At++) {
    // A marker ends the run before it and is itself neither printed nor counted. The end of the
    // string flushes the last run in the same way.
    if (*At == 0 || *At == NARROW_CHAR || *At == WIDE_CHAR) {
      OutputRun(RunStart, (UINTN) (At - RunStart));
      if (*At == 0) {
        break;
      }
      Glyph = *At == WIDE_CHAR ? 2 : 1;
      Con->SetAttribute(Con, Glyph == 2 ? (Attribute | EFI_WIDE_ATTRIBUTE) : Attribute);
      RunStart = At + 1;
      continue;
    }
    Printed++;
    Columns += Glyph;
  }
  // Padding is measured in columns, not characters: a wide marker followed by three characters
  // fills 6 columns, so Width 10 adds 4 spaces, and the function still returns 3. Both branches
  // put the narrow attribute back.
  if (Columns < Width) {
    Con->SetAttribute(Con, Attribute);
    UINTN Pad = Width - Columns;
    if (Pad > kSpaceBufferLength) {
      Pad = kSpaceBufferLength;
    }
    if (mSpaceBuffer != NULL) {
      OutputRun(mSpaceBuffer, Pad);
    }
  } else {
    Con->SetAttribute(Con, Attribute);
  }
  return Printed;
}

}  // namespace

CONST CHAR16 *LibraryString(EFI_STRING_ID Id) {
  if (Id < kFirstString || Id > kLastString || mLibStrings[Id - kFirstString] == NULL) {
    return u"!";
  }
  return mLibStrings[Id - kFirstString];
}

VOID FillScreenFromConsole(VOID) {
  // Dimensions that are already set are kept, so a caller can confine the output to part of the
  // screen. Otherwise the current mode is queried, with 80 by 25 as the starting values.
  if (gScreenDimensions.RightColumn != 0 && gScreenDimensions.BottomRow != 0) {
    return;
  }
  UINTN Columns = 80, Rows = 25;
  Out()->QueryMode(Out(), (UINTN) Out()->Mode->Mode, &Columns, &Rows);
  gScreenDimensions.LeftColumn = 0;
  gScreenDimensions.RightColumn = Columns;
  gScreenDimensions.TopRow = 0;
  gScreenDimensions.BottomRow = Rows;
}

BOOLEAN OpCodeReadUint16(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset, UINT16 *Value) {
  // The offset counts from the opcode's header, and both bytes must lie inside its length: with
  // Length 6, offset 4 is read and offset 5 refused. Value is unchanged on FALSE. The copy avoids
  // an unaligned 16-bit read.
  if (OpCode == NULL || Offset + 2 > OpCode->Length) {
    return FALSE;
  }
  CopyMem(Value, reinterpret_cast<CONST UINT8 *>(OpCode) + Offset, 2);
  return TRUE;
}

BOOLEAN OpCodeReadUint8(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset, UINT8 *Value) {
  if (OpCode == NULL || Offset + 1 > OpCode->Length) {
    return FALSE;
  }
  *Value = reinterpret_cast<CONST UINT8 *>(OpCode)[Offset];
  return TRUE;
}

// ---- colours ----
UINT8 EFIAPI GetPopupColor(VOID) { return kPopupColor; }
UINT8 EFIAPI GetPopupInverseColor(VOID) { return kPopupInverseColor; }
UINT8 EFIAPI GetPickListColor(VOID) { return kPickListColor; }
UINT8 EFIAPI GetArrowColor(VOID) { return kArrowColor; }
UINT8 EFIAPI GetInfoTextColor(VOID) { return kInfoTextColor; }
UINT8 EFIAPI GetHelpTextColor(VOID) { return kHelpTextColor; }
UINT8 EFIAPI GetGrayedTextColor(VOID) { return kGrayedTextColor; }
UINT8 EFIAPI GetHighlightColor(VOID) { return kHighlightSetting | kHighlightBase; }
UINT8 EFIAPI GetFieldTextColor(VOID) { return kFieldSetting | kFieldBase; }
UINT8 EFIAPI GetSubtitleTextColor(VOID) { return kSubtitleSetting | kSubtitleBase; }

// ---- print primitives ----
UINTN EFIAPI PrintFormattedAt(UINTN Width, UINTN Column, UINTN Row, CONST CHAR16 *Format, ...) {
  if (mFormatBuffer == NULL || Format == NULL) {
    return 0;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  // The limit is in bytes, so longer output is cut at 32767 characters plus the terminator. All
  // calls share this one buffer, so a formatted text lasts only until the next call.
  PrintToUnicodeBufferV(mFormatBuffer, kFormatBufferSize, Format, Marker);
  VA_END(Marker);
  return PrintInternal(Width, Column, Row, mFormatBuffer);
}

UINTN EFIAPI PrintStringAt(UINTN Column, UINTN Row, CONST CHAR16 *String) {
  return PrintStringAtWidth(Column, Row, String, 0);
}

UINTN EFIAPI PrintStringAtWidth(UINTN Column, UINTN Row, CONST CHAR16 *String, UINTN Width) {
  // The string is printed as it is (no format), so a '%' in a form's text stays a '%'.
  return PrintInternal(Width, Column, Row, String == NULL ? u"" : String);
}

UINTN EFIAPI PrintCharAt(UINTN Column, UINTN Row, CHAR16 Character) {
  CHAR16 Text[2] = {Character, 0};
  return PrintInternal(0, Column, Row, Text);
}

// Counts columns by the same marker rules as PrintInternal, so measured and printed widths agree.
// Length counts characters including markers, and a null string gives 0.
UINTN EFIAPI StringDisplayColumnsN(CONST CHAR16 *String, UINTN Length) {
  UINTN Columns = 0;
  UINTN Glyph = 1;
  for (UINTN Index = 0; String != NULL && Index < Length && String[Index] != 0; Index++) {
    if (String[Index] == NARROW_CHAR) {
      Glyph = 1;
    } else if (String[Index] == WIDE_CHAR) {
      Glyph = 2;
    } else {
      Columns += Glyph;
    }
  }
  return Columns;
}

UINTN EFIAPI StringDisplayColumns(CONST CHAR16 *String) { return StringDisplayColumnsN(String, (UINTN) -1); }

// Two bytes per column plus a terminator: three narrow characters give 8, three wide ones 14.
UINTN EFIAPI StringDisplayWidth(CONST CHAR16 *String) { return 2 * StringDisplayColumns(String) + 2; }

// ---- clearing and the status line ----
VOID EFIAPI ClearLines(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN TextAttribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Con = Out();
  Con->SetAttribute(Con, TextAttribute);
  if (RightColumn > LeftColumn && mSpaceBuffer != NULL) {
    UINTN Width = RightColumn - LeftColumn;
    for (UINTN Row = TopRow; Row <= BottomRow; Row++) {
      Con->SetCursorPosition(Con, LeftColumn, Row);
      OutputRun(mSpaceBuffer, Width < kSpaceBufferLength ? Width : kSpaceBufferLength);
    }
  }
  Con->SetCursorPosition(Con, LeftColumn, TopRow);
}

VOID EFIAPI ClearDisplayPage(VOID) {
  Out()->SetAttribute(Out(), EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Out()->ClearScreen(Out());
  mIsPageCleared = TRUE;
}

// Reading the flag also resets it, so each clearing is reported to one caller only.
BOOLEAN EFIAPI IsPageCleared(VOID) {
  BOOLEAN Cleared = mIsPageCleared;
  mIsPageCleared = FALSE;
  return Cleared;
}

VOID EFIAPI RefreshStatusBar(UINTN MessageType, BOOLEAN State) {
  FillScreenFromConsole();
  UINTN L = gScreenDimensions.LeftColumn, R = gScreenDimensions.RightColumn;
  UINTN Row = gScreenDimensions.BottomRow - 1;
  CONST CHAR16 *Text;
  UINTN Column;
  UINT8 Color;
  if (MessageType == INPUT_ERROR) {
    Text = LibraryString(STR_INPUT_ERROR_MESSAGE);
    // The two messages have separate places on the bottom row so they can show together: on an
    // 80-column screen this one starts at column 26 and the other at 52.
    Column = L + (R - L) / 3;
    Color = kStatusErrorColor;
  } else if (MessageType == NV_UPDATE_REQUIRED) {
    Text = LibraryString(STR_NV_UPDATE_MESSAGE);
    Column = L + 2 * ((R - L) / 3);
    Color = kStatusChangedColor;
  } else {
    return;
  }
  if (State) {
    Out()->SetAttribute(Out(), Color);
    PrintStringAt(Column, Row, Text);
  } else {
    Out()->SetAttribute(Out(), EFI_TEXT_ATTR(EFI_BLACK, EFI_BLACK));
    // Erases by printing as many spaces as the message has columns, leaving the rest of the row
    // alone.
    PrintStringAtWidth(Column, Row, u"", StringDisplayColumns(Text));
  }
}

// ---- the centred dialog ----
VOID EFIAPI CreateDialog(EFI_INPUT_KEY *Key, ...) {
  FillScreenFromConsole();
  UINTN L = gScreenDimensions.LeftColumn, R = gScreenDimensions.RightColumn;
  UINTN T = gScreenDimensions.TopRow, B = gScreenDimensions.BottomRow;
  UINTN DimensionsWidth = R - L;

  // Width: the longest line's columns + 1, at most the screen's width - 2; the lines that fit
  // between the top row and the bottom border.
  UINTN Count = 0;
  UINTN Largest = 0;
  VA_LIST Marker;
  VA_START(Marker, Key);
  for (CONST CHAR16 *Line; (Line = VA_ARG(Marker, CONST CHAR16 *)) != NULL;) {
    UINTN Width = StringDisplayColumns(Line) + 1;
    if (Width > Largest) {
      Largest = Width;
    }
    Count++;
  }
  VA_END(Marker);
  UINTN W = Largest;
  if (DimensionsWidth < 4) {
    return;
  }
  if (W > DimensionsWidth - 2) {
    W = DimensionsWidth - 2;
  }
  // Two rows are reserved for the borders, so a 25-row screen holds at most 23 lines; lines beyond
  // that are not drawn.
  UINTN MaxLines = (B > T + 2) ? B - T - 2 : 0;
  if (Count > MaxLines) {
    Count = MaxLines;
  }
  // The borders stand at S and S + W, leaving W - 1 columns inside. On an 80 by 25 screen, four
  // lines with a longest of 30 columns give W = 31, S = 1 + 47 / 2 = 24, a right border at 55 and
  // Top = 8. The subtraction of 1 from a zero T wraps and is undone by the addition, except when
  // the half is 0, which the next test catches.
  UINTN S = L + 1 + (DimensionsWidth - 2 - W) / 2;
  UINTN Top = T - 1 + (B - 2 - T - Count) / 2;
  if (B - 2 - T - Count < 2) {
    Top = T;  // never above the screen's top row
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Con = Out();
  INT32 SavedAttribute = Con->Mode->Attribute;
  BOOLEAN SavedCursor = Con->Mode->CursorVisible;
  Con->EnableCursor(Con, FALSE);
  Con->SetAttribute(Con, kPopupColor);

  PrintCharAt(S, Top, BOXDRAW_DOWN_RIGHT);
  for (UINTN Column = S + 1; Column < S + W; Column++) {
    PrintCharAt(Column, Top, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(S + W, Top, BOXDRAW_DOWN_LEFT);

  // A line wider than the box is cut to the box's inside (W - 1 columns).
  CHAR16 *Cut = static_cast<CHAR16 *>(AllocateZeroedPool((DimensionsWidth + 1) * 2 * sizeof(CHAR16)));
  UINTN Row = Top + 1;
  VA_START(Marker, Key);
  for (UINTN Index = 0; Index < Count; Index++, Row++) {
    CONST CHAR16 *Line = VA_ARG(Marker, CONST CHAR16 *);
    if (Line[0] == 0) {
      ClearLines(S, S + W + 1, Row, Row, kPopupColor);
    } else {
      BOOLEAN Field = Line[0] == u' ';
      CONST CHAR16 *Text = Field ? Line + 1 : Line;
      UINTN Columns = StringDisplayColumns(Line);
      if (Columns > W - 1 && Cut != NULL) {
        UINTN Keep = 0;
        // The width is measured from the start of Line, so a field's leading space counts although
        // it is not copied. A wide character that would cross the limit is left out whole.
        while (Text[Keep] != 0 && StringDisplayColumnsN(Line, (UINTN) (Text - Line) + Keep + 1) <= W - 1 &&
               Keep < 2 * DimensionsWidth) {
          Keep++;
        }
        CopyMem(Cut, Text, Keep * sizeof(CHAR16));
        Cut[Keep] = 0;
        Text = Cut;
        Columns = W - 1;
      }
      if (Field) {
        ClearLines(S, S + W + 1, Row, Row, kPopupColor);
        // The second call paints only the inside of the box and leaves the inverse colour active,
        // so the text printed below appears in it.
        ClearLines(S + 1, S + W, Row, Row, kPopupInverseColor);
      } else {
        ClearLines(S, S + W + 1, Row, Row, kPopupColor);
      }
      UINTN Column = L + 1 + (DimensionsWidth - Columns - 1) / 2;
      if (Column <= S) {
        Column = S + 1;
      }
      PrintStringAt(Column, Row, Text);
    }
    // The borders are drawn after the text, in the popup colour, because a field row leaves the
    // inverse colour set.
    Con->SetAttribute(Con, kPopupColor);
    PrintCharAt(S, Row, BOXDRAW_VERTICAL);
    PrintCharAt(S + W, Row, BOXDRAW_VERTICAL);
  }
  VA_END(Marker);
  if (Cut != NULL) {
    FreePoolBuffer(Cut);
  }
  PrintCharAt(S, Row, BOXDRAW_UP_RIGHT);
  for (UINTN Column = S + 1; Column < S + W; Column++) {
    PrintCharAt(Column, Row, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(S + W, Row, BOXDRAW_UP_LEFT);

  // The key is awaited while the cursor is still hidden; the caller's cursor state and colour are
  // restored afterwards. The box itself stays on the screen.
  if (Key != NULL) {
    WaitForKeyStroke(Key);
  }
  Con->EnableCursor(Con, SavedCursor);
  Con->SetAttribute(Con, (UINTN) SavedAttribute);
}

UINTN EFIAPI ConfirmDataChange(VOID) {
  EFI_INPUT_KEY Key;
  // A key already waiting is not an answer.
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  // Setting bit 0x20 folds ASCII letters to lower case, so 'Y' (0x59) and 'y' (0x79) compare
  // equal. Pressed keys are folded the same way below.
  CHAR16 Yes = LibraryString(STR_YES_KEY)[0] | 0x20;
  CHAR16 No = LibraryString(STR_NO_KEY)[0] | 0x20;
  CONST CHAR16 *Empty = LibraryString(STR_EMPTY_STRING);
  for (;;) {
    CreateDialog(&Key, Empty, LibraryString(STR_SAVE_CHANGES_QUESTION), LibraryString(STR_SAVE_CHANGES_KEYS), Empty,
                 NULL);
    if (Key.ScanCode == SCAN_ESC) {
      return BROWSER_ACTION_NONE;
    }
    // The zero test keeps function and arrow keys out: they carry no character, and 0 | 0x20 would
    // look like a space. A key that matches no answer draws the dialog again.
    if (Key.UnicodeChar != 0 && (Key.UnicodeChar | 0x20) == Yes) {
      return BROWSER_ACTION_SUBMIT;
    }
    if (Key.UnicodeChar != 0 && (Key.UnicodeChar | 0x20) == No) {
      return BROWSER_ACTION_DISCARD;
    }
  }
}

EFI_STATUS EFIAPI WaitForKeyStroke(EFI_INPUT_KEY *Key) {
  // Reads before waiting, so a key already queued is returned at once. A wakeup that yields no key
  // leads to another wait, and any status other than EFI_NOT_READY goes back to the caller.
  for (;;) {
    EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index;
    Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

// ---- constructor and destructor ----
EFI_STATUS EFIAPI CustomizedDisplayLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mCDLStringPackHandle = HiiAddPackageList(&mCDLStringPackGuid, ImageHandle, CustomizedDisplayLibStrings, NULL);
  for (EFI_STRING_ID Id = kFirstString; Id <= kLastString; Id++) {
    CHAR16 *Text = mCDLStringPackHandle != NULL ? HiiGetString(mCDLStringPackHandle, Id, NULL) : NULL;
    // If the package list or a single string is unavailable, the entry becomes "!", so the screen
    // still shows something in its place.
    mLibStrings[Id - kFirstString] = Text != NULL ? Text : CopyOfBang();
  }
  mSpaceBuffer = static_cast<CHAR16 *>(AllocatePoolBuffer((kSpaceBufferLength + 1) * sizeof(CHAR16)));
  if (mSpaceBuffer != NULL) {
    for (UINTN Index = 0; Index < kSpaceBufferLength; Index++) {
      mSpaceBuffer[Index] = u' ';
    }
    mSpaceBuffer[kSpaceBufferLength] = 0;
  }
  mFormatBuffer = static_cast<CHAR16 *>(AllocatePoolBuffer(kFormatBufferSize));
  // Zeroed dimensions make the next FillScreenFromConsole query the console.
  ZeroMem(&gScreenDimensions, sizeof(gScreenDimensions));
  gClassOfVfr = FORMSET_CLASS_PLATFORM_SETUP;
  mIsPageCleared = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CustomizedDisplayLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (mCDLStringPackHandle != NULL) {
    HiiRemovePackageList(mCDLStringPackHandle);
    mCDLStringPackHandle = NULL;
  }
  // The loop variable is a reference, so clearing it clears the array entry; LibraryString then
  // falls back to its literal instead of returning freed memory.
  for (CHAR16 *&Text : mLibStrings) {
    if (Text != NULL) {
      FreePoolBuffer(Text);
      Text = NULL;
    }
  }
  if (mSpaceBuffer != NULL) {
    FreePoolBuffer(mSpaceBuffer);
    mSpaceBuffer = NULL;
  }
  if (mFormatBuffer != NULL) {
    FreePoolBuffer(mFormatBuffer);
    mFormatBuffer = NULL;
  }
  if (gBannerData != NULL) {
    FreePoolBuffer(gBannerData);
    gBannerData = NULL;
  }
  return EFI_SUCCESS;
}

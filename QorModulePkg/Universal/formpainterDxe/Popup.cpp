// The pop-up message service (EFI_HII_POPUP_PROTOCOL) of the current release: a centred box with
// a style title, a message from the caller's package and a row of buttons; returns the button
// the user chose. It draws over whatever the console shows and restores only the console's
// state (attribute, cursor position and visibility).
#include "FormDisplay.h"

#if !QOR_RELEASE_OLDER

namespace {

#define POPUP_BUTTON_SIGNATURE SIGNATURE_32('u', 's', 's', 'o')

// One button in the row, linked through the embedded Link, from which BASE_CR recovers the record.
// OptionType holds the EFI_HII_POPUP_SELECTION value reported when this button is chosen.
typedef struct {
  UINT64 Signature;
  LIST_ENTRY Link;
  UINT32 OptionType;
  CONST CHAR16 *String;
  UINTN Sequence;
  UINTN Row;
  UINTN Col;
  UINTN MaxSequence;
  UINTN MinSequence;
} POPUP_BUTTON;

// State of one call.
LIST_ENTRY mButtonList;
CHAR16 *mMessageString;
// Screen positions of the border itself, so the full box width is mRight + 1 - mLeft, which is
// mInnerWidth + 2.
UINTN mLeft, mRight, mTop, mBottom;
UINTN mInnerWidth;
UINTN mLineCount;
UINTN mColumns, mRows;

constexpr UINT8 kPopupColor = 0x17;
constexpr UINT8 kButtonHighlight = 0x07;

VOID SetAttribute(UINTN Attribute) { gST->ConOut->SetAttribute(gST->ConOut, Attribute); }

// Prints only on the screen: rows and columns beyond it are left out.
VOID PutString(UINTN Column, UINTN Row, CONST CHAR16 *Text) {
  if (Row < mRows && Column < mColumns) {
    PrintStringAt(Column, Row, Text);
  }
}

VOID PutChar(UINTN Column, UINTN Row, CHAR16 Char) {
  if (Row < mRows && Column < mColumns) {
    PrintCharAt(Column, Row, Char);
  }
}

VOID ClearRow(UINTN Row) {
  if (Row < mRows && mRight > mLeft) {
    ClearLines(mLeft, mRight, Row, Row, kPopupColor);
  }
}

VOID HorizontalLine(UINTN Row) {
  for (UINTN Column = mLeft + 1; Column < mRight; Column++) {
    PutChar(Column, Row, BOXDRAW_HORIZONTAL);
  }
}

// Works out the box from the widest message line and the button row, then centres it. It must run
// before any drawing, since the draw and button functions read these bounds. With 80 by 25, three
// lines and an inner width of 20: mLeft = (78 - 20) / 2 = 29, mRight = 50, mTop = (18 - 3) / 2 =
// 7, mBottom = 15.
VOID PlacePopup(EFI_HII_POPUP_TYPE PopupType) {
  UINTN Index = 0, Width;
  CHAR16 *Line;
  mInnerWidth = 0;
  mLineCount = 0;
  while (GetNextMessageLine(mMessageString, &Index, &Width, &Line) != 0) {
    mLineCount++;
    mInnerWidth = Width > mInnerWidth ? Width : mInnerWidth;
    FreePoolBuffer(Line);
  }
  UINTN Ok = StrLen(EngineString(STR_OK_BUTTON)), Cancel = StrLen(EngineString(STR_CANCEL_BUTTON));
  UINTN Yes = StrLen(EngineString(STR_YES_BUTTON)), No = StrLen(EngineString(STR_NO_BUTTON));
  UINTN Buttons;
  // The extra columns keep space around the labels. For one button the box is label + 6 wide with
  // its borders, so CreatePopupButtons gets a gap of 3; for two it is labels + 8, giving 8 / 3 =
  // 2.
  switch (PopupType) {
    case EfiHiiPopupTypeOk:
      Buttons = Ok + 4;
      break;
    case EfiHiiPopupTypeOkCancel:
      Buttons = Ok + Cancel + 6;
      break;
    case EfiHiiPopupTypeYesNo:
      Buttons = Yes + No + 6;
      break;
    default:
      Buttons = Yes + No + Cancel + 8;
      break;
  }
  mInnerWidth = Buttons > mInnerWidth ? Buttons : mInnerWidth;
  // The box stays on a small console.
  UINTN MaxWidth = mColumns > 2 ? mColumns - 2 : 0;
  // Seven rows are held back: six for the top border, title, rule, the "......" row, buttons and
  // bottom border, and one more. With 25 rows a long message is cut to 18 lines and the box ends
  // on row 23.
  UINTN MaxLines = mRows > 7 ? mRows - 7 : 0;
  mInnerWidth = mInnerWidth > MaxWidth ? MaxWidth : mInnerWidth;
  mLineCount = mLineCount > MaxLines ? MaxLines : mLineCount;
  mLeft = (MaxWidth - mInnerWidth) / 2;
  mRight = mLeft + 1 + mInnerWidth;
  mTop = (MaxLines - mLineCount) / 2;
  mBottom = mTop + mLineCount + 5;
}

// Draws from top to bottom inside the bounds set by PlacePopup, walking the message a second time.
// A failure leaves the box partly drawn, and CreatePopup then skips the buttons.
EFI_STATUS DrawPopupBox(EFI_HII_POPUP_STYLE PopupStyle) {
  UINTN E = mRight + 1 - mLeft;
  SetAttribute(kPopupColor);
  PutChar(mLeft, mTop, BOXDRAW_DOWN_RIGHT);
  HorizontalLine(mTop);
  PutChar(mRight, mTop, BOXDRAW_DOWN_LEFT);
  for (UINTN Row = mTop + 1; Row < mBottom; Row++) {
    // The cleared span starts on the left border column, so the borders have to be drawn after it.
    ClearRow(Row);
    PutChar(mLeft, Row, BOXDRAW_VERTICAL);
    PutChar(mRight, Row, BOXDRAW_VERTICAL);
  }
  CONST CHAR16 *Title = EngineString(PopupStyle == EfiHiiPopupStyleError     ? STR_ERROR_TITLE
                                     : PopupStyle == EfiHiiPopupStyleWarning ? STR_WARNING_TITLE
                                                                             : STR_INFO_TITLE);
  UINTN TitleLength = StrLen(Title);
  // The comparison keeps the unsigned subtraction from wrapping when the title is wider than the
  // box.
  PutString(mLeft + (E > TitleLength ? (E - TitleLength) / 2 : 0), mTop + 1, Title);
  HorizontalLine(mTop + 2);

  UINTN Index = 0, Width;
  CHAR16 *Line;
  UINTN Shown = 0;
  BOOLEAN LeftOut = FALSE;
  while (GetNextMessageLine(mMessageString, &Index, &Width, &Line) != 0) {
    if (Shown >= mLineCount) {
      // "......" when lines were left out, unless the first one left out is empty.
      LeftOut = Line[0] != 0;
      FreePoolBuffer(Line);
      break;
    }
    UINTN Row = mTop + 3 + Shown;
    if (Width <= mInnerWidth) {
      // Width is at most E - 2 here, so the offset is at least 1 and the text starts to the right
      // of the left border.
      PutString(mLeft + (E - Width) / 2, Row, Line);
    } else {
      // The character at which the running width reaches the inner width.
      UINTN Cut = 0;
      while (Line[Cut] != 0 && StringDisplayColumnsN(Line, Cut + 1) < mInnerWidth) {
        Cut++;
      }
      // Three characters give way to the dots. With an inner width of 20 and a line of 30
      // single-column characters, Cut stops at 19 and Keep is 16, so 19 columns are printed.
      UINTN Keep = Cut > 3 ? Cut - 3 : 0;
      // Room for the kept characters, three dots and the terminator.
      CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroedPool((Keep + 4) * sizeof(CHAR16)));
      if (Text == NULL) {
        FreePoolBuffer(Line);
        return EFI_OUT_OF_RESOURCES;
      }
      CopyMem(Text, Line, Keep * sizeof(CHAR16));
      StrCopyS(Text + Keep, 4, u"...");
      PutString(mLeft + (E - mInnerWidth) / 2, Row, Text);
      FreePoolBuffer(Text);
    }
    FreePoolBuffer(Line);
    Shown++;
  }
  if (LeftOut) {
    // This is row mBottom - 2, which PlacePopup leaves free between the message and the buttons.
    PutString(mLeft + (E > 6 ? (E - 6) / 2 : 0), mTop + 3 + mLineCount, u"......");
  }
  PutChar(mLeft, mBottom, BOXDRAW_UP_RIGHT);
  HorizontalLine(mBottom);
  PutChar(mRight, mBottom, BOXDRAW_UP_LEFT);
  return EFI_SUCCESS;
}

// Appends at the tail, so the calls must come in left-to-right order: GetPopupSelection follows
// the list for the arrow keys and highlights its head first.
EFI_STATUS AddButton(EFI_HII_POPUP_SELECTION Selection, EFI_STRING_ID Text, UINTN Sequence, UINTN MaxSequence,
                     UINTN Column) {
  POPUP_BUTTON *Button = static_cast<POPUP_BUTTON *>(AllocateZeroedPool(sizeof(POPUP_BUTTON)));
  if (Button == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Button->Signature = POPUP_BUTTON_SIGNATURE;
  Button->OptionType = Selection;
  // The record only borrows the string; FreePopupButtons releases the record alone.
  Button->String = EngineString(Text);
  Button->Sequence = Sequence;
  Button->MaxSequence = MaxSequence;
  Button->MinSequence = 0;
  Button->Row = mBottom - 1;
  Button->Col = Column;
  InsertAtListTail(&mButtonList, &Button->Link);
  return EFI_SUCCESS;
}

// Spreads the buttons over the full box width, borders included. On failure, buttons already added
// stay in the list for CreatePopup to free.
EFI_STATUS CreatePopupButtons(EFI_HII_POPUP_TYPE PopupType) {
  UINTN E = mRight + 1 - mLeft;
  auto Length = [](EFI_STRING_ID Id) { return StrLen(EngineString(Id)); };
  // Free columns divided into equal parts, or 0 when the labels fill the box, which avoids an
  // unsigned wrap.
  auto Gap = [&](UINTN Used, UINTN Parts) { return E > Used ? (E - Used) / Parts : 0; };
  EFI_STATUS Status = EFI_SUCCESS;
  switch (PopupType) {
    case EfiHiiPopupTypeOk:
      return AddButton(EfiHiiPopupSelectionOk, STR_OK_BUTTON, 0, 0, mLeft + Gap(Length(STR_OK_BUTTON), 2));
    case EfiHiiPopupTypeOkCancel:
    case EfiHiiPopupTypeYesNo: {
      BOOLEAN OkCancel = PopupType == EfiHiiPopupTypeOkCancel;
      EFI_STRING_ID First = OkCancel ? STR_OK_BUTTON : STR_YES_BUTTON;
      EFI_STRING_ID Second = OkCancel ? STR_CANCEL_BUTTON : STR_NO_BUTTON;
      UINTN g = Gap(Length(First) + Length(Second), 3);
      Status = AddButton(OkCancel ? EfiHiiPopupSelectionOk : EfiHiiPopupSelectionYes, First, 0, 1, mLeft + g);
      if (!EFI_ERROR(Status)) {
        // Placed from the right edge, so the rounding remainder falls between the buttons. With a
        // box from 29 to 50 and labels of 2 and 6, g = (22 - 8) / 3 = 4, the first starts at 33
        // and the second at 51 - 6 - 4 = 41.
        UINTN Column = mRight + 1 > Length(Second) + g ? mRight + 1 - Length(Second) - g : mLeft;
        Status = AddButton(OkCancel ? EfiHiiPopupSelectionCancel : EfiHiiPopupSelectionNo, Second, 1, 1, Column);
      }
      return Status;
    }
    default: {
      UINTN g = Gap(Length(STR_YES_BUTTON) + Length(STR_NO_BUTTON) + Length(STR_CANCEL_BUTTON), 4);
      Status = AddButton(EfiHiiPopupSelectionYes, STR_YES_BUTTON, 0, 2, mLeft + g);
      if (!EFI_ERROR(Status)) {
        // The middle button is centred on the box by its own length, independent of g.
        Status = AddButton(EfiHiiPopupSelectionNo, STR_NO_BUTTON, 1, 2, mLeft + Gap(Length(STR_NO_BUTTON), 2));
      }
      if (!EFI_ERROR(Status)) {
        UINTN Column = mRight + 1 > Length(STR_CANCEL_BUTTON) + g ? mRight + 1 - Length(STR_CANCEL_BUTTON) - g : mLeft;
        Status = AddButton(EfiHiiPopupSelectionCancel, STR_CANCEL_BUTTON, 2, 2, Column);
      }
      return Status;
    }
  }
}

VOID DrawPopupButton(POPUP_BUTTON *Button, BOOLEAN Highlighted) {
  SetAttribute(Highlighted ? kButtonHighlight : kPopupColor);
  PutString(Button->Col, Button->Row, Button->String);
  SetAttribute(kPopupColor);
}

// Redraws every button on each pass, so a moved highlight shows before the next key is awaited.
// The list must hold at least one button, because Highlighted is turned into a record without a
// check.
VOID GetPopupSelection(EFI_HII_POPUP_TYPE PopupType, EFI_HII_POPUP_SELECTION *UserSelection) {
  LIST_ENTRY *Highlighted = mButtonList.ForwardLink;
  // Only the first character of each key string counts. Setting bit 0x20 folds ASCII capitals to
  // small letters ('Y' 0x59 becomes 'y' 0x79), and the typed character is folded the same way
  // below.
  CHAR16 Yes = EngineString(STR_YES_KEY)[0] | 0x20;
  CHAR16 No = EngineString(STR_NO_KEY)[0] | 0x20;
  CHAR16 Ok = EngineString(STR_OK_KEY)[0] | 0x20;
  CHAR16 Cancel = EngineString(STR_CANCEL_KEY)[0] | 0x20;
  BOOLEAN YesNo = PopupType == EfiHiiPopupTypeYesNo || PopupType == EfiHiiPopupTypeYesNoCancel;
  BOOLEAN OkTypes = PopupType == EfiHiiPopupTypeOk || PopupType == EfiHiiPopupTypeOkCancel;
  BOOLEAN CancelTypes = PopupType == EfiHiiPopupTypeOkCancel || PopupType == EfiHiiPopupTypeYesNoCancel;
  for (;;) {
    for (LIST_ENTRY *Link = mButtonList.ForwardLink; Link != &mButtonList; Link = Link->ForwardLink) {
      DrawPopupButton(BASE_CR(Link, POPUP_BUTTON, Link), Link == Highlighted);
    }
    // Without a place for the answer, the buttons are drawn once and no key is awaited.
    if (UserSelection == NULL) {
      return;
    }
    EFI_INPUT_KEY Key;
    // If no key can be read, the highlighted button counts as the choice, so the loop cannot spin
    // on a failing input.
    if (EFI_ERROR(WaitForKeyStroke(&Key))) {
      *UserSelection = (EFI_HII_POPUP_SELECTION) BASE_CR(Highlighted, POPUP_BUTTON, Link)->OptionType;
      return;
    }
    if (Key.UnicodeChar == CHAR_NULL) {
      if (Key.ScanCode == SCAN_RIGHT) {
        // The list head is not a button, so stepping onto it wraps to the other end. With a single
        // button the highlight stays put.
        Highlighted = Highlighted->ForwardLink == &mButtonList ? mButtonList.ForwardLink : Highlighted->ForwardLink;
      } else if (Key.ScanCode == SCAN_LEFT) {
        Highlighted = Highlighted->BackLink == &mButtonList ? mButtonList.BackLink : Highlighted->BackLink;
      }
      continue;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      *UserSelection = (EFI_HII_POPUP_SELECTION) BASE_CR(Highlighted, POPUP_BUTTON, Link)->OptionType;
      return;
    }
    CHAR16 Char = Key.UnicodeChar | 0x20;
    // A shortcut key works only if the popup type has that button; other characters just lead to
    // another pass.
    if (Char == Yes && YesNo) {
      *UserSelection = EfiHiiPopupSelectionYes;
      return;
    }
    if (Char == No && YesNo) {
      *UserSelection = EfiHiiPopupSelectionNo;
      return;
    }
    if (Char == Ok && OkTypes) {
      *UserSelection = EfiHiiPopupSelectionOk;
      return;
    }
    if (Char == Cancel && CancelTypes) {
      *UserSelection = EfiHiiPopupSelectionCancel;
      return;
    }
  }
}

VOID FreePopupButtons() {
  while (!IsListEmpty(&mButtonList)) {
    LIST_ENTRY *Link = mButtonList.ForwardLink;
    // Unlink first, because Link lies inside the record being freed.
    RemoveListEntry(Link);
    FreePoolBuffer(BASE_CR(Link, POPUP_BUTTON, Link));
  }
}

}  // namespace

// Copies the line at *Index into a new buffer that the caller must free, and moves *Index past its
// line break. Start with *Index at 0. For "A\r\n\nB" successive calls give "A", an empty line and
// "B", with *Index going 3, 4, 5. A break at the very end adds no further line.
UINTN GetNextMessageLine(CONST CHAR16 *Message, UINTN *Index, UINTN *Width, CHAR16 **Line) {
  *Line = NULL;
  *Width = 0;
  CONST CHAR16 *Start = Message + *Index;
  if (*Start == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Start[Length] != 0 && Start[Length] != CHAR_LINEFEED && Start[Length] != CHAR_CARRIAGE_RETURN) {
    Length++;
  }
  *Line = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  // Returns 0 as at the end of the message, with *Line NULL and *Index unmoved, so the callers'
  // loops stop here too.
  if (*Line == NULL) {
    return 0;
  }
  CopyMem(*Line, Start, Length * sizeof(CHAR16));
  *Width = StringDisplayColumns(*Line);
  UINTN Advance = Length;
  CHAR16 Break = Start[Length];
  if (Break != 0) {
    CHAR16 Next = Start[Length + 1];
    // CR LF and LF CR count as one break, while two equal characters are two breaks with an empty
    // line between them. Reading Next is within the string because Break is not the terminator.
    BOOLEAN Pair = (Break == CHAR_LINEFEED && Next == CHAR_CARRIAGE_RETURN) ||
                   (Break == CHAR_CARRIAGE_RETURN && Next == CHAR_LINEFEED);
    Advance += Pair ? 2 : 1;
  }
  *Index += Advance;
  // The added 1 lets an empty line be told apart from the end of the message, which returns 0.
  return Length + 1;
}

EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle, EFI_HII_POPUP_TYPE PopupType,
                              EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection) {
  // The cast also rejects negative values. Past this check, the default cases of the type switches
  // stand for Yes/No/Cancel only.
  if ((UINTN) PopupType >= 4 || HiiHandle == NULL || Message == 0) {
    return EFI_INVALID_PARAMETER;
  }
  mMessageString = HiiGetString(HiiHandle, Message, NULL);
  if (mMessageString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Needed before drawing, since FreePopupButtons walks the list even when DrawPopupBox fails and
  // no button was added.
  InitListHead(&mButtonList);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Con = gST->ConOut;
  // Fallback size, used if QueryMode leaves the values untouched.
  mColumns = 80;
  mRows = 25;
  Con->QueryMode(Con, (UINTN) Con->Mode->Mode, &mColumns, &mRows);
  // Mode reflects the console's current state, so these are copied before the cursor is hidden and
  // the colour changed.
  INT32 SavedAttribute = Con->Mode->Attribute;
  INT32 SavedColumn = Con->Mode->CursorColumn, SavedRow = Con->Mode->CursorRow;
  BOOLEAN SavedVisible = Con->Mode->CursorVisible;
  Con->EnableCursor(Con, FALSE);
  SetAttribute(kPopupColor);

  PlacePopup(PopupType);
  EFI_STATUS Status = DrawPopupBox(PopupStyle);
  if (!EFI_ERROR(Status)) {
    Status = CreatePopupButtons(PopupType);
  }
  if (!EFI_ERROR(Status)) {
    GetPopupSelection(PopupType, UserSelection);
  }

  // Reached on success and failure alike, so that the console state, the buttons and the message
  // string are released or restored on both paths.
  Con->EnableCursor(Con, SavedVisible);
  Con->SetCursorPosition(Con, (UINTN) SavedColumn, (UINTN) SavedRow);
  Con->SetAttribute(Con, (UINTN) SavedAttribute);
  FreePopupButtons();
  FreePoolBuffer(mMessageString);
  mMessageString = NULL;
  return Status;
}

#endif

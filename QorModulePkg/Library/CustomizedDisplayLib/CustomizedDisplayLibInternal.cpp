// The display-customisation library's page: the screen area of a form, its class (regular or
// front page) with the banner, the frame, the key help per statement kind and the hot-key list.
#include "CustomizedDisplayLibInternal.h"

#include <Guid/QorModuleHii.h>

namespace {

EFI_GUID mFrontPageFormSetGuid = FRONT_PAGE_FORMSET_GUID;

// Colours are console attribute bytes with the background in the high nibble and the foreground in
// the low one.
constexpr UINT8 kFrameColor = 0x1F;
constexpr UINT8 kKeyHelpColor = 0x07;

// Offsets inside the opcodes the class walk reads.
constexpr UINTN kFormSetGuidOffset = 2;
// The form-set opcode starts with a 2-byte header, a 16-byte GUID and two 2-byte string ids, so
// the flags sit at 2 + 16 + 2 + 2 = 22 and the class GUIDs follow at 23.
constexpr UINTN kFormSetFlagsOffset = 22;
constexpr UINTN kFormSetClassGuidOffset = 23;
constexpr UINTN kGuidOpGuidOffset = 2;
// The extension opcode number comes right after the header and the GUID: 2 + 16 = 0x12. Its own
// fields start at 0x13.
constexpr UINTN kGuidOpExtendOffset = 0x12;
constexpr UINTN kBannerTitleOffset = 0x13;
constexpr UINTN kBannerLineOffset = 0x15;
constexpr UINTN kBannerAlignOffset = 0x17;
constexpr UINTN kNumericFlagsOffset = 0x0D;

// Link must be the DisplayLink of a statement. A list head passed here would give a pointer to
// something that is no statement, so loops compare with the head first.
FORM_PAINTER_STATEMENT *StatementOfLink(LIST_ENTRY *Link) {
  return BASE_CR(Link, FORM_PAINTER_STATEMENT, DisplayLink);
}

// A GUID that would run past the opcode's length counts as no match. The comparison is bytewise
// because opcode fields have no alignment.
BOOLEAN GuidAt(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset, CONST EFI_GUID *Guid) {
  if (Offset + sizeof(EFI_GUID) > OpCode->Length) {
    return FALSE;
  }
  return CompareMem(reinterpret_cast<CONST UINT8 *>(OpCode) + Offset, Guid, sizeof(EFI_GUID)) == 0;
}

// Reads the class and banner from one opcode (form-set opcode and GUID extensions); everything
// is read only inside the opcode's length.
VOID ExamineClassOpCode(CONST EFI_IFR_OP_HEADER *OpCode) {
  // A statement without an opcode has nothing to tell about the class.
  if (OpCode == NULL) {
    return;
  }
  if (OpCode->OpCode == EFI_IFR_FORM_SET_OP) {
    if (GuidAt(OpCode, kFormSetGuidOffset, &mFrontPageFormSetGuid)) {
      gClassOfVfr = FORMSET_CLASS_FRONT_PAGE;
      return;
    }
    UINT8 Flags = 0;
    if (!OpCodeReadUint8(OpCode, kFormSetFlagsOffset, &Flags)) {
      return;
    }
    // The low two bits give the number of class GUIDs, 0 to 3. It is cut to what the opcode can
    // hold: with a length of 39 there is room for (39 - 23) / 16 = 1, even if the flags say 3.
    UINTN Count = Flags & 0x3;
    UINTN Room = OpCode->Length > kFormSetClassGuidOffset ? (OpCode->Length - kFormSetClassGuidOffset) / 16 : 0;
    if (Count > Room) {
      Count = Room;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      if (GuidAt(OpCode, kFormSetClassGuidOffset + 16 * Index, &mFrontPageFormSetGuid)) {
        gClassOfVfr = FORMSET_CLASS_FRONT_PAGE;
      }
    }
    return;
  }
  if (OpCode->OpCode != EFI_IFR_GUID_OP || !GuidAt(OpCode, kGuidOpGuidOffset, &gIfrExtensionGuid)) {
    return;
  }
  UINT8 Extend = 0;
  if (!OpCodeReadUint8(OpCode, kGuidOpExtendOffset, &Extend)) {
    return;
  }
  // A banner counts only once the class is already front page, so the opcode that sets the class
  // has to be walked before the banner opcodes.
  if (Extend == EFI_IFR_EXTEND_OP_BANNER && gClassOfVfr == FORMSET_CLASS_FRONT_PAGE) {
    UINT16 Title = 0, Line = 0;
    UINT8 Align = 0;
    if (!OpCodeReadUint16(OpCode, kBannerTitleOffset, &Title) || !OpCodeReadUint16(OpCode, kBannerLineOffset, &Line) ||
        !OpCodeReadUint8(OpCode, kBannerAlignOffset, &Align)) {
      return;
    }
    // Entries outside the table are ignored.
    if (Line >= BANNER_HEIGHT || Align >= BANNER_COLUMNS) {
      return;
    }
    // The table is made at the first banner entry. It must start zeroed, because DrawBanner takes
    // string id 0 as an empty cell. If the allocation fails the page simply has no banner text.
    if (gBannerData == NULL) {
      gBannerData = static_cast<UINT16 *>(AllocateZeroedPool(BANNER_HEIGHT * BANNER_COLUMNS * sizeof(UINT16)));
      if (gBannerData == NULL) {
        return;
      }
    }
    gBannerData[Line * BANNER_COLUMNS + Align] = Title;
  } else if (Extend == EFI_IFR_EXTEND_OP_SUBCLASS) {
    UINT16 SubClass = 0;
    // The subclass value is the first field after the extension number, the same place where a
    // banner keeps its title, hence the shared offset.
    if (OpCodeReadUint16(OpCode, kBannerTitleOffset, &SubClass) && SubClass == EFI_FRONT_PAGE_SUBCLASS) {
      gClassOfVfr = FORMSET_CLASS_FRONT_PAGE;
    }
  }
}

// Walks the list in order and, when Nested is set, each statement's nested list as well. The
// recursive call passes FALSE, so the walk goes one level deep and no further.
VOID ExamineStatementList(LIST_ENTRY *Head, BOOLEAN Nested) {
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    FORM_PAINTER_STATEMENT *Statement = StatementOfLink(Link);
    ExamineClassOpCode(Statement->OpCode);
    if (Nested) {
      ExamineStatementList(&Statement->NestStatementList, FALSE);
    }
  }
}

// The list is circular: an empty one has its head pointing to itself and gives 0.
UINTN CountHotKeys(FORM_PAINTER_FORM *FormData) {
  UINTN Count = 0;
  for (LIST_ENTRY *Link = FormData->HotKeyListHead.ForwardLink; Link != &FormData->HotKeyListHead;
       Link = Link->ForwardLink) {
    Count++;
  }
  return Count;
}

// The screen of a frame: the console's, or the form's own area when it fits.
EFI_STATUS SetUpScreen(FORM_PAINTER_FORM *FormData) {
  // One row holds three hot keys. With 7 keys the footer is 7 / 3 + 4 = 6 rows. This has to be
  // known before the form's own area is checked below.
  gFooterHeight = CountHotKeys(FormData) / 3 + 4;
  UINTN Columns = 80, Rows = 25;
  gST->ConOut->QueryMode(gST->ConOut, (UINTN) gST->ConOut->Mode->Mode, &Columns, &Rows);
  EFI_SCREEN_DESCRIPTOR Console = {0, Columns, 0, Rows};
  if (FormData->ScreenDimensions != NULL) {
    EFI_SCREEN_DESCRIPTOR *Area = FormData->ScreenDimensions;
    // The order of the tests matters: the differences are unsigned, so they are taken only after
    // right > left and bottom > top are known. The height must exceed the footer by more than 10
    // rows; with a footer of 4, 14 rows are refused and 15 accepted. On refusal gScreenDimensions
    // keeps its former value.
    if (Area->RightColumn > Columns || Area->BottomRow > Rows || Area->RightColumn <= Area->LeftColumn ||
        Area->BottomRow <= Area->TopRow || Area->RightColumn - Area->LeftColumn < 3 ||
        Area->BottomRow - Area->TopRow <= gFooterHeight + 10) {
      return EFI_INVALID_PARAMETER;
    }
    Console = *Area;
  }
  gScreenDimensions = Console;
  return EFI_SUCCESS;
}

// R is exclusive. For L = 0 and R = 80 the corners go to columns 0 and 79 and the line to 1
// through 78. The colour is whatever attribute the caller has set.
VOID DrawBoxLine(UINTN L, UINTN R, UINTN Row, CHAR16 LeftCorner, CHAR16 RightCorner) {
  PrintCharAt(L, Row, LeftCorner);
  for (UINTN Column = L + 1; Column + 1 < R; Column++) {
    PrintCharAt(Column, Row, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(R - 1, Row, RightCorner);
}

VOID DrawBanner(FORM_PAINTER_FORM *FormData) {
  UINTN L = gScreenDimensions.LeftColumn, R = gScreenDimensions.RightColumn, T = gScreenDimensions.TopRow;
  // The banner rows are cleared even when there is no table, so nothing of an earlier page shows
  // through.
  ClearLines(L, R, T, T + BANNER_HEIGHT - 1, GetHelpTextColor());
  if (gBannerData == NULL) {
    return;
  }
  for (UINTN Line = 0; Line < BANNER_HEIGHT; Line++) {
    for (UINTN Align = 0; Align < BANNER_COLUMNS; Align++) {
      EFI_STRING_ID Id = gBannerData[Line * BANNER_COLUMNS + Align];
      if (Id == 0) {
        continue;
      }
      CHAR16 *Text = HiiGetString(FormData->HiiHandle, Id, NULL);
      if (Text == NULL) {
        continue;
      }
      // The three alignments start at the left edge plus one, at one third and at two thirds. On
      // 80 columns a third is 26, which gives columns 1, 26 and 52.
      UINTN Column = Align == 0 ? L + 1 : (Align == 1 ? L + (R - L) / 3 : L + 2 * ((R - L) / 3));
      gST->ConOut->SetAttribute(gST->ConOut, GetHelpTextColor());
      PrintStringAt(Column, T + Line, Text);
      FreePoolBuffer(Text);
    }
  }
}

VOID DrawRegularFrame(FORM_PAINTER_FORM *FormData) {
  UINTN L = gScreenDimensions.LeftColumn, R = gScreenDimensions.RightColumn;
  UINTN T = gScreenDimensions.TopRow, B = gScreenDimensions.BottomRow;
  gST->ConOut->SetAttribute(gST->ConOut, kFrameColor);
  DrawBoxLine(L, R, T, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  ClearLines(L + 1, R - 1, T + 1, T + 1, kFrameColor);
  PrintCharAt(L, T + 1, BOXDRAW_VERTICAL);
  PrintCharAt(R - 1, T + 1, BOXDRAW_VERTICAL);
  CHAR16 *Title = FormData->FormTitle != 0 ? HiiGetString(FormData->HiiHandle, FormData->FormTitle, NULL) : NULL;
  if (Title != NULL) {
    UINTN Length = StringDisplayColumns(Title);
    // Centres the title between the borders: for L = 0, R = 80 and a title of 20 columns, (80 - 20
    // - 1) / 2 = 29. The comparison keeps the unsigned subtraction from wrapping; a title too wide
    // for it starts just inside the left border.
    UINTN Column = (L + R > Length + 1) ? (L + R - Length - 1) / 2 : L + 1;
    PrintStringAt(Column, T + 1, Title);
    FreePoolBuffer(Title);
  }
  DrawBoxLine(L, R, T + 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);

  // The key-help box.
  UINTN F = gFooterHeight;
  // With B = 25 and a footer of 4, the top border is row 20, the help rows are 21 and 22 and the
  // bottom border is row 23. Row 24 stays outside the box. RefreshKeyHelp and PrintHotKeyList
  // compute the same rows, so these formulas must change together.
  ClearLines(L + 1, R - 1, B - F, B - 3, kKeyHelpColor);
  // The frame colour is set again because the clearing before it was asked for another colour, and
  // the box lines take the current attribute.
  gST->ConOut->SetAttribute(gST->ConOut, kFrameColor);
  DrawBoxLine(L, R, B - 1 - F, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  for (UINTN Row = B - F; Row <= B - 3; Row++) {
    PrintCharAt(L, Row, BOXDRAW_VERTICAL);
    PrintCharAt(R - 1, Row, BOXDRAW_VERTICAL);
  }
  DrawBoxLine(L, R, B - 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

}  // namespace

// The answer comes from the class found by the last walk in DisplayPageFrame, so it is meaningful
// for a form only after its frame was drawn.
BOOLEAN EFIAPI IsRegularFormClass(VOID) { return gClassOfVfr != FORMSET_CLASS_FRONT_PAGE; }

UINT64 EFIAPI FormTimeoutDefault(FORM_PAINTER_FORM *FormData) { return 0; }

// Returns the step widened to 64 bits. 0 means a step of zero or an opcode too short to hold one;
// RefreshKeyHelp then shows no adjust help.
UINT64 EFIAPI GetNumericStep(CONST EFI_IFR_OP_HEADER *OpCode) {
  UINT8 Flags = 0;
  if (!OpCodeReadUint8(OpCode, kNumericFlagsOffset, &Flags)) {
    return 0;
  }
  // Minimum, maximum and step follow the flags byte, each of the size the flags select, so the
  // step is at 0x0E + 2 * size: 0x10 for 1 byte, 0x12 for 2, 0x16 for 4 and 0x1E for 8. The size
  // bits have the values 0 to 3, which keeps the index inside both tables.
  static constexpr UINT8 kStepOffset[4] = {0x10, 0x12, 0x16, 0x1E};
  static constexpr UINT8 kStepSize[4] = {1, 2, 4, 8};
  UINTN Size = Flags & EFI_IFR_NUMERIC_SIZE;
  // The step is read only inside the opcode.
  if (kStepOffset[Size] + kStepSize[Size] > OpCode->Length) {
    return 0;
  }
  // Starting from zero matters: only the low bytes are copied, and on a little-endian machine the
  // untouched high bytes complete the value.
  UINT64 Step = 0;
  CopyMem(&Step, reinterpret_cast<CONST UINT8 *>(OpCode) + kStepOffset[Size], kStepSize[Size]);
  return Step;
}

// Sets the screen and the footer height first, then finds the class, then reports the area left
// for statements and draws. The key-help functions work from the globals set here, so they belong
// after this call.
EFI_STATUS EFIAPI DisplayPageFrame(FORM_PAINTER_FORM *FormData, EFI_SCREEN_DESCRIPTOR *ScreenForStatement) {
  if (FormData == NULL || ScreenForStatement == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SetUpScreen(FormData);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The class is reset for each frame because the walk only ever turns it into front page and
  // never back.
  gClassOfVfr = FORMSET_CLASS_PLATFORM_SETUP;
  // The form-set statements go first: they can make the class front page, which the banner entries
  // walked afterwards depend on.
  ExamineStatementList(&FormData->FormSetStatementListHead, FALSE);
  ExamineStatementList(&FormData->StatementListHead, TRUE);

  UINTN L = gScreenDimensions.LeftColumn, R = gScreenDimensions.RightColumn;
  UINTN T = gScreenDimensions.TopRow, B = gScreenDimensions.BottomRow;
  UINTN F = gFooterHeight;
  BOOLEAN FrontPage = gClassOfVfr == FORMSET_CLASS_FRONT_PAGE;
  ScreenForStatement->LeftColumn = L;
  ScreenForStatement->RightColumn = R;
  // A regular page loses three rows to the title box, T to T + 2; a front page loses the banner
  // rows.
  ScreenForStatement->TopRow = T + (FrontPage ? BANNER_HEIGHT : 3);
  // This is the first row of the footer: 20 for B = 25 and a footer of 4.
  ScreenForStatement->BottomRow = B - 1 - F;

  BOOLEAN Modal = (FormData->Attribute & HII_DISPLAY_MODAL) != 0;
  if (IsPageCleared() || Modal) {
    gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
    ClearLines(L, R, T, B - 1, EFI_TEXT_ATTR(EFI_BLACK, EFI_BLACK));
  }
  // A modal form gets the cleared area and nothing else: no frame, no footer and no status bar.
  // Its statement area was still filled in above.
  if (Modal) {
    return EFI_SUCCESS;
  }
  if (FrontPage) {
    DrawBanner(FormData);
    // The front page has no box, so the rows that would hold the box borders are cleared together
    // with the help rows.
    ClearLines(L, R, B - 1 - F, B - 2, kKeyHelpColor);
  } else {
    DrawRegularFrame(FormData);
  }
  RefreshStatusBar(NV_UPDATE_REQUIRED, FormData->SettingChangedFlag);
  return EFI_SUCCESS;
}

// Keys fill each row from right to left and the rows from the bottom up. The topmost row holds the
// count modulo 3, at most two keys, so its left place stays free for the help text RefreshKeyHelp
// puts there. With Show FALSE the same places are blanked instead.
EFI_STATUS EFIAPI PrintHotKeyList(FORM_PAINTER_FORM *FormData, BOOLEAN Show) {
  UINTN L = gScreenDimensions.LeftColumn, R = gScreenDimensions.RightColumn, B = gScreenDimensions.BottomRow;
  UINTN w = (R - L) / 3;
  // Indexed by place: 0 is right, 1 middle, 2 left. On 80 columns w is 26, giving columns 52, 26
  // and 2 with widths 25, 26 and 24.
  UINTN Column[3] = {L + 2 * w, L + w, L + 2};
  UINTN Width[3] = {WidthMinus(w, 1), w == 0 ? 1 : w, WidthMinus(w, 2)};
  UINTN Index = 0;
  gST->ConOut->SetAttribute(gST->ConOut, kKeyHelpColor);
  for (LIST_ENTRY *Link = FormData->HotKeyListHead.ForwardLink; Link != &FormData->HotKeyListHead;
       Link = Link->ForwardLink, Index++) {
    BROWSER_HOT_KEY *HotKey = BASE_CR(Link, BROWSER_HOT_KEY, Link);
    // With B = 25, keys 0 to 2 go to row 21 and key 3 starts row 20. Row 22 below them belongs to
    // the movement and Enter help.
    UINTN Row = B - 4 - Index / 3;
    UINTN Place = Index % 3;
    if (!Show || HotKey->HelpString == NULL) {
      PrintStringAtWidth(Column[Place], Row, u"", Width[Place]);
      continue;
    }
    // A help text wider than its place is cut for printing; the stored text is left intact.
    UINTN Length = StrLen(HotKey->HelpString);
    // The text is copied because cutting writes a terminator into it.
    CHAR16 *Text = static_cast<CHAR16 *>(AllocateCopyPool((Length + 1) * sizeof(CHAR16), HotKey->HelpString));
    if (Text == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN Cut = 0; Cut < Length; Cut++) {
      // The width is measured in display columns of the text so far, not in characters, as a wide
      // character takes two columns. The first one that would cross the limit becomes the
      // terminator.
      if (StringDisplayColumnsN(Text, Cut + 1) > Width[Place]) {
        Text[Cut] = 0;
        break;
      }
    }
    PrintStringAtWidth(Column[Place], Row, Text, Width[Place]);
    FreePoolBuffer(Text);
  }
  if (Show) {
    // Index is now the number of keys, so this is the topmost help row. With 4 keys and B = 25,
    // row 20 holds one key on the right and the middle place is blanked.
    UINTN Row = B - 4 - Index / 3;
    if (Index % 3 == 0) {
      PrintStringAtWidth(Column[1], Row, u"", Width[1]);
      PrintStringAtWidth(Column[2], Row, u"", Width[2]);
    } else if (Index % 3 == 1) {
      PrintStringAtWidth(Column[1], Row, u"", Width[1]);
    }
  }
  return EFI_SUCCESS;
}

VOID EFIAPI RefreshKeyHelp(FORM_PAINTER_FORM *FormData, FORM_PAINTER_STATEMENT *Statement, BOOLEAN Selected) {
  // A modal form has no footer, because DisplayPageFrame returns before drawing one.
  if ((FormData->Attribute & HII_DISPLAY_MODAL) != 0) {
    return;
  }
  UINTN L = gScreenDimensions.LeftColumn, R = gScreenDimensions.RightColumn, B = gScreenDimensions.BottomRow;
  UINTN F = gFooterHeight;
  UINTN w = (R - L) / 3;
  UINTN FirstColumn = L + 2, SecondColumn = L + w, ThirdColumn = L + 2 * w;
  // The third column runs up to the right border and so takes the remainder of the division: on 80
  // columns it is 79 - 52 = 27 wide, while w is 26.
  UINTN FirstWidth = WidthMinus(w, 2), SecondWidth = w == 0 ? 1 : w, ThirdWidth = WidthMinus(R - 1, ThirdColumn);
  UINTN TopRow = B - F, BottomRow = B - 3;
  CONST CHAR16 *Esc = IsRegularFormClass() ? LibraryString(STR_ESC_EXIT_STRING) : u"";
  CONST CHAR16 *MoveText = LibraryString(STR_MOVE_HIGHLIGHT_STRING);

  gST->ConOut->SetAttribute(gST->ConOut, kKeyHelpColor);
  // The help texts start at L + 2, so the cell next to the border is blanked separately.
  PrintStringAtWidth(L + 1, TopRow, u"", 1);
  PrintStringAtWidth(L + 1, BottomRow, u"", 1);

  auto TwoArrows = [&]() { PrintFormattedAt(FirstWidth, FirstColumn, BottomRow, u"%c%c%s", ARROW_UP, ARROW_DOWN, MoveText); };
  auto FourArrows = [&]() {
    PrintFormattedAt(FirstWidth, FirstColumn, BottomRow, u"%c%c%c%c%s", ARROW_UP, ARROW_DOWN, ARROW_RIGHT, ARROW_LEFT,
                     MoveText);
  };
  auto At = [&](UINTN Column, UINTN Row, UINTN Width, CONST CHAR16 *Text) {
    PrintStringAtWidth(Column, Row, Text, Width);
  };
  auto HotKeys = [&](BOOLEAN Show) { PrintHotKeyList(FormData, Show); };
  CONST CHAR16 *Blank = u"";

  if (Statement == NULL) {
    // Hot keys come first in each case, since the topmost hot-key row and TopRow are the same row.
    // While they are shown, only the first column of TopRow is written afterwards, as the other
    // two may hold keys.
    HotKeys(TRUE);
    At(FirstColumn, BottomRow, FirstWidth, Blank);
    At(SecondColumn, BottomRow, SecondWidth, Blank);
    At(ThirdColumn, BottomRow, ThirdWidth, Esc);
    At(FirstColumn, TopRow, FirstWidth, Blank);
    return;
  }
  UINT8 OpCode = Statement->OpCode->OpCode;
  switch (OpCode) {
    case EFI_IFR_CHECKBOX_OP:
      HotKeys(TRUE);
      TwoArrows();
      At(SecondColumn, BottomRow, SecondWidth, LibraryString(STR_SPACE_STRING));
      At(ThirdColumn, BottomRow, ThirdWidth, Esc);
      At(FirstColumn, TopRow, FirstWidth, Blank);
      return;
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_NUMERIC_OP: {
      if (!Selected) {
        HotKeys(TRUE);
        // Date and time consist of several fields, so their help adds the left and right arrows; a
        // number has just one.
        if (OpCode == EFI_IFR_NUMERIC_OP) {
          TwoArrows();
        } else {
          FourArrows();
        }
        At(SecondColumn, BottomRow, SecondWidth, LibraryString(STR_ENTER_STRING));
        At(ThirdColumn, BottomRow, ThirdWidth, Esc);
        // A number with step 0 cannot be adjusted by the keys, so the adjust help is left blank.
        // Date and time show it regardless.
        BOOLEAN Adjust = OpCode != EFI_IFR_NUMERIC_OP || GetNumericStep(Statement->OpCode) != 0;
        At(FirstColumn, TopRow, FirstWidth, Adjust ? LibraryString(STR_ADJUST_STRING) : Blank);
        return;
      }
      // The initial 0 stands when the opcode is too short for a flags byte, and the decimal text
      // is then chosen.
      UINT8 Flags = 0;
      OpCodeReadUint8(Statement->OpCode, kNumericFlagsOffset, &Flags);
      BOOLEAN Hex = (Flags & EFI_IFR_DISPLAY_UINT_HEX) != 0;
      // Blanking the hot keys must come before the texts below. With two keys they occupy the
      // middle and right places of TopRow, and blanking them later would wipe the input help.
      HotKeys(FALSE);
      At(FirstColumn, BottomRow, FirstWidth, Blank);
      At(SecondColumn, BottomRow, SecondWidth, LibraryString(STR_ENTER_COMPLETE_STRING));
      At(ThirdColumn, BottomRow, ThirdWidth, LibraryString(STR_ESCAPE_STRING));
      At(FirstColumn, TopRow, FirstWidth, Blank);
      At(SecondColumn, TopRow, SecondWidth, LibraryString(Hex ? STR_HEX_NUMERIC_INPUT : STR_DEC_NUMERIC_INPUT));
      At(ThirdColumn, TopRow, ThirdWidth, Blank);
      return;
    }
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      if (!Selected) {
        HotKeys(TRUE);
        TwoArrows();
        At(SecondColumn, BottomRow, SecondWidth, LibraryString(STR_ENTER_STRING));
        At(ThirdColumn, BottomRow, ThirdWidth, Esc);
        At(FirstColumn, TopRow, FirstWidth, Blank);
        return;
      }
      HotKeys(FALSE);
      TwoArrows();
      At(SecondColumn, BottomRow, SecondWidth, LibraryString(STR_ENTER_COMPLETE_STRING));
      At(ThirdColumn, BottomRow, ThirdWidth, LibraryString(STR_ESCAPE_STRING));
      // Only an ordered list lets the selected option be moved, so only it gets the plus and minus
      // help.
      if (OpCode == EFI_IFR_ORDERED_LIST_OP) {
        At(FirstColumn, TopRow, FirstWidth, LibraryString(STR_PLUS_STRING));
        At(ThirdColumn, TopRow, ThirdWidth, LibraryString(STR_MINUS_STRING));
      } else {
        At(FirstColumn, TopRow, FirstWidth, Blank);
        At(ThirdColumn, TopRow, ThirdWidth, Blank);
      }
      At(SecondColumn, TopRow, SecondWidth, Blank);
      return;
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_REF_OP:
      if (!Selected) {
        HotKeys(TRUE);
        TwoArrows();
        // Subtitles and plain text can be highlighted but not entered, so their Enter help is
        // blank.
        BOOLEAN Enter = OpCode != EFI_IFR_SUBTITLE_OP && OpCode != EFI_IFR_TEXT_OP;
        At(SecondColumn, BottomRow, SecondWidth, Enter ? LibraryString(STR_ENTER_STRING) : Blank);
        At(ThirdColumn, BottomRow, ThirdWidth, Esc);
        At(FirstColumn, TopRow, FirstWidth, Blank);
        return;
      }
      HotKeys(FALSE);
      At(FirstColumn, TopRow, FirstWidth, Blank);
      At(FirstColumn, BottomRow, FirstWidth, Blank);
      // A selected reference leads to another form and has no edit to complete or abandon, so its
      // help is blank.
      if (OpCode == EFI_IFR_REF_OP) {
        At(SecondColumn, BottomRow, SecondWidth, Blank);
        At(ThirdColumn, BottomRow, ThirdWidth, Blank);
      } else {
        At(SecondColumn, BottomRow, SecondWidth, LibraryString(STR_ENTER_COMPLETE_STRING));
        At(ThirdColumn, BottomRow, ThirdWidth, LibraryString(STR_ESCAPE_STRING));
      }
      return;
    // Other opcodes leave the footer as it was.
    default:
      return;
  }
}

// The menu list of one FormDisplay call: one screen entry per statement (three for a date or
// time), the line breaker of every multi-line text, drawing one entry, which entries the user
// can land on, and the highlight memory that keeps the user's place across calls.
#include "FormDisplay.h"

// Head of a circular list. A link equal to &gMenuOption means the end and is not an entry, so it
// must be tested before MENU_OPTION_FROM_LINK is applied.
LIST_ENTRY gMenuOption;
// The HLT fields describe the highlighted entry, the TOS fields the top of the screen. The
// structure owns both opcode copies, which RememberOption and FreeHighlightMemory release.
DISPLAY_HIGHLIGHT_MENU_INFO gHighligthMenuInfo;

namespace {

constexpr UINTN kPromptOffset = 2;
constexpr UINTN kQuestionIdOffset = 6;
constexpr UINTN kText2Offset = 6;
constexpr UINTN kDateTimeFlagsOffset = 13;

BOOLEAN IsQuestionOpCode(UINT8 OpCode) {
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOLEAN IsDateOrTime(CONST UI_MENU_OPTION *MenuOption) {
  UINT8 OpCode = MenuOption->ThisTag->OpCode->OpCode;
  return OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP;
}

// Graying is tested first, so a grayed subtitle shows the grayed colour.
UINT8 NormalAttribute(CONST UI_MENU_OPTION *MenuOption) {
  if (MenuOption->GrayOut) {
    return GetGrayedTextColor();
  }
  if (MenuOption->ThisTag->OpCode->OpCode == EFI_IFR_SUBTITLE_OP) {
    return GetSubtitleTextColor();
  }
  return GetFieldTextColor();
}

VOID SetAttribute(UINTN Attribute) { gST->ConOut->SetAttribute(gST->ConOut, Attribute); }

// A text statement's second text (string id at offset 6), or NULL.
CHAR16 *SecondTextOf(CONST UI_MENU_OPTION *MenuOption) {
  if (MenuOption->ThisTag->OpCode->OpCode != EFI_IFR_TEXT_OP) {
    return NULL;
  }
  UINT16 Id = OpCodeUint16(MenuOption->ThisTag->OpCode, kText2Offset);
  if (Id == 0) {
    return NULL;
  }
  // The caller has to free the returned string.
  return GetToken(Id, gFormData->HiiHandle);
}

// Appends one entry, or three for a date or time. Each entry gets its own prompt string because
// FreeMenuOptions frees one per entry. Zeroed memory leaves Row at 0, which the row-counting code
// takes as a sign that the height is not yet complete.
VOID AddMenuOption(FORM_PAINTER_STATEMENT *Statement, UINT16 *Counter, BOOLEAN Nested) {
  CONST EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  // The prompt id is read only from an opcode that holds it.
  EFI_STRING_ID PromptId = OpCode->Length >= kPromptOffset + 2 ? OpCodeUint16(OpCode, kPromptOffset) : 0;
  UINTN Count = (OpCode->OpCode == EFI_IFR_DATE_OP || OpCode->OpCode == EFI_IFR_TIME_OP) ? 3 : 1;
  for (UINTN Index = 0; Index < Count; Index++) {
    UI_MENU_OPTION *MenuOption = static_cast<UI_MENU_OPTION *>(AllocateZeroedPool(sizeof(UI_MENU_OPTION)));
    if (MenuOption == NULL) {
      return;
    }
    MenuOption->Signature = UI_MENU_OPTION_SIGNATURE;
    MenuOption->Handle = gFormData->HiiHandle;
    MenuOption->ThisTag = Statement;
    // The counter goes up once per statement, after the loop, so the three fields of a date or
    // time share one number.
    MenuOption->EntryNumber = *Counter;
    // A statement without a prompt shows an empty one.
    MenuOption->Description = PromptId != 0 ? GetToken(PromptId, gFormData->HiiHandle)
                                            : static_cast<CHAR16 *>(AllocateZeroedPool(sizeof(CHAR16)));
    if (MenuOption->Description == NULL) {
      FreePoolBuffer(MenuOption);
      return;
    }
    MenuOption->Sequence = Count == 3 ? Index : 0;
    // Graying comes from the statement itself or from a lock on the whole form.
    MenuOption->GrayOut = (Statement->Attribute & (HII_DISPLAY_GRAYOUT | HII_DISPLAY_LOCK)) != 0 ||
                          (gFormData->Attribute & HII_DISPLAY_LOCK) != 0;
    MenuOption->ReadOnly = (Statement->Attribute & HII_DISPLAY_READONLY) != 0;
    MenuOption->IsQuestion = IsQuestionOpCode(OpCode->OpCode);
    MenuOption->NestInStatement = Nested;
    if (Count == 3) {
      // The three fields share one screen row. Only the last one counts it, so sums of Skip come
      // out right.
      MenuOption->Skip = Index == 2 ? 1 : 0;
    } else {
      UINTN Adjust;
      // GetPromptWidth reads ThisTag and NestInStatement, so both must be set before this call.
      // Only prompt lines are counted here; RecountOptionRows adds the value later.
      MenuOption->Skip = LineCountOfText(MenuOption->Description, GetPromptWidth(MenuOption, &Adjust));
    }
    InsertAtListTail(&gMenuOption, &MenuOption->Link);
  }
  (*Counter)++;
}

// How many menu options before Link carry an opcode byte-identical to Link's.
UINTN IdenticalOpCodesBefore(LIST_ENTRY *Link) {
  CONST EFI_IFR_OP_HEADER *OpCode = MENU_OPTION_FROM_LINK(Link)->ThisTag->OpCode;
  UINTN Count = 0;
  // Stops at Link without testing for the list head, so Link must be an entry of the list.
  for (LIST_ENTRY *Other = gMenuOption.ForwardLink; Other != Link; Other = Other->ForwardLink) {
    CONST EFI_IFR_OP_HEADER *Candidate = MENU_OPTION_FROM_LINK(Other)->ThisTag->OpCode;
    // The lengths are compared first, which keeps CompareMem inside both opcodes.
    if (Candidate->Length == OpCode->Length && CompareMem(Candidate, OpCode, OpCode->Length) == 0) {
      Count++;
    }
  }
  return Count;
}

// Whether the option at Link is the remembered one (question id, or opcode copy and index).
BOOLEAN MatchesMemory(LIST_ENTRY *Link, UINT16 QuestionId, CONST UINT8 *OpCodeCopy, UINTN Index) {
  UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(Link);
  // A question id settles the matter alone; the opcode copy serves only statements without one.
  if (QuestionId != 0) {
    return QuestionIdOf(MenuOption->ThisTag) == QuestionId;
  }
  if (OpCodeCopy == NULL) {
    return FALSE;
  }
  UINTN Length = reinterpret_cast<CONST EFI_IFR_OP_HEADER *>(OpCodeCopy)->Length;
  if (MenuOption->ThisTag->OpCode->Length != Length ||
      CompareMem(MenuOption->ThisTag->OpCode, OpCodeCopy, Length) != 0) {
    return FALSE;
  }
  // Index 0 needs no counting: a search from the front meets the first of several identical
  // opcodes first.
  return Index == 0 || IdenticalOpCodesBefore(Link) == Index;
}

// The sequence is tested as well, because all three fields of a date or time carry the same
// question id.
LIST_ENTRY *FindRemembered(UINT16 QuestionId, CONST UINT8 *OpCodeCopy, UINTN Index, UINTN Sequence) {
  for (LIST_ENTRY *Link = gMenuOption.ForwardLink; Link != &gMenuOption; Link = Link->ForwardLink) {
    if (MatchesMemory(Link, QuestionId, OpCodeCopy, Index) && MENU_OPTION_FROM_LINK(Link)->Sequence == Sequence) {
      return Link;
    }
  }
  return NULL;
}

// Remembers one option (question id, or an owned copy of its opcode and its index).
VOID RememberOption(LIST_ENTRY *Link, UINT16 *QuestionId, UINT8 **OpCodeCopy, UINTN *Index) {
  // The previous copy is freed first. The pointer must therefore be NULL or a copy made by an
  // earlier call.
  if (*OpCodeCopy != NULL) {
    FreePoolBuffer(*OpCodeCopy);
    *OpCodeCopy = NULL;
  }
  *QuestionId = 0;
  *Index = 0;
  if (Link == NULL || Link == &gMenuOption) {
    return;
  }
  FORM_PAINTER_STATEMENT *Statement = MENU_OPTION_FROM_LINK(Link)->ThisTag;
  *QuestionId = QuestionIdOf(Statement);
  // Statements without an id are remembered by a copy and not by a pointer, so the memory stays
  // readable after the statement is gone. Identical opcodes are told apart by their index.
  if (*QuestionId == 0) {
    *OpCodeCopy = static_cast<UINT8 *>(AllocateCopyPool(Statement->OpCode->Length, Statement->OpCode));
    *Index = IdenticalOpCodesBefore(Link);
  }
}

// Rows from Top down to (not including) Highlight, or MAX_UINTN when Top does not precede it.
UINTN RowsBetween(LIST_ENTRY *Top, LIST_ENTRY *Highlight) {
  UINTN Rows = 0;
  for (LIST_ENTRY *Link = Top; Link != Highlight; Link = Link->ForwardLink) {
    if (Link == &gMenuOption) {
      return MAX_UINTN;
    }
    UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(Link);
    // An entry not yet placed on the screen knows only its prompt height, so its value lines are
    // counted first.
    if (MenuOption->Row == 0) {
      RecountOptionRows(MenuOption);
    }
    Rows += MenuOption->Skip;
  }
  return Rows;
}

// Places the page for a found highlight: the remembered top when it lies within H - 1 rows above
// it, else the highlight at the bottom of the page.
VOID PlaceTop(LIST_ENTRY *Highlight, BOOLEAN TryRemembered, LIST_ENTRY **TopOfScreen, UINTN *SkipValue) {
  // Rows available for entries: TopRow 4 and BottomRow 24 give 18.
  UINTN H = gStatementDimensions.BottomRow - gStatementDimensions.TopRow - 2;
  if (TryRemembered) {
    LIST_ENTRY *Top = NULL;
    for (LIST_ENTRY *Link = gMenuOption.ForwardLink; Link != &gMenuOption; Link = Link->ForwardLink) {
      if (MatchesMemory(Link, gHighligthMenuInfo.TOSQuestionId, gHighligthMenuInfo.TOSOpCode,
                        gHighligthMenuInfo.TOSIndex)) {
        Top = Link;
        break;
      }
    }
    // A top that lies behind the highlight gives MAX_UINTN and fails this test too, so the
    // highlight is on the page whenever the remembered top is used.
    if (Top != NULL && RowsBetween(Top, Highlight) <= H - 1) {
      // A page must not begin in the middle of a date or time, so the top moves back to its first
      // field.
      AlignDateTimeField(TRUE, &Top);
      *TopOfScreen = Top;
      *SkipValue = gHighligthMenuInfo.SkipValue;
      return;
    }
  }
  UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(Highlight);
  if (MenuOption->Row == 0) {
    RecountOptionRows(MenuOption);
  }
  // The highlight's own rows are taken off first: with H = 18 and a height of 2, up to 16 rows
  // above it are filled. An entry as tall as the page starts at the top itself.
  if (MenuOption->Skip < H) {
    *TopOfScreen = FindTopOfScreenAbove(Highlight, H - MenuOption->Skip, SkipValue);
  } else {
    *TopOfScreen = Highlight;
    *SkipValue = 0;
  }
}

VOID FirstSelectableOnFirstPage(LIST_ENTRY **TopOfScreen, LIST_ENTRY **Highlight, UINTN *SkipValue) {
  UINTN H = gStatementDimensions.BottomRow - gStatementDimensions.TopRow - 2;
  *TopOfScreen = gMenuOption.ForwardLink;
  *Highlight = gMenuOption.ForwardLink;
  *SkipValue = 0;
  // The search is limited to the first page. If nothing there can be selected, the highlight rests
  // on an entry within it.
  if (*Highlight != &gMenuOption) {
    MoveToSelectable(FALSE, Highlight, H - 1, TRUE);
  }
}

}  // namespace

// Returns 0 when the field would reach past the opcode's end, so callers treat 0 as absent. The
// bytes are copied because the offset need not be aligned for a UINT16.
UINT16 OpCodeUint16(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset) {
  if (OpCode == NULL || Offset + 2 > OpCode->Length) {
    return 0;
  }
  UINT16 Value;
  CopyMem(&Value, reinterpret_cast<CONST UINT8 *>(OpCode) + Offset, 2);
  return Value;
}

UINT8 OpCodeUint8(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset) {
  if (OpCode == NULL || Offset + 1 > OpCode->Length) {
    return 0;
  }
  return reinterpret_cast<CONST UINT8 *>(OpCode)[Offset];
}

UINT16 QuestionIdOf(CONST FORM_PAINTER_STATEMENT *Statement) {
  // Short opcodes keep other data at this offset; in a text statement the second text's id stands
  // there. The length test stops that from being taken for a question id.
  if (Statement == NULL || Statement->OpCode == NULL || Statement->OpCode->Length <= 12) {
    return 0;
  }
  return OpCodeUint16(Statement->OpCode, kQuestionIdOffset);
}

VOID BuildMenuOptions(VOID) {
  // Resets the head without freeing anything, so FreeMenuOptions has to run before the list is
  // built again.
  InitListHead(&gMenuOption);
  UINT16 Counter = 0;
  LIST_ENTRY *Head = &gFormData->StatementListHead;
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    FORM_PAINTER_STATEMENT *Statement = STATEMENT_FROM_LINK(Link);
    // Leaving out a statement leaves out its nested statements too, since they are visited only
    // further down.
    if (Statement->OpCode == NULL || Statement->OpCode->OpCode == EFI_IFR_GUID_OP) {
      continue;
    }
    AddMenuOption(Statement, &Counter, FALSE);
    LIST_ENTRY *NestHead = &Statement->NestStatementList;
    for (LIST_ENTRY *Nest = NestHead->ForwardLink; Nest != NestHead; Nest = Nest->ForwardLink) {
      FORM_PAINTER_STATEMENT *Nested = STATEMENT_FROM_LINK(Nest);
      if (Nested->OpCode == NULL || Nested->OpCode->OpCode == EFI_IFR_GUID_OP) {
        continue;
      }
      // Nested statements follow their parent directly and are flagged, which narrows their prompt
      // in GetPromptWidth.
      AddMenuOption(Nested, &Counter, TRUE);
    }
  }
}

VOID FreeMenuOptions(VOID) {
  while (!IsListEmpty(&gMenuOption)) {
    UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(gMenuOption.ForwardLink);
    // The entry is unlinked before it is freed, so the head always points to a live entry and the
    // loop ends on an empty list. The statements behind ThisTag are left alone.
    RemoveListEntry(&MenuOption->Link);
    if (MenuOption->Description != NULL) {
      FreePoolBuffer(MenuOption->Description);
    }
    FreePoolBuffer(MenuOption);
  }
}

VOID FreeHighlightMemory(VOID) {
  if (gHighligthMenuInfo.HLTOpCode != NULL) {
    FreePoolBuffer(gHighligthMenuInfo.HLTOpCode);
  }
  if (gHighligthMenuInfo.TOSOpCode != NULL) {
    FreePoolBuffer(gHighligthMenuInfo.TOSOpCode);
  }
  // Clearing also removes the two freed pointers, so that a second call or a later RememberOption
  // does not free them again.
  ZeroMem(&gHighligthMenuInfo, sizeof(gHighligthMenuInfo));
}

// Decides whether the prompt must leave room for a value. A text statement does so only when its
// second text is not empty; opcodes not listed count as having a value.
BOOLEAN HasValueColumn(UI_MENU_OPTION *MenuOption) {
  switch (MenuOption->ThisTag->OpCode->OpCode) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
      return FALSE;
    case EFI_IFR_TEXT_OP: {
      CHAR16 *Text = SecondTextOf(MenuOption);
      BOOLEAN Has = Text != NULL && Text[0] != 0;
      if (Text != NULL) {
        FreePoolBuffer(Text);
      }
      return Has;
    }
    default:
      return TRUE;
  }
}

// Returns the columns in which the prompt is wrapped; AdjustValue is the extra margin
// DrawMenuOption blanks to its right. The width never falls below 1, as SplitLineByWidth produces
// no line for a width of 0.
UINTN GetPromptWidth(UI_MENU_OPTION *MenuOption, UINTN *AdjustValue) {
  UINTN Width;
  if ((gFormData->Attribute & HII_DISPLAY_MODAL) != 0) {
    UINTN Area = gStatementDimensions.RightColumn - gStatementDimensions.LeftColumn;
    // With an area of 80 and gModalSkipColumn 3, the prompt gets 80 - 6 - 6 = 68 columns.
    Width = Area > 2 * gModalSkipColumn + 6 ? Area - 2 * gModalSkipColumn - 6 : 1;
    *AdjustValue = 3;
  } else if (HasValueColumn(MenuOption)) {
    Width = gPromptBlockWidth > 1 ? gPromptBlockWidth - 1u : 1;
    *AdjustValue = 1;
  } else {
    // Without a value the prompt runs across both blocks.
    Width = gPromptBlockWidth + gOptionBlockWidth > 2 ? gPromptBlockWidth + gOptionBlockWidth - 2u : 1;
    *AdjustValue = 2;
  }
  if (MenuOption->NestInStatement) {
    Width = Width > 2 ? Width - 2 : 1;
  }
  return Width;
}

// Cuts one line of at most Width columns off String at *Index, and moves *Index past it. Callers
// repeat the call until OutputString is NULL, which means the end of the text or no memory, and
// free each line. GlyphWidth must start at 1 or 2 and carries the character width to the next
// line. The return value does not count the width mark put in front.
UINTN SplitLineByWidth(CONST CHAR16 *String, UINTN Width, UINTN *GlyphWidth, UINTN *Index, CHAR16 **OutputString) {
  *OutputString = NULL;
  if (String == NULL || Width == 0 || *GlyphWidth == 0) {
    return 0;
  }
  // A width mark directly before a carriage return is skipped together with it, so the pair makes
  // no line of its own.
  if (String[*Index] == NARROW_CHAR && String[*Index + 1] == CHAR_CARRIAGE_RETURN) {
    *Index += 2;
  }
  CONST CHAR16 *Start = String + *Index;
  if (*Start == 0) {
    return 0;
  }
  UINTN StartGlyph = *GlyphWidth;
  UINTN Glyph = *GlyphWidth;
  UINTN Columns = 0;
  UINTN Offset = 0;
  BOOLEAN Exceeded = FALSE;
  BOOLEAN HasSpace = FALSE;
  UINTN SpaceOffset = 0;
  UINTN SpaceGlyph = Glyph;
  for (;; Offset++) {
    CHAR16 Char = Start[Offset];
    if (Char == 0 || Char == CHAR_LINEFEED || Char == CHAR_CARRIAGE_RETURN) {
      break;
    }
    // Width marks take no column themselves; they set the width of the characters after them.
    if (Char == NARROW_CHAR) {
      Glyph = 1;
      continue;
    }
    if (Char == WIDE_CHAR) {
      Glyph = 2;
      continue;
    }
    if (Columns + Glyph > Width) {
      Exceeded = TRUE;
      break;
    }
    Columns += Glyph;
    if (Char == u' ') {
      HasSpace = TRUE;
      SpaceOffset = Offset;
      SpaceGlyph = Glyph;
    }
  }
  // Goes back to the last space that fitted. For "hello world" and width 8 the scan stops at the
  // r, and the line becomes "hello". The glyph width goes back too, because marks after the space
  // belong to the next line.
  if (Exceeded && HasSpace) {
    Offset = SpaceOffset;
    Glyph = SpaceGlyph;
  } else if (Exceeded && Offset == 0) {
    // Not even one character fits: take it anyway, so that every line moves on.
    Offset = 1;
  }
  *GlyphWidth = Glyph;

  // Room for the width mark, Offset characters and the NUL.
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroedPool((Offset + 2) * sizeof(CHAR16)));
  if (Line == NULL) {
    return 0;
  }
  // Each line begins with the width valid at its start, so that it prints correctly on its own.
  Line[0] = StartGlyph == 2 ? WIDE_CHAR : NARROW_CHAR;
  CopyMem(Line + 1, Start, Offset * sizeof(CHAR16));
  *OutputString = Line;

  UINTN Advance = Offset;
  CHAR16 Break = Start[Offset];
  // The space at the break is swallowed: in "hello world" the index moves on by 6 and the next
  // line starts with "world".
  if (Break == u' ') {
    Advance++;
  } else if (Break == CHAR_CARRIAGE_RETURN || Break == CHAR_LINEFEED) {
    CHAR16 Next = Start[Offset + 1];
    // A carriage return and line feed in either order count as one break; two equal ones count as
    // two and give an empty line.
    BOOLEAN Pair = (Break == CHAR_CARRIAGE_RETURN && Next == CHAR_LINEFEED) ||
                   (Break == CHAR_LINEFEED && Next == CHAR_CARRIAGE_RETURN);
    Advance += Pair ? 2 : 1;
  }
  *Index += Advance;
  return Offset;
}

// Returns at least 1, also for NULL, an empty text or a width of 0, so an entry without text still
// takes a row.
UINTN LineCountOfText(CONST CHAR16 *String, UINTN Width) {
  if (String == NULL) {
    return 1;
  }
  UINTN Count = 1;
  UINTN Glyph = 1;
  UINTN Index = 0;
  CHAR16 *Line;
  while (SplitLineByWidth(String, Width, &Glyph, &Index, &Line), Line != NULL) {
    FreePoolBuffer(Line);
    // Counts a further line only when text remains: "one\ntwo" gives 2, while a line break at the
    // very end adds nothing.
    if (String[Index] != 0) {
      Count++;
    }
  }
  return Count;
}

// Raises Skip to the height of the tallest of prompt, value and second text. It never lowers it,
// so calling it again does no harm. The fields of a date or time keep the 0, 0, 1 they were given.
VOID RecountOptionRows(UI_MENU_OPTION *MenuOption) {
  if (IsDateOrTime(MenuOption)) {
    return;
  }
  UINTN Width = gOptionBlockWidth > 1 ? gOptionBlockWidth - 1u : 1;
  CHAR16 *OptionString = NULL;
  ProcessQuestion(MenuOption, FALSE, &OptionString, TRUE);
  if (OptionString != NULL) {
    UINTN Rows = LineCountOfText(OptionString, Width);
    if (Rows > MenuOption->Skip) {
      MenuOption->Skip = Rows;
    }
    FreePoolBuffer(OptionString);
  }
  CHAR16 *Text2 = SecondTextOf(MenuOption);
  if (Text2 != NULL) {
    UINTN Rows = LineCountOfText(Text2, Width);
    if (Rows > MenuOption->Skip) {
      MenuOption->Skip = Rows;
    }
    FreePoolBuffer(Text2);
  }
}

// A blank prompt alone does not rule an entry out: it can still be selected when its value or
// second text shows something.
BOOLEAN IsSelectable(UI_MENU_OPTION *MenuOption) {
  if (MenuOption->ThisTag->OpCode->OpCode == EFI_IFR_SUBTITLE_OP || MenuOption->GrayOut || MenuOption->ReadOnly) {
    return FALSE;
  }
  if (MenuOption->Description != NULL && MenuOption->Description[0] != 0) {
    return TRUE;
  }
  BOOLEAN Something = FALSE;
  CHAR16 *OptionString = NULL;
  ProcessQuestion(MenuOption, FALSE, &OptionString, TRUE);
  if (OptionString != NULL) {
    Something = StringDisplayColumns(OptionString) != 0;
    FreePoolBuffer(OptionString);
  }
  CHAR16 *Text2 = SecondTextOf(MenuOption);
  if (Text2 != NULL) {
    Something = Something || Text2[0] != 0;
    FreePoolBuffer(Text2);
  }
  return Something;
}

// Searches from the current entry, itself included, and returns the number of rows passed over, or
// -1 when the list ends without a hit. GapToTop limits the rows the search may cover.
// CurrentPosition is moved even when nothing was found, so callers have to look at the result.
INTN MoveToSelectable(BOOLEAN GoUp, LIST_ENTRY **CurrentPosition, UINTN GapToTop, BOOLEAN FindInForm) {
  LIST_ENTRY *Position = *CurrentPosition;
  if (Position == &gMenuOption) {
    return -1;
  }
  INTN Distance = 0;
  UI_MENU_OPTION *Previous = MENU_OPTION_FROM_LINK(Position);
  UI_MENU_OPTION *Current;
  for (;;) {
    Current = MENU_OPTION_FROM_LINK(Position);
    if (Current->Row == 0) {
      RecountOptionRows(Current);
    }
    // The entry no longer fits into the gap. FindInForm goes back to the last one that did: with a
    // gap of 5 and two entries of 3 rows that cannot be selected, the search ends on the first.
    // Otherwise it ends on the entry beyond the gap.
    if ((UINTN) Distance + Current->Skip > GapToTop) {
      if (FindInForm) {
        Current = Previous;
      }
      break;
    }
    if (IsSelectable(Current)) {
      break;
    }
    Distance += (INTN) Current->Skip;
    LIST_ENTRY *Next = GoUp ? Position->BackLink : Position->ForwardLink;
    // The position stays on the last entry examined and never becomes the list head.
    if (Next == &gMenuOption) {
      Distance = -1;
      break;
    }
    Position = Next;
    Previous = Current;
  }
  *CurrentPosition = &Current->Link;
  return Distance;
}

// Moves to the first field of a date or time when going up, to the last when going down, and tells
// whether it moved. It relies on the three fields being neighbours in the list.
BOOLEAN AlignDateTimeField(BOOLEAN GoUp, LIST_ENTRY **CurrentPosition) {
  if (*CurrentPosition == &gMenuOption) {
    return FALSE;
  }
  UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(*CurrentPosition);
  if (!IsDateOrTime(MenuOption)) {
    return FALSE;
  }
  UINTN Moves = GoUp ? MenuOption->Sequence : 2 - MenuOption->Sequence;
  for (UINTN Count = 0; Count < Moves; Count++) {
    *CurrentPosition = GoUp ? (*CurrentPosition)->BackLink : (*CurrentPosition)->ForwardLink;
  }
  return Moves != 0;
}

// Walks upwards from Position until Rows rows are filled and returns the entry the page starts
// with. SkipValue is the number of its lines hidden above the page.
LIST_ENTRY *FindTopOfScreenAbove(LIST_ENTRY *Position, UINTN Rows, UINTN *SkipValue) {
  LIST_ENTRY *Top = Position;
  UINTN Left = Rows;
  *SkipValue = 0;
  for (LIST_ENTRY *Link = Position->BackLink; Link != &gMenuOption; Link = Link->BackLink) {
    UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(Link);
    if (MenuOption->Row == 0) {
      RecountOptionRows(MenuOption);
    }
    // With 5 rows to fill and heights 2 and 4 above Position, 3 rows remain for the second entry,
    // so it becomes the top with its first line hidden.
    if (MenuOption->Skip > Left) {
      if (Left == 0) {
        return Top;
      }
      *SkipValue = MenuOption->Skip - Left;
      return Link;
    }
    // Entries of height 0 still pass when no row is left. After the last field of a date has taken
    // the row, the other two join it and the top is the first field.
    Left -= MenuOption->Skip;
    Top = Link;
  }
  return Top;
}

// Stores place and page for the next call and reports the statement through gUserInput. Without a
// usable highlight the old memory is dropped, so that it cannot match later.
VOID RememberHighlight(LIST_ENTRY *Highlight, LIST_ENTRY *TopOfScreen, UINTN SkipValue) {
  if (IsListEmpty(&gMenuOption) || Highlight == NULL || Highlight == &gMenuOption) {
    FreeHighlightMemory();
    if (gUserInput != NULL) {
      gUserInput->SelectedStatement = NULL;
    }
    return;
  }
  UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(Highlight);
  gHighligthMenuInfo.HiiHandle = gFormData->HiiHandle;
  gHighligthMenuInfo.FormId = gFormData->FormId;
  RememberOption(Highlight, &gHighligthMenuInfo.HLTQuestionId, &gHighligthMenuInfo.HLTOpCode,
                 &gHighligthMenuInfo.HLTIndex);
  // Kept apart from the id, which is the same for all three fields of a date or time.
  gHighligthMenuInfo.HLTSequence = MenuOption->Sequence;
  RememberOption(TopOfScreen, &gHighligthMenuInfo.TOSQuestionId, &gHighligthMenuInfo.TOSOpCode,
                 &gHighligthMenuInfo.TOSIndex);
  gHighligthMenuInfo.SkipValue = (UINT16) SkipValue;
  if (gUserInput != NULL) {
    gUserInput->SelectedStatement = MenuOption->ThisTag;
  }
}

// Tries the sources in order: the remembered place when gMisMatch is set and the form is the same,
// then the statement the form asks for, then the first selectable entry. The list must already be
// built.
VOID ChooseHighlightAndTop(LIST_ENTRY **TopOfScreen, LIST_ENTRY **Highlight, UINTN *SkipValue) {
  // The memory counts only for the same handle and form id, and only if it identifies an entry at
  // all.
  BOOLEAN SameForm = gHighligthMenuInfo.HiiHandle == gFormData->HiiHandle &&
                     gHighligthMenuInfo.FormId == gFormData->FormId &&
                     (gHighligthMenuInfo.HLTQuestionId != 0 || gHighligthMenuInfo.HLTOpCode != NULL);
  LIST_ENTRY *Found = NULL;
  if (IsListEmpty(&gMenuOption)) {
    *TopOfScreen = *Highlight = &gMenuOption;
    *SkipValue = 0;
  } else if (gMisMatch && SameForm) {
    Found = FindRemembered(gHighligthMenuInfo.HLTQuestionId, gHighligthMenuInfo.HLTOpCode,
                           gHighligthMenuInfo.HLTIndex, gHighligthMenuInfo.HLTSequence);
    if (Found != NULL) {
      *Highlight = Found;
      PlaceTop(Found, TRUE, TopOfScreen, SkipValue);
    } else {
      FirstSelectableOnFirstPage(TopOfScreen, Highlight, SkipValue);
    }
  } else if (gFormData->HighLightedStatement != NULL) {
    for (LIST_ENTRY *Link = gMenuOption.ForwardLink; Link != &gMenuOption; Link = Link->ForwardLink) {
      // Finds the first field of a date or time, as its three entries share the statement.
      if (MENU_OPTION_FROM_LINK(Link)->ThisTag == gFormData->HighLightedStatement) {
        Found = Link;
        break;
      }
    }
    if (Found == NULL) {
      FirstSelectableOnFirstPage(TopOfScreen, Highlight, SkipValue);
    } else {
      // The remembered page is reused only if the requested statement is also the remembered one;
      // otherwise the page is laid out afresh around it.
      BOOLEAN Remembered = SameForm && MatchesMemory(Found, gHighligthMenuInfo.HLTQuestionId,
                                                     gHighligthMenuInfo.HLTOpCode, gHighligthMenuInfo.HLTIndex);
      if (Remembered) {
        // The remembered field of a date or time.
        for (UINTN Field = 0; Field < gHighligthMenuInfo.HLTSequence && Found->ForwardLink != &gMenuOption &&
                              MENU_OPTION_FROM_LINK(Found->ForwardLink)->ThisTag == gFormData->HighLightedStatement;
             Field++) {
          Found = Found->ForwardLink;
        }
      }
      *Highlight = Found;
      PlaceTop(Found, Remembered, TopOfScreen, SkipValue);
    }
  } else {
    FirstSelectableOnFirstPage(TopOfScreen, Highlight, SkipValue);
  }
  // The flag holds for one call only; left set, it would override the form's requested statement
  // next time.
  gMisMatch = FALSE;
  // Must come last: FindRemembered and PlaceTop read the old memory, which this call overwrites.
  RememberHighlight(*Highlight, *TopOfScreen, *SkipValue);
}

// The first entry with the key's scan code wins; NULL means that no hot key matches.
BROWSER_HOT_KEY *FindHotKey(EFI_INPUT_KEY *KeyData) {
  LIST_ENTRY *Head = &gFormData->HotKeyListHead;
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    BROWSER_HOT_KEY *HotKey = BASE_CR(Link, BROWSER_HOT_KEY, Link);
    if (HotKey->KeyData != NULL && HotKey->KeyData->ScanCode == KeyData->ScanCode) {
      return HotKey;
    }
  }
  return NULL;
}

// Draws value, prompt and second text from MenuOption->Row on. SkipLine lines are left out at the
// top and nothing is drawn below BottomRow, so an entry can be cut at either edge. Row, Col and
// OptCol must be set before.
EFI_STATUS DrawMenuOption(UI_MENU_OPTION *MenuOption, UINTN SkipWidth, UINTN BeginCol, UINTN SkipLine,
                          UINTN BottomRow, BOOLEAN Highlight, BOOLEAN UpdateCol) {
  UINT8 Normal = NormalAttribute(MenuOption);
  UINT8 HighlightColor = GetHighlightColor();
  SetAttribute(Normal);
  CHAR16 *OptionString = NULL;
  EFI_STATUS Status = ProcessQuestion(MenuOption, FALSE, &OptionString, FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN OptionWidth = gOptionBlockWidth > 1 ? gOptionBlockWidth - 1u : 1;
  UINTN OptionRows = 0;
  BOOLEAN ValueCarriesHighlight = FALSE;

  if (OptionString != NULL) {
    CHAR16 *Text = OptionString;
    if (IsDateOrTime(MenuOption)) {
      UINTN Spaces = 0;
      while (Text[Spaces] == u' ') {
        Spaces++;
      }
      Text += Spaces;
      if (UpdateCol) {
        // Adds to OptCol each time, so UpdateCol may be TRUE only once after OptCol was set; a
        // second time would shift the field again.
        MenuOption->OptCol += Spaces;
      }
      // Fields the question's flags suppress show blanks in place of their digits.
      UINT8 Flags = OpCodeUint8(MenuOption->ThisTag->OpCode, kDateTimeFlagsOffset);
      static constexpr UINT8 kDateMask[3] = {EFI_QF_DATE_MONTH_SUPPRESS, EFI_QF_DATE_DAY_SUPPRESS,
                                             EFI_QF_DATE_YEAR_SUPPRESS};
      static constexpr UINT8 kTimeMask[3] = {QF_TIME_HOUR_SUPPRESS, QF_TIME_MINUTE_SUPPRESS, QF_TIME_SECOND_SUPPRESS};
      BOOLEAN Date = MenuOption->ThisTag->OpCode->OpCode == EFI_IFR_DATE_OP;
      UINT8 Mask = (Date ? kDateMask : kTimeMask)[MenuOption->Sequence % 3];
      if ((Flags & Mask) != 0) {
        // Only digits and question marks are blanked. Separators and brackets stay, so the other
        // fields keep their columns.
        for (CHAR16 *At = Text; *At != 0; At++) {
          if ((*At >= u'0' && *At <= u'9') || *At == u'?') {
            *At = u' ';
          }
        }
      }
    }
    UINTN Glyph = 1;
    UINTN Index = 0;
    CHAR16 *Line;
    UINTN LineNumber = 0;
    ValueCarriesHighlight = Highlight;
    while (SplitLineByWidth(Text, OptionWidth, &Glyph, &Index, &Line), Line != NULL) {
      if (LineNumber >= SkipLine) {
        UINTN Row = MenuOption->Row + LineNumber - SkipLine;
        if (Row <= BottomRow) {
          UINTN Pad;
          if (IsDateOrTime(MenuOption)) {
            // The line's leading width mark is not a column, hence the minus 1. The first two
            // fields are not padded further, because the next field follows on the same row.
            Pad = MenuOption->Sequence == 2 ? (gOptionBlockWidth > 7 ? gOptionBlockWidth - 7u : 0) : StrLen(Line) - 1;
          } else {
            Pad = gOptionBlockWidth;
          }
          UINTN Columns = StringDisplayColumns(Line);
          // Text takes the highlight colour, but the padding after it is drawn in the normal one.
          SetAttribute(Highlight ? HighlightColor : Normal);
          PrintStringAt(MenuOption->OptCol, Row, Line);
          SetAttribute(Normal);
          if (Pad > Columns) {
            PrintStringAtWidth(MenuOption->OptCol + Columns, Row, u"", Pad - Columns);
          }
          OptionRows++;
        }
      }
      LineNumber++;
      FreePoolBuffer(Line);
    }
    // A value with more lines than counted so far raises the height, so that later paging uses
    // what was drawn.
    if (!IsDateOrTime(MenuOption) && LineNumber > MenuOption->Skip) {
      MenuOption->Skip = LineNumber;
    }
    // Text may have moved past leading spaces, so the original pointer is the one to free.
    FreePoolBuffer(OptionString);
  }

  // The prompt.
  UINTN Adjust;
  UINTN PromptWidth = GetPromptWidth(MenuOption, &Adjust);
  UINTN PromptRows = 0;
  // Value or prompt is highlighted, not both; the prompt takes it only when there is no value
  // text.
  BOOLEAN PromptHighlight = Highlight && !ValueCarriesHighlight;
  if (MenuOption->Description == NULL || MenuOption->Description[0] == 0) {
    // A blank prompt still clears its row and counts as one row, unless that row is scrolled off.
    if (SkipLine == 0 && MenuOption->Row <= BottomRow) {
      SetAttribute(Normal);
      PrintStringAtWidth(BeginCol, MenuOption->Row, u"", PromptWidth + Adjust + SkipWidth);
      PromptRows = 1;
    }
  } else {
    UINTN Glyph = 1;
    UINTN Index = 0;
    CHAR16 *Line;
    UINTN LineNumber = 0;
    while (SplitLineByWidth(MenuOption->Description, PromptWidth, &Glyph, &Index, &Line), Line != NULL) {
      if (LineNumber >= SkipLine) {
        UINTN Row = MenuOption->Row + LineNumber - SkipLine;
        if (Row <= BottomRow) {
          SetAttribute(Normal);
          if (SkipWidth != 0) {
            PrintStringAtWidth(BeginCol, Row, u"", SkipWidth);
          }
          // The submenu mark belongs to the first visible prompt line, two columns before the
          // text. The test on Col keeps the subtraction from wrapping below 0.
          if (LineNumber == SkipLine && MenuOption->ThisTag->OpCode->OpCode == EFI_IFR_REF_OP && MenuOption->Col > 1) {
            PrintCharAt(MenuOption->Col - 2, Row, GEOMETRICSHAPE_RIGHT_TRIANGLE);
          }
          UINTN Columns = StringDisplayColumns(Line);
          SetAttribute(PromptHighlight ? HighlightColor : Normal);
          PrintStringAt(MenuOption->Col, Row, Line);
          SetAttribute(Normal);
          if (PromptWidth + Adjust > Columns) {
            PrintStringAtWidth(MenuOption->Col + Columns, Row, u"", PromptWidth + Adjust - Columns);
          }
          PromptRows++;
        }
      }
      LineNumber++;
      FreePoolBuffer(Line);
    }
  }

  // A text statement's second text, in the value column.
  CHAR16 *Text2 = SecondTextOf(MenuOption);
  if (Text2 != NULL) {
    UINTN Glyph = 1;
    UINTN Index = 0;
    CHAR16 *Line;
    UINTN LineNumber = 0;
    SetAttribute(Normal);
    while (SplitLineByWidth(Text2, OptionWidth, &Glyph, &Index, &Line), Line != NULL) {
      if (LineNumber >= SkipLine) {
        UINTN Row = MenuOption->Row + LineNumber - SkipLine;
        if (Row <= BottomRow) {
          // Unlike the value, the second text is drawn in the normal colour even when the entry is
          // highlighted.
          PrintStringAtWidth(MenuOption->OptCol, Row, Line, gOptionBlockWidth);
          OptionRows++;
        }
      }
      LineNumber++;
      FreePoolBuffer(Line);
    }
    if (LineNumber > MenuOption->Skip) {
      MenuOption->Skip = LineNumber;
    }
    FreePoolBuffer(Text2);
  }

  // Rows below the shorter of value and prompt are blanked.
  if (HasValueColumn(MenuOption) && !IsDateOrTime(MenuOption) && OptionRows != PromptRows) {
    SetAttribute(Normal);
    // With a value of 1 row and a prompt of 3, rows 1 and 2 of the value column are blanked. In
    // the opposite case it is the prompt column, so nothing of an earlier page shines through.
    for (UINTN Row = (OptionRows < PromptRows ? OptionRows : PromptRows); Row < (OptionRows > PromptRows ? OptionRows : PromptRows);
         Row++) {
      UINTN ScreenRow = MenuOption->Row + Row;
      if (ScreenRow > BottomRow) {
        break;
      }
      if (OptionRows < PromptRows) {
        PrintStringAtWidth(MenuOption->OptCol, ScreenRow, u"", gOptionBlockWidth);
      } else {
        PrintStringAtWidth(BeginCol, ScreenRow, u"", SkipWidth + PromptWidth + Adjust);
      }
    }
  }
  SetAttribute(Normal);
  return EFI_SUCCESS;
}

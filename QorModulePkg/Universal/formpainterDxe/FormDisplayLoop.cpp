// The display loop of one FormDisplay call: paints the menu options, tracks the highlight and
// the top of the page, shows the help text in the help column, reads keys and turns them into
// movements, edits, hot-key actions or a return to the browser; and the browser-status dialog
// shown before a form.
#include "FormDisplay.h"

namespace {

// Drives one form's screen as a state machine: each state does its step and names the next in
// ControlFlag. A pass runs from repainting through highlight and help text to reading a key, which
// becomes a screen operation and then a movement, an edit or a hot-key state; those lead back to
// the repaint or to CfExit. TopOfScreen, SkipValue and NewPos describe the page and the highlight,
// and Repaint and NewLine say how much must be redrawn. Results go to the browser through
// gUserInput. The status dialog runs apart from this loop and needs no menu options.
enum UI_CONTROL_STATE {
  CfInitialization,
  CfRepaint,
  CfRefreshHighLight,
  CfUpdateHelpString,
  CfPrepareToReadKey,
  CfReadKey,
  CfScreenOperation,
  CfUiSelect,
  CfUiReset,
  CfUiLeft,
  CfUiRight,
  CfUiUp,
  CfUiPageUp,
  CfUiPageDown,
  CfUiDown,
  CfUiNoOperation,
  CfExit,
  CfUiHotKey,
  CfMaxControl
};

// What a key asks for, independent of the state that carries it out. CfScreenOperation maps it to
// a state; the downward movement also sets UiDown itself to take a further step.
enum UI_SCREEN_OPERATION {
  UiNoOperation = 0,
  UiSelect = 1,
  UiUp = 2,
  UiDown = 3,
  UiLeft = 4,
  UiRight = 5,
  UiReset = 6,
  UiPageUp = 8,
  UiPageDown = 9,
  UiHotKey = 10,
};

struct ScanCodeOperation {
  UINT16 ScanCode;
  UI_SCREEN_OPERATION Operation;
};

// Consulted for keys without a character. Scan codes not listed here are looked up among the
// form's hot keys.
constexpr ScanCodeOperation kScanCodes[] = {
    {SCAN_UP, UiUp},         {SCAN_DOWN, UiDown},   {SCAN_PAGE_UP, UiPageUp}, {SCAN_PAGE_DOWN, UiPageDown},
    {SCAN_ESC, UiReset},     {SCAN_LEFT, UiLeft},   {SCAN_RIGHT, UiRight},
};

// Byte offset of the help string id in a statement's opcode, after the 2-byte opcode header and
// the 2-byte prompt id.
constexpr UINTN kHelpOffset = 4;

VOID SetAttribute(UINTN Attribute) { gST->ConOut->SetAttribute(gST->ConOut, Attribute); }

BOOLEAN IsModal() { return (gFormData->Attribute & HII_DISPLAY_MODAL) != 0; }

// The list head is not embedded in a menu option, so converting it would give a pointer to no real
// entry. Callers get NULL for it.
UI_MENU_OPTION *OptionAt(LIST_ENTRY *Link) { return Link == &gMenuOption ? NULL : MENU_OPTION_FROM_LINK(Link); }

UINT8 OpCodeOf(UI_MENU_OPTION *MenuOption) { return MenuOption->ThisTag->OpCode->OpCode; }

BOOLEAN IsDateTime(UI_MENU_OPTION *MenuOption) {
  return OpCodeOf(MenuOption) == EFI_IFR_DATE_OP || OpCodeOf(MenuOption) == EFI_IFR_TIME_OP;
}

// ---- the help column ----
struct HelpText {
  // The array, each line in it and the two marks are pool buffers that FreeHelp releases.
  CHAR16 **Lines = NULL;
  UINTN Count = 0;
  UINTN PageIndex = 0;
  UINTN PageCount = 1;
  CHAR16 *Header = NULL;  // "More (U/u)" split to the column
  CHAR16 *Footer = NULL;  // "More (D/d)"
};

// Ends with a fresh HelpText, so freeing twice is harmless and the paging fields are back at one
// page.
VOID FreeHelp(HelpText &Help) {
  for (UINTN Index = 0; Index < Help.Count; Index++) {
    FreePoolBuffer(Help.Lines[Index]);
  }
  if (Help.Lines != NULL) {
    FreePoolBuffer(Help.Lines);
  }
  if (Help.Header != NULL) {
    FreePoolBuffer(Help.Header);
  }
  if (Help.Footer != NULL) {
    FreePoolBuffer(Help.Footer);
  }
  Help = HelpText();
}

// The caller frees the line. Text beyond the first line of the given width is dropped.
CHAR16 *FirstLineOf(CONST CHAR16 *Text, UINTN Width) {
  UINTN Glyph = 1, Index = 0;
  CHAR16 *Line = NULL;
  SplitLineByWidth(Text, Width, &Glyph, &Index, &Line);
  return Line;
}

// Replaces the help by the text for one option, split to the column width, and starts again at the
// first page. The form's help text is used just for a selectable option; a note about an
// unreadable date or time is added behind it, or stands alone. When memory runs out, the help
// stays empty or shorter.
VOID BuildHelp(HelpText &Help, UI_MENU_OPTION *MenuOption) {
  FreeHelp(Help);
  // The help rows run from TopRow + 1 to BottomRow - 2, which makes H of them.
  UINTN H = gStatementDimensions.BottomRow - gStatementDimensions.TopRow - 2;
  UINTN Width = gHelpBlockWidth > 1 ? gHelpBlockWidth - 1u : 1;
  CHAR16 *Text = NULL;
  if (MenuOption != NULL) {
    FORM_PAINTER_STATEMENT *Statement = MenuOption->ThisTag;
    EFI_STRING_ID HelpId = OpCodeUint16(Statement->OpCode, kHelpOffset);
    // A date or time the browser failed to read.
    BOOLEAN Failed = (OpCodeOf(MenuOption) == EFI_IFR_DATE_OP && Statement->CurrentValue.Value.date.Month == 0xFF) ||
                     (OpCodeOf(MenuOption) == EFI_IFR_TIME_OP && Statement->CurrentValue.Value.time.Hour == 0xFF);
    CONST CHAR16 *Note = Failed ? EngineString(STR_DATE_TIME_FAILED) : u"";
    if (HelpId != 0 && IsSelectable(MenuOption)) {
      CHAR16 *FormText = GetToken(HelpId, gFormData->HiiHandle);
      UINTN Size = StrSize(FormText) + StrSize(Note);
      Text = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
      if (Text != NULL) {
        StrCopyS(Text, Size / sizeof(CHAR16), FormText);
        StrAppendS(Text, Size / sizeof(CHAR16), Note);
      }
      FreePoolBuffer(FormText);
    } else {
      Text = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Note), Note));
    }
  }
  if (Text == NULL) {
    Text = static_cast<CHAR16 *>(AllocateZeroedPool(sizeof(CHAR16)));
    if (Text == NULL) {
      return;
    }
  }
  UINTN Count = LineCountOfText(Text, Width);
  // An empty text must yield no line, whatever the line counter returns for it.
  if (Text[0] == 0) {
    Count = 0;
  }
  // The extra element keeps the allocation from being empty when there are no lines.
  Help.Lines = static_cast<CHAR16 **>(AllocateZeroedPool((Count + 1) * sizeof(CHAR16 *)));
  if (Help.Lines != NULL) {
    UINTN Glyph = 1, Index = 0;
    CHAR16 *Line;
    // The splitter moves Index and Glyph forward on each call; the loop ends at the counted lines
    // or when it returns no line.
    while (Help.Count < Count && (SplitLineByWidth(Text, Width, &Glyph, &Index, &Line), Line != NULL)) {
      Help.Lines[Help.Count++] = Line;
    }
  }
  FreePoolBuffer(Text);
  // A help column under 3 rows is not paged.
  if (Help.Count > H && H >= 3) {
    Help.Header = FirstLineOf(EngineString(STR_MORE_UP), Width);
    Help.Footer = FirstLineOf(EngineString(STR_MORE_DOWN), Width);
    // The first and last page give one row to a mark and show H - 1 lines; pages between give up
    // two and show H - 2. With H = 10, 18 lines fit on two pages, and 19 lines need 1 + (19 - 9 +
    // 7) / 8 = 3.
    Help.PageCount = Help.Count <= 2 * H - 2 ? 2 : 1 + (Help.Count - (H - 1) + (H - 3)) / (H - 2);
  } else {
    Help.PageCount = 1;
  }
  Help.PageIndex = 0;
}

// Blanks the whole row before placing the mark near the right edge, so no help text of another
// page stays beside it. A NULL mark leaves the row blank.
VOID PrintHelpMark(UINTN Row, CONST CHAR16 *Mark) {
  UINTN R = gStatementDimensions.RightColumn;
  SetAttribute(GetHelpTextColor());
  PrintStringAtWidth(R - gHelpBlockWidth, Row, u"", gHelpBlockWidth);
  if (Mark == NULL) {
    return;
  }
  UINTN Length = StringDisplayColumns(Mark);
  SetAttribute(GetInfoTextColor());
  PrintStringAt(R > Length + 2 ? R - 2 - Length : R - gHelpBlockWidth, Row, Mark);
}

VOID PrintHelpPage(HelpText &Help) {
  UINTN R = gStatementDimensions.RightColumn, T = gStatementDimensions.TopRow, B = gStatementDimensions.BottomRow;
  UINTN H = B - T - 2;
  UINTN Column = R - gHelpBlockWidth;
  auto Line = [&](UINTN Row, UINTN Index) {
    SetAttribute(GetHelpTextColor());
    // Rows past the last line are painted blank, which wipes a longer text shown before.
    PrintStringAtWidth(Column, Row, Index < Help.Count ? Help.Lines[Index] : u"", gHelpBlockWidth);
  };
  BOOLEAN LastPage = Help.PageIndex + 1 >= Help.PageCount;
  if (Help.PageCount <= 1) {
    for (UINTN Row = T + 1; Row <= B - 2; Row++) {
      Line(Row, Row - (T + 1));
    }
  } else if (Help.PageIndex == 0) {
    for (UINTN Index = 0; Index + 1 < H; Index++) {
      Line(T + 1 + Index, Index);
    }
    PrintHelpMark(B - 2, Help.Footer);
  } else {
    PrintHelpMark(T + 1, Help.Header);
    UINTN First = (H - 2) * Help.PageIndex + 1;
    // The last page has no footer, so its text gets that row too.
    UINTN Rows = LastPage ? H - 1 : H - 2;
    for (UINTN Index = 0; Index < Rows; Index++) {
      Line(T + 2 + Index, First + Index);
    }
    if (!LastPage) {
      PrintHelpMark(B - 2, Help.Footer);
    }
  }
  if (Help.PageCount <= 1 || LastPage) {
    gST->ConOut->SetCursorPosition(gST->ConOut, R - 1, B - 2);
  }
}

// ---- hot keys ----
BOOLEAN ConfirmHotKey(BROWSER_HOT_KEY *HotKey) {
  UINT32 Action = HotKey->Action;
  // An action with none of the masked bits is carried out without a question.
  if ((Action & BROWSER_HOT_KEY_ACTIONS) == 0) {
    return TRUE;
  }
  struct {
    UINT32 Bit;
    EFI_STRING_ID First;
    EFI_STRING_ID Later;
  } const Parts[] = {{BROWSER_ACTION_DISCARD, STR_DISCARD_CHANGES, STR_DISCARD_CHANGES},
                     {BROWSER_ACTION_DEFAULT, STR_LOAD_DEFAULT, STR_LOAD_DEFAULT_LOWER},
                     {BROWSER_ACTION_SUBMIT, STR_SAVE_CHANGES, STR_SAVE_CHANGES_LOWER},
                     {BROWSER_ACTION_RESET, STR_RESET, STR_RESET_LOWER},
                     {BROWSER_ACTION_EXIT, STR_EXIT, STR_EXIT_LOWER}};
  // Room is reserved for both wordings of each part and a joining word, whatever bits are set, so
  // the appends below fit.
  UINTN Size = StrSize(EngineString(STR_QUESTION_MARK));
  for (const auto &Part : Parts) {
    Size += StrSize(EngineString(Part.First)) + StrSize(EngineString(Part.Later)) + StrSize(EngineString(STR_AND));
  }
  CHAR16 *Question = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  // Without memory for the question the action counts as refused.
  if (Question == NULL) {
    return FALSE;
  }
  UINTN Capacity = Size / sizeof(CHAR16);
  BOOLEAN FirstPart = TRUE;
  for (const auto &Part : Parts) {
    if ((Action & Part.Bit) == 0) {
      continue;
    }
    if (!FirstPart) {
      StrAppendS(Question, Capacity, EngineString(STR_AND));
    }
    // The first chosen part opens the sentence; later ones use their second wording, following the
    // joining word.
    StrAppendS(Question, Capacity, EngineString(FirstPart ? Part.First : Part.Later));
    FirstPart = FALSE;
  }
  StrAppendS(Question, Capacity, EngineString(STR_QUESTION_MARK));
  // Setting bit 0x20 turns an ASCII capital into its small letter, so either case of the key is
  // accepted.
  CHAR16 Yes = EngineString(STR_YES_KEY)[0] | 0x20;
  CHAR16 No = EngineString(STR_NO_KEY)[0] | 0x20;
  BOOLEAN Confirmed;
  for (;;) {
    EFI_INPUT_KEY Key;
    CreateDialog(&Key, EngineString(STR_EMPTY), Question, EngineString(STR_CONFIRM_KEYS), EngineString(STR_EMPTY), NULL);
    if (Key.ScanCode == SCAN_ESC) {
      Confirmed = FALSE;
      break;
    }
    // Keys with just a scan code carry character 0, and 0 | 0x20 would be a space; they are ruled
    // out first.
    if (Key.UnicodeChar != 0 && (Key.UnicodeChar | 0x20) == Yes) {
      Confirmed = TRUE;
      break;
    }
    if (Key.UnicodeChar != 0 && (Key.UnicodeChar | 0x20) == No) {
      Confirmed = FALSE;
      break;
    }
  }
  FreePoolBuffer(Question);
  return Confirmed;
}

// Waits for a key, the form's refresh event or the form time-out: 0 key, 1 refresh, 2 time-out.
UINTN WaitForInput() {
  EFI_EVENT Events[3];
  UINTN Count = 0;
  Events[Count++] = gST->ConIn->WaitForKey;
  // An absent event keeps an index that WaitForEvent cannot report. The timer's index varies: 1
  // without a refresh event, 2 with one.
  UINTN RefreshIndex = MAX_UINTN, TimerIndex = MAX_UINTN;
  if (gFormData->FormRefreshEvent != NULL) {
    RefreshIndex = Count;
    Events[Count++] = gFormData->FormRefreshEvent;
  }
  EFI_EVENT Timer = NULL;
  UINT64 Timeout = FormTimeoutDefault(gFormData);
  // The one-shot timer is made anew for each wait, so the time-out counts from the last wait for
  // input. If it cannot be created, the wait goes on without a limit.
  if (Timeout != 0 && !EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &Timer))) {
    gBS->SetTimer(Timer, TimerRelative, Timeout);
    TimerIndex = Count;
    Events[Count++] = Timer;
  }
  UINTN Index = 0;
  EFI_STATUS Status = gBS->WaitForEvent(Count, Events, &Index);
  if (Timer != NULL) {
    gBS->CloseEvent(Timer);
  }
  // Reported as a key: the caller then tries to read one and comes back here if there is none.
  if (EFI_ERROR(Status)) {
    return 0;
  }
  if (Index == RefreshIndex) {
    return 1;
  }
  if (Index == TimerIndex) {
    return 2;
  }
  return 0;
}

// ---- the warning count-down ----
struct WarningCountDown {
  // NULL once CountDownTick has closed it, which tells the waiting function not to close it again.
  EFI_EVENT Timer;
  EFI_EVENT Done;
  UINTN Remaining;
  CONST CHAR16 *Message;
};

// Runs once per timer signal. With Remaining at 3 the calls show 3, 2 and 1, and the fourth closes
// the timer and signals Done, so the last number also stays up for a full period.
VOID EFIAPI CountDownTick(EFI_EVENT Event, VOID *Context) {
  WarningCountDown *CountDown = static_cast<WarningCountDown *>(Context);
  if (CountDown->Remaining == 0) {
    gBS->CloseEvent(CountDown->Timer);
    CountDown->Timer = NULL;
    gBS->SignalEvent(CountDown->Done);
    return;
  }
  CHAR16 Seconds[24];
  PrintToUnicodeBuffer(Seconds, sizeof(Seconds), u"%d", CountDown->Remaining);
  CreateDialog(NULL, EngineString(STR_EMPTY), CountDown->Message, EngineString(STR_PRESS_ENTER),
               EngineString(STR_EMPTY), Seconds, NULL);
  CountDown->Remaining--;
}

VOID ShowWarningWithTimeout(CONST CHAR16 *Message, UINTN Timeout) {
  // The tick function gets this stack variable as its context, so the timer must be closed before
  // the function returns.
  WarningCountDown CountDown = {NULL, NULL, Timeout, Message};
  if (EFI_ERROR(gBS->CreateEvent(0, 0, NULL, NULL, &CountDown.Done)) ||
      EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountDownTick, &CountDown,
                                 &CountDown.Timer))) {
    if (CountDown.Done != NULL) {
      gBS->CloseEvent(CountDown.Done);
    }
    // Without both events the warning is still shown, but it waits for Enter with no time limit.
    ShowAcknowledgeDialog(Message);
    return;
  }
  // The period is in units of 100 ns, so 10000000 is one second.
  gBS->SetTimer(CountDown.Timer, TimerPeriodic, 10000000);
  // Signals the first tick by hand; otherwise the dialog would appear a second late.
  gBS->SignalEvent(CountDown.Timer);
  for (;;) {
    EFI_EVENT Events[2] = {gST->ConIn->WaitForKey, CountDown.Done};
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(2, Events, &Index)) || Index == 1) {
      break;
    }
    EFI_INPUT_KEY Key;
    // Other keys are read and dropped, so they neither end the warning nor stay waiting in the
    // input.
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key)) && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
  }
  if (CountDown.Timer != NULL) {
    gBS->CloseEvent(CountDown.Timer);
  }
  gBS->CloseEvent(CountDown.Done);
}

// The engine's message for a browser status that carries no text of its own.
EFI_STRING_ID BrowserStatusMessageId(UINT32 BrowserStatus) {
  static constexpr struct {
    UINT32 Status;
    EFI_STRING_ID Id;
  } kMessages[] = {
      {BROWSER_SUBMIT_FAIL, STR_SAVE_FAILED},
      {BROWSER_FORM_NOT_FOUND, STR_FORM_NOT_FOUND},
      {BROWSER_FORM_SUPPRESS, STR_FORM_SUPPRESSED},
      {BROWSER_PROTOCOL_NOT_FOUND, STR_PROTOCOL_NOT_FOUND},
      {BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, STR_NO_SUBMIT_IF_CHECK_FAILED},
      {BROWSER_RECONNECT_REQUIRED, STR_RECONNECT_REQUIRED},
      {BROWSER_RECONNECT_FAIL, STR_RECONNECT_FAILED},
      {BROWSER_RECONNECT_SAVE_CHANGES, STR_RECONNECT_CONFIRM},
  };
  for (const auto &Entry : kMessages) {
    if (Entry.Status == BrowserStatus) {
      return Entry.Id;
    }
  }
  return STR_BROWSER_ERROR;
}

// A dialog that ends on one of two letters: TRUE for the first.
BOOLEAN AskTwoLetters(CONST CHAR16 *Message, CONST CHAR16 *Keys, CHAR16 First, CHAR16 Second) {
  // Esc does not end this question, unlike the hot-key one: it asks again until one of the two
  // letters comes.
  for (;;) {
    EFI_INPUT_KEY Key;
    CreateDialog(&Key, EngineString(STR_EMPTY), Message, Keys, EngineString(STR_EMPTY), NULL);
    CHAR16 Char = Key.UnicodeChar | 0x20;
    if (Key.UnicodeChar != 0 && Char == (First | 0x20)) {
      return TRUE;
    }
    if (Key.UnicodeChar != 0 && Char == (Second | 0x20)) {
      return FALSE;
    }
  }
}

}  // namespace

// Picks the message in three steps: the text named by the failing statement's opcode, then the
// browser's ErrorString, then the engine's own text for the status. Statuses with a choice store
// the answer in gUserInput->Action; the others just wait for an acknowledgement or a time-out.
VOID ShowBrowserStatus(VOID) {
  UINT32 BrowserStatus = gFormData->BrowserStatus;
  CHAR16 *OpCodeText = NULL;
  UINT8 TimeOut = 0;
  FORM_PAINTER_STATEMENT *Statement = gFormData->HighLightedStatement;
  if (Statement != NULL && Statement->OpCode != NULL) {
    UINT8 OpCode = Statement->OpCode->OpCode;
    BOOLEAN Match = (BrowserStatus == BROWSER_WARNING_IF && OpCode == EFI_IFR_WARNING_IF_OP) ||
                    (BrowserStatus == BROWSER_NO_SUBMIT_IF && OpCode == EFI_IFR_NO_SUBMIT_IF_OP) ||
                    (BrowserStatus == BROWSER_INCONSISTENT_IF && OpCode == EFI_IFR_INCONSISTENT_IF_OP);
    if (Match) {
      // In these opcodes the message's string id follows the 2-byte header; a warning-if opcode
      // has its time-out in seconds at offset 4.
      EFI_STRING_ID Id = OpCodeUint16(Statement->OpCode, 2);
      if (Id != 0) {
        OpCodeText = GetToken(Id, gFormData->HiiHandle);
      }
      if (OpCode == EFI_IFR_WARNING_IF_OP) {
        TimeOut = OpCodeUint8(Statement->OpCode, 4);
      }
    }
  }
  CONST CHAR16 *Message = OpCodeText;
  if (Message == NULL) {
    Message = gFormData->ErrorString;
  }
  if (Message == NULL) {
    Message = EngineString(BrowserStatusMessageId(BrowserStatus));
  }

  switch (BrowserStatus) {
    case BROWSER_SUBMIT_FAIL:
      gUserInput->Action = AskTwoLetters(Message, EngineString(STR_DISCARD_OR_GOTO), EngineString(STR_DISCARD_KEY)[0],
                                         EngineString(STR_GOTO_KEY)[0])
                               ? BROWSER_ACTION_DISCARD
                               : BROWSER_ACTION_GOTO;
      break;
    case BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF:
      gUserInput->Action = AskTwoLetters(Message, EngineString(STR_DISCARD_OR_CHECK), EngineString(STR_DISCARD_KEY)[0],
                                         EngineString(STR_CHECK_KEY)[0])
                               ? BROWSER_ACTION_DISCARD
                               : BROWSER_ACTION_GOTO;
      break;
    case BROWSER_RECONNECT_SAVE_CHANGES:
      // The "no" letter comes first here, so TRUE means no and discards, while yes becomes
      // BROWSER_ACTION_GOTO.
      gUserInput->Action = AskTwoLetters(Message, EngineString(STR_SAVE_OR_DISCARD), EngineString(STR_NO_KEY)[0],
                                         EngineString(STR_YES_KEY)[0])
                               ? BROWSER_ACTION_DISCARD
                               : BROWSER_ACTION_GOTO;
      break;
    default:
      if (BrowserStatus == BROWSER_WARNING_IF && TimeOut > 0) {
        ShowWarningWithTimeout(Message, TimeOut);
      } else {
        ShowAcknowledgeDialog(Message);
      }
      break;
  }
  // Just the text from GetToken is a copy to free; the other two sources keep their strings.
  if (OpCodeText != NULL) {
    FreePoolBuffer(OpCodeText);
  }
}

// Needs the statement area, the column widths and the menu options to be set up by FormDisplay. It
// returns an error only when an option could not be drawn and gMisMatch is not set; what the user
// chose is in gUserInput.
EFI_STATUS RunDisplayLoop(VOID) {
  UINTN L = gStatementDimensions.LeftColumn, R = gStatementDimensions.RightColumn;
  UINTN T = gStatementDimensions.TopRow, B = gStatementDimensions.BottomRow;
  // Options fill rows T + 1 to B - 2, with the arrows on rows T and B - 1. For T = 4 and B = 22
  // that is rows 5 to 20, so H = 16.
  UINTN H = B - T - 2;
  gModalSkipColumn = (R - L) / 6;
  BOOLEAN Modal = IsModal();
  // A modal form has no help column and is inset on both sides instead: an area 80 wide gives m =
  // 13 and leaves 54 columns.
  UINTN m = Modal ? gModalSkipColumn : 0;
  UINTN ArrowColumn = L + gPromptBlockWidth + gOptionBlockWidth + 1;
  UINTN BlankWidth = Modal ? (R - L > 2 * m ? R - L - 2 * m : 1) : (R - L > gHelpBlockWidth ? R - L - gHelpBlockWidth : 1);

  LIST_ENTRY *TopOfScreen, *NewPos;
  UINTN SkipValue;
  ChooseHighlightAndTop(&TopOfScreen, &NewPos, &SkipValue);
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);

  UI_CONTROL_STATE ControlFlag = CfInitialization;
  UI_SCREEN_OPERATION ScreenOperation = UiNoOperation;
  // Repaint asks for the whole page, NewLine for a rebuilt help text. SavedMenuOption is the
  // option whose highlight has to be taken back when the highlight moves.
  BOOLEAN Repaint = TRUE, NewLine = TRUE;
  UI_MENU_OPTION *SavedMenuOption = NULL;
  HelpText Help;
  BROWSER_HOT_KEY *HotKey = NULL;
  EFI_INPUT_KEY Key = {0, 0};
  EFI_STATUS Result = EFI_SUCCESS;

  // SkipValue counts the lines of the top entry that are scrolled off above the page, so it
  // applies to that entry alone.
  auto Draw = [&](UI_MENU_OPTION *MenuOption, BOOLEAN Highlight, BOOLEAN UpdateCol) {
    UINTN BeginCol = L + m;
    return DrawMenuOption(MenuOption, MenuOption->Col > BeginCol ? MenuOption->Col - BeginCol : 0, BeginCol,
                          &MenuOption->Link == TopOfScreen ? SkipValue : 0, B - 2, Highlight, UpdateCol);
  };
  // Common end of the vertical movements. A date or time is three menu options, so the top and the
  // highlight are aligned before they are remembered; otherwise a page could start in the middle
  // of one.
  auto MovementTail = [&]() {
    RefreshStatusBar(INPUT_ERROR, FALSE);
    AlignDateTimeField(TRUE, &TopOfScreen);
    AlignDateTimeField(TRUE, &NewPos);
    RememberHighlight(NewPos, TopOfScreen, SkipValue);
    NewLine = TRUE;
    ControlFlag = CfRepaint;
  };

  for (;;) {
    switch (ControlFlag) {
      case CfInitialization:
        // A form of the same form set is painted over the old page; another form set gets a
        // cleared area first.
        if (gOldFormEntry.HiiHandle != gFormData->HiiHandle ||
            CompareMem(&gOldFormEntry.FormSetGuid, &gFormData->FormSetGuid, sizeof(EFI_GUID)) != 0) {
          ClearLines(L, R, T, B - 1, GetFieldTextColor());
        }
        ControlFlag = CfUiNoOperation;
        break;

      case CfRepaint: {
        ControlFlag = CfRefreshHighLight;
        // When just the highlight moved, the page stays and the next state redraws the two options
        // concerned.
        if (!Repaint) {
          break;
        }
        SetAttribute(GetFieldTextColor());
        PrintStringAtWidth(L + m, T, u"", Modal ? BlankWidth : R - L);
        // Something lies above the page when the top is not the first entry or when part of the
        // top entry is scrolled off.
        if (TopOfScreen != gMenuOption.ForwardLink || SkipValue != 0) {
          SetAttribute(GetArrowColor());
          PrintCharAt(ArrowColumn, T, ARROW_UP);
        }
        BOOLEAN DownArrow = FALSE;
        UINTN Row = T + 1;
        SavedMenuOption = NULL;
        for (LIST_ENTRY *Link = TopOfScreen; Link != &gMenuOption && Row <= B - 2; Link = Link->ForwardLink) {
          UI_MENU_OPTION *MenuOption = MENU_OPTION_FROM_LINK(Link);
          // The movement states work with these rows later. They treat a Row of 0 as an entry
          // whose line count must be refreshed first.
          MenuOption->Row = Row;
          MenuOption->Col = L + 3 + m + (MenuOption->NestInStatement ? 2 : 0);
          MenuOption->OptCol = L + 3 + gPromptBlockWidth + m;
          BOOLEAN Highlight = Link == NewPos && IsSelectable(MenuOption);
          EFI_STATUS Status = Draw(MenuOption, Highlight, TRUE);
          if (EFI_ERROR(Status)) {
            // With gMisMatch set, the failed drawing is no error to the caller: the loop ends
            // normally and the next call restores the place.
            Result = gMisMatch ? EFI_SUCCESS : Status;
            ControlFlag = CfExit;
            break;
          }
          if (Link == NewPos) {
            SavedMenuOption = MenuOption;
          }
          // The top entry takes up just its visible lines: 5 lines with SkipValue 2 use 3 rows.
          // The cap keeps the unsigned subtraction from wrapping.
          UINTN Skip = MenuOption->Skip - (Link == TopOfScreen ? (SkipValue < MenuOption->Skip ? SkipValue : MenuOption->Skip) : 0);
          Row += Skip;
          if (Row > B - 2) {
            // Row is now the first row after the entry. At B - 1 the entry just fits, so the arrow
            // needs a following entry; beyond that the entry itself is cut off.
            DownArrow = Link->ForwardLink != &gMenuOption || Row > B - 1;
          }
        }
        // The break above left just the inner loop; this one leaves the state before more is
        // painted.
        if (ControlFlag == CfExit) {
          break;
        }
        SetAttribute(GetFieldTextColor());
        for (; Row <= B - 2; Row++) {
          PrintStringAtWidth(L + m, Row, u"", BlankWidth);
        }
        PrintStringAtWidth(L + m, B - 1, u"", Modal ? BlankWidth : R - L);
        if (DownArrow) {
          SetAttribute(GetArrowColor());
          PrintCharAt(ArrowColumn, B - 1, ARROW_DOWN);
        }
        SetAttribute(GetFieldTextColor());
        break;
      }

      case CfRefreshHighLight: {
        ControlFlag = CfUpdateHelpString;
        RememberHighlight(NewPos, TopOfScreen, SkipValue);
        UI_MENU_OPTION *MenuOption = OptionAt(NewPos);
        if (MenuOption == NULL) {
          RefreshKeyHelp(gFormData, NULL, FALSE);
          break;
        }
        // The repaint has already drawn the highlight, so the key help is all that is left to
        // refresh.
        if (Repaint) {
          RefreshKeyHelp(gFormData, MenuOption->ThisTag, FALSE);
          break;
        }
        if (SavedMenuOption != MenuOption) {
          if (SavedMenuOption != NULL) {
            Draw(SavedMenuOption, FALSE, FALSE);
          }
          if (IsSelectable(MenuOption)) {
            Draw(MenuOption, TRUE, FALSE);
          }
          SavedMenuOption = MenuOption;
          RefreshKeyHelp(gFormData, MenuOption->ThisTag, FALSE);
        }
        break;
      }

      case CfUpdateHelpString:
        ControlFlag = CfPrepareToReadKey;
        // There is no help column to fill. Repaint also stays set this way, so a modal form is
        // painted in full on each pass.
        if (Modal) {
          break;
        }
        // Rebuilding returns to the first help page. The U and D keys come here with both flags
        // clear, so they keep the page they chose.
        if (NewLine || Repaint) {
          BuildHelp(Help, OptionAt(NewPos));
        }
        PrintHelpPage(Help);
        NewLine = Repaint = FALSE;
        break;

      case CfPrepareToReadKey:
        ScreenOperation = UiNoOperation;
        ControlFlag = CfReadKey;
        break;

      case CfReadKey: {
        ControlFlag = CfScreenOperation;
        EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
        if (EFI_ERROR(Status)) {
          UINTN Source = WaitForInput();
          if (Source == 1) {
            // The next call returns to the remembered place, so a refresh does not move the user's
            // highlight.
            gMisMatch = TRUE;
            gUserInput->Action = BROWSER_ACTION_NONE;
            ControlFlag = CfExit;
            break;
          }
          if (Source == 2) {
            gUserInput->Action = BROWSER_ACTION_FORM_EXIT;
            ControlFlag = CfExit;
            break;
          }
          // WaitForInput does not consume the key; the state runs again to read it.
          ControlFlag = CfReadKey;
          break;
        }
        UI_MENU_OPTION *MenuOption = OptionAt(NewPos);
        BOOLEAN Editable = MenuOption != NULL && !MenuOption->GrayOut && !MenuOption->ReadOnly;
        switch (Key.UnicodeChar) {
          case CHAR_CARRIAGE_RETURN:
            if (Editable) {
              // Zero marks a plain edit; the plus and minus keys set a direction instead, for the
              // same ProcessQuestion call.
              gDirection = 0;
              ScreenOperation = UiSelect;
            }
            break;
          case u' ':
            if (Editable && OpCodeOf(MenuOption) == EFI_IFR_CHECKBOX_OP) {
              ScreenOperation = UiSelect;
            }
            break;
          case u'+':
          case u'-':
            // A numeric question with step 0 cannot be changed by plus and minus.
            if (Editable && (IsDateTime(MenuOption) || (OpCodeOf(MenuOption) == EFI_IFR_NUMERIC_OP &&
                                                        GetNumericStep(MenuOption->ThisTag->OpCode) != 0))) {
              gDirection = Key.UnicodeChar == u'+' ? SCAN_RIGHT : SCAN_LEFT;
              CHAR16 *OptionString = NULL;
              Status = ProcessQuestion(MenuOption, TRUE, &OptionString, TRUE);
              if (OptionString != NULL) {
                FreePoolBuffer(OptionString);
              }
              if (!EFI_ERROR(Status)) {
                // A changed value ends the loop so that the browser can take it over; a failed
                // change just repaints the form.
                ControlFlag = CfExit;
              } else {
                Repaint = TRUE;
                ControlFlag = CfRepaint;
              }
            }
            break;
          case u'D':
          case u'd':
            if (Help.PageCount > 1 && Help.PageIndex + 1 < Help.PageCount) {
              Help.PageIndex++;
            }
            ControlFlag = CfUpdateHelpString;
            break;
          case u'U':
          case u'u':
            if (Help.PageCount > 1 && Help.PageIndex > 0) {
              Help.PageIndex--;
            }
            ControlFlag = CfUpdateHelpString;
            break;
          case u'^':
            ScreenOperation = UiUp;
            break;
          case u'V':
          case u'v':
            ScreenOperation = UiDown;
            break;
          case CHAR_NULL: {
            BOOLEAN Listed = FALSE;
            for (const ScanCodeOperation &Entry : kScanCodes) {
              if (Entry.ScanCode == Key.ScanCode) {
                Listed = TRUE;
                // Esc cannot leave a modal form. It still counts as listed, so it is not tried as
                // a hot key either.
                if (!(Modal && Key.ScanCode == SCAN_ESC)) {
                  ScreenOperation = Entry.Operation;
                }
              }
            }
            if (!Listed && !Modal) {
              HotKey = FindHotKey(&Key);
              if (HotKey != NULL) {
                ScreenOperation = UiHotKey;
              }
            }
            break;
          }
          default:
            break;
        }
        break;
      }

      case CfScreenOperation:
        // The movement and selection states use the option at NewPos without a check, so an empty
        // form lets just Esc and hot keys through.
        if (IsListEmpty(&gMenuOption) && ScreenOperation != UiReset && ScreenOperation != UiHotKey) {
          ControlFlag = CfReadKey;
          break;
        }
        switch (ScreenOperation) {
          case UiSelect:
            ControlFlag = CfUiSelect;
            break;
          case UiUp:
            ControlFlag = CfUiUp;
            break;
          case UiDown:
            ControlFlag = CfUiDown;
            break;
          case UiLeft:
            ControlFlag = CfUiLeft;
            break;
          case UiRight:
            ControlFlag = CfUiRight;
            break;
          case UiReset:
            ControlFlag = CfUiReset;
            break;
          case UiPageUp:
            ControlFlag = CfUiPageUp;
            break;
          case UiPageDown:
            ControlFlag = CfUiPageDown;
            break;
          case UiHotKey:
            ControlFlag = CfUiHotKey;
            break;
          default:
            ControlFlag = CfUiNoOperation;
            break;
        }
        break;

      case CfUiSelect: {
        UI_MENU_OPTION *MenuOption = OptionAt(NewPos);
        UINT8 OpCode = OpCodeOf(MenuOption);
        if (OpCode == EFI_IFR_TEXT_OP) {
          ControlFlag = CfUiNoOperation;
          break;
        }
        // These have no value to edit: choosing them is the result, and the browser acts on the
        // selected statement.
        if (OpCode == EFI_IFR_ACTION_OP || OpCode == EFI_IFR_RESET_BUTTON_OP || OpCode == EFI_IFR_REF_OP) {
          gUserInput->SelectedStatement = MenuOption->ThisTag;
          ControlFlag = CfExit;
          break;
        }
        RefreshKeyHelp(gFormData, MenuOption->ThisTag, TRUE);
        CHAR16 *OptionString = NULL;
        EFI_STATUS Status = ProcessQuestion(MenuOption, TRUE, &OptionString, TRUE);
        if (OptionString != NULL) {
          FreePoolBuffer(OptionString);
        }
        if (!EFI_ERROR(Status)) {
          gUserInput->SelectedStatement = MenuOption->ThisTag;
          ControlFlag = CfExit;
          break;
        }
        RefreshKeyHelp(gFormData, MenuOption->ThisTag, FALSE);
        // The edit may have drawn over the page, so both the options and the help text are
        // restored.
        Repaint = NewLine = TRUE;
        ControlFlag = CfRepaint;
        break;
      }

      case CfUiReset:
        if (IsRegularFormClass()) {
          gUserInput->Action = BROWSER_ACTION_FORM_EXIT;
          ControlFlag = CfExit;
        } else {
          ControlFlag = CfRepaint;
        }
        break;

      case CfUiLeft: {
        UI_MENU_OPTION *MenuOption = OptionAt(NewPos);
        // The three fields of a date or time are neighbours in the list with Sequence 0 to 2;
        // stopping at 0 here, and at 2 for the right key, stays inside them.
        if (IsDateTime(MenuOption) && MenuOption->Sequence != 0) {
          NewPos = NewPos->BackLink;
        }
        ControlFlag = CfUiNoOperation;
        break;
      }

      case CfUiRight: {
        UI_MENU_OPTION *MenuOption = OptionAt(NewPos);
        if (IsDateTime(MenuOption) && MenuOption->Sequence != 2) {
          NewPos = NewPos->ForwardLink;
        }
        ControlFlag = CfUiNoOperation;
        break;
      }

      case CfUiUp: {
        LIST_ENTRY *SavedListEntry = NewPos;
        UI_MENU_OPTION *Old = OptionAt(NewPos);
        BOOLEAN OldSelectable = IsSelectable(Old);
        UINTN OldRow = Old->Row;
        // Starts from the first field, so that the step back leaves the whole date or time.
        AlignDateTimeField(TRUE, &NewPos);
        LIST_ENTRY *Found = NewPos->BackLink;
        INTN Distance = Found == &gMenuOption ? -1
                                              : MoveToSelectable(TRUE, &Found, OldRow > T + 1 ? OldRow - (T + 1) : 0, FALSE);
        if (Distance < 0) {
          if (TopOfScreen == gMenuOption.ForwardLink && SkipValue == 0) {
            // Wrap to the end of the form.
            LIST_ENTRY *Last = gMenuOption.BackLink;
            TopOfScreen = FindTopOfScreenAbove(Last, H - 1, &SkipValue);
            NewPos = Last;
            MoveToSelectable(TRUE, &NewPos, H - 1, TRUE);
          } else {
            // The start of the form is shown first with the highlight unchanged; only a further
            // press from there wraps to the end.
            TopOfScreen = gMenuOption.ForwardLink;
            SkipValue = 0;
            NewPos = SavedListEntry;
          }
          Repaint = TRUE;
        } else {
          UI_MENU_OPTION *New = OptionAt(Found);
          // The new entry becomes the top when the rows above the old one cannot hold it. With T =
          // 4, an old row of 6 leaves one row free, and an entry of 2 lines scrolls.
          if (OldRow < T + 1 + New->Skip + (UINTN) Distance) {
            TopOfScreen = Found;
            SkipValue = 0;
            Repaint = TRUE;
          }
          // An unselectable entry was brought into view for reading. The highlight stays on the
          // old entry as long as that can still share the page with it.
          if (!IsSelectable(New) && OldSelectable && (UINTN) Distance + New->Skip + 1 <= (B - 1) - (T + 1)) {
            NewPos = SavedListEntry;
          } else {
            NewPos = Found;
          }
        }
        MovementTail();
        break;
      }

      case CfUiPageUp:
        // More than a page of the top entry may be hidden: the page then moves within it, for H =
        // 16 from SkipValue 20 to 4.
        if (SkipValue >= H) {
          NewPos = TopOfScreen;
          SkipValue -= H;
          Repaint = NewLine = TRUE;
          ControlFlag = CfRepaint;
          break;
        }
        // The hidden lines of the top entry count towards the page: with H = 16 and 5 hidden
        // lines, the new top lies 11 rows above that entry.
        TopOfScreen = FindTopOfScreenAbove(TopOfScreen, H - SkipValue, &SkipValue);
        NewPos = TopOfScreen;
        MoveToSelectable(FALSE, &NewPos, H - 1, FALSE);
        Repaint = TRUE;
        MovementTail();
        break;

      case CfUiPageDown: {
        LIST_ENTRY *Link = TopOfScreen;
        UI_MENU_OPTION *MenuOption = OptionAt(Link);
        if (MenuOption->Row == 0) {
          RecountOptionRows(MenuOption);
        }
        // End is the first row after the entry, counting just the visible lines of the top one;
        // the walk stops at the entry that crosses the bottom.
        UINTN End = (T + 1) + MenuOption->Skip - (SkipValue < MenuOption->Skip ? SkipValue : MenuOption->Skip);
        while (End <= B - 1 && Link->ForwardLink != &gMenuOption) {
          Link = Link->ForwardLink;
          MenuOption = OptionAt(Link);
          if (MenuOption->Row == 0) {
            RecountOptionRows(MenuOption);
          }
          End += MenuOption->Skip;
        }
        if (Link->ForwardLink == &gMenuOption && End <= B - 1) {
          // The last entry ends on this page: the last selectable entry of the page.
          NewPos = Link;
          UINTN Above = MenuOption->Row > T + 1 ? MenuOption->Row - (T + 1) : H - 1;
          MoveToSelectable(TRUE, &NewPos, Above, TRUE);
        } else {
          if (Link == TopOfScreen) {
            // A single entry longer than the page is scrolled by one page of its own lines.
            SkipValue += H;
          } else {
            // Counts the lines of the cut entry already shown. With B = 22, 4 lines and End = 23,
            // it began at row 19 and showed 2, so the next page starts with its third line.
            SkipValue = (B - 1) + MenuOption->Skip > End ? (B - 1) + MenuOption->Skip - End : 0;
          }
          TopOfScreen = Link;
          NewPos = Link;
          MoveToSelectable(FALSE, &NewPos, H - 1, TRUE);
          Repaint = TRUE;
        }
        MovementTail();
        break;
      }

      case CfUiDown: {
        LIST_ENTRY *SavedListEntry = NewPos;
        UI_MENU_OPTION *Old = OptionAt(NewPos);
        BOOLEAN OldSelectable = IsSelectable(Old);
        // Row + Skip counts all lines of an entry; for the top entry the hidden ones must be taken
        // off again.
        UINTN TopSkip = NewPos == TopOfScreen ? SkipValue : 0;
        AlignDateTimeField(FALSE, &NewPos);
        Old = OptionAt(NewPos);
        UINTN End = Old->Row + Old->Skip;
        LIST_ENTRY *Found = NewPos->ForwardLink;
        INTN Distance;
        if (Found == &gMenuOption) {
          Distance = -1;
        } else if (End - TopSkip > B - 1) {
          // The current entry itself runs past the page, so the next one is taken as it is and the
          // scrolling below brings the rest into view.
          Distance = 0;
        } else {
          UINTN Gap = (B - 1) + TopSkip > End ? (B - 1) + TopSkip - End : 0;
          Distance = MoveToSelectable(FALSE, &Found, Gap, FALSE);
        }
        if (Distance < 0) {
          // Wrap to the start of the form.
          if (TopOfScreen != gMenuOption.ForwardLink || SkipValue != 0) {
            TopOfScreen = gMenuOption.ForwardLink;
            Repaint = TRUE;
            SavedMenuOption = NULL;
          }
          NewPos = gMenuOption.ForwardLink;
          MoveToSelectable(FALSE, &NewPos, H - 1, TRUE);
          SkipValue = 0;
          MovementTail();
          break;
        }
        AlignDateTimeField(FALSE, &Found);
        UI_MENU_OPTION *New = OptionAt(Found);
        if (New->Row == 0) {
          RecountOptionRows(New);
        }
        // Last row of the new entry. An old row of 19 with 1 line, followed by an entry of 3
        // lines, gives 19 + 1 + 3 - 1 = 22; for B = 22 that is 2 rows too many.
        UINTN LastRow = Old->Row + Old->Skip + New->Skip + (UINTN) Distance;
        LastRow = LastRow > 1 + TopSkip ? LastRow - 1 - TopSkip : 0;
        if (LastRow > B - 2) {
          // Scroll down until the new entry's last row is on the page.
          AlignDateTimeField(FALSE, &TopOfScreen);
          UINTN Excess = LastRow - (B - 2);
          UI_MENU_OPTION *TopOption = OptionAt(TopOfScreen);
          UINTN Shown = TopOption->Skip > SkipValue ? TopOption->Skip - SkipValue : 0;
          if (Excess < Shown) {
            SkipValue += Excess;
          } else {
            // Whole entries are scrolled off while the excess covers them. An excess of 4 takes a
            // top with 1 visible line and an entry of 2 lines, then hides 1 line of the next.
            Excess -= Shown;
            LIST_ENTRY *Link = TopOfScreen->ForwardLink;
            while (Link != Found && Link != &gMenuOption && Excess >= OptionAt(Link)->Skip) {
              Excess -= OptionAt(Link)->Skip;
              Link = Link->ForwardLink;
            }
            if (Link == &gMenuOption) {
              Link = Found;
            }
            TopOfScreen = Link;
            // When the new entry becomes the top, it starts with its first line even if it is
            // longer than the page.
            SkipValue = Link == Found ? 0 : Excess;
          }
          Repaint = TRUE;
        } else if (!IsSelectable(New)) {
          // It fits but cannot be chosen: go on down from it.
          NewPos = Found;
          // CfScreenOperation turns this back into CfUiDown, which then starts from the
          // unselectable entry.
          ScreenOperation = UiDown;
          ControlFlag = CfScreenOperation;
          break;
        }
        if (!IsSelectable(New) && OldSelectable && (UINTN) Distance + New->Skip + 1 <= (B - 1) - (T + 1)) {
          NewPos = SavedListEntry;
        } else {
          NewPos = Found;
        }
        MovementTail();
        break;
      }

      case CfUiNoOperation:
        ControlFlag = CfRepaint;
        break;

      case CfUiHotKey:
        if (ConfirmHotKey(HotKey)) {
          gUserInput->Action = HotKey->Action;
          // The default id has a meaning just for an action that loads defaults, so it is left
          // alone otherwise.
          if ((HotKey->Action & BROWSER_ACTION_DEFAULT) != 0) {
            gUserInput->DefaultId = HotKey->DefaultId;
          }
          ControlFlag = CfExit;
        } else {
          Repaint = NewLine = TRUE;
          ControlFlag = CfRepaint;
        }
        break;

      case CfExit:
        // The loop's one way out, so the help buffers are freed whatever ended it.
        SetAttribute(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
        FreeHelp(Help);
        return Result;

      default:
        ControlFlag = CfRepaint;
        break;
    }
  }
}

// What the form display engine's files share: the menu options of one FormDisplay call, the
// highlight memory, the engine's strings, the statement area and its column widths, and the
// functions of each part (display loop, value text, input, menu list, pop-up service).
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CustomizedDisplayLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiPopup.h>

#include "formpainterStrings.h"

// ---- the driver ----
#define FORM_DISPLAY_DRIVER_SIGNATURE SIGNATURE_32('F', 'D', 'D', 'V')

typedef struct {
  UINT64 Signature;
  EFI_HANDLE Handle;
  FORM_PAINTER_PROTOCOL FormDisplayProtocol;
  EFI_HII_POPUP_PROTOCOL PopupProtocol;
} FORM_DISPLAY_DRIVER_PRIVATE_DATA;

extern FORM_DISPLAY_DRIVER_PRIVATE_DATA mPrivateData;
extern EFI_HII_HANDLE gHiiHandle;

EFI_STATUS EFIAPI InitializeDisplayEngine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UnloadDisplayEngine(EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI FormDisplay(FORM_PAINTER_FORM *FormData, USER_INPUT *UserInputData);
VOID EFIAPI ExitDisplay(VOID);

// ---- engine strings ----
// The engine string of Id, loaded at entry (a copy of "!" when missing); never NULL.
CONST CHAR16 *EngineString(EFI_STRING_ID Id);
// The form's string Id from its package, a fresh pool copy ("!" when missing).
CHAR16 *GetToken(EFI_STRING_ID Id, EFI_HII_HANDLE HiiHandle);

// ---- one call's state ----
extern FORM_PAINTER_FORM *gFormData;
extern USER_INPUT *gUserInput;
extern EFI_SCREEN_DESCRIPTOR gStatementDimensions;
extern UINT16 gOptionBlockWidth;
extern UINT16 gPromptBlockWidth;
extern UINT16 gHelpBlockWidth;
extern UINTN gModalSkipColumn;
// Set when the loop ended on a repaired value or the refresh event: the next call restores the
// remembered place.
extern BOOLEAN gMisMatch;
// The adjustment direction: 0 after Enter, SCAN_RIGHT (3) after '+', SCAN_LEFT (4) after '-'.
extern UINT16 gDirection;

// ---- menu options (one per screen entry; three for a date or time) ----
#define UI_MENU_OPTION_SIGNATURE SIGNATURE_32('u', 'i', 'm', 'm')

typedef struct {
  UINT64 Signature;
  LIST_ENTRY Link;
  EFI_HII_HANDLE Handle;
  FORM_PAINTER_STATEMENT *ThisTag;
  UINT16 EntryNumber;
  UINTN Row;
  UINTN Col;
  UINTN OptCol;
  CHAR16 *Description;
  UINTN Skip;
  UINTN Sequence;
  BOOLEAN GrayOut;
  BOOLEAN ReadOnly;
  BOOLEAN IsQuestion;
  BOOLEAN NestInStatement;
} UI_MENU_OPTION;

#define MENU_OPTION_FROM_LINK(a) BASE_CR(a, UI_MENU_OPTION, Link)
#define STATEMENT_FROM_LINK(a) BASE_CR(a, FORM_PAINTER_STATEMENT, DisplayLink)
#define OPTION_FROM_LINK(a) BASE_CR(a, DISPLAY_QUESTION_OPTION, Link)

extern LIST_ENTRY gMenuOption;

typedef struct {
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  UINT16 HLTQuestionId;
  UINT8 *HLTOpCode;
  UINTN HLTIndex;
  UINTN HLTSequence;
  UINT16 TOSQuestionId;
  UINT8 *TOSOpCode;
  UINTN TOSIndex;
  UINT16 SkipValue;
} DISPLAY_HIGHLIGHT_MENU_INFO;

extern DISPLAY_HIGHLIGHT_MENU_INFO gHighligthMenuInfo;

// The last displayed form.
typedef struct {
  EFI_HII_HANDLE HiiHandle;
  EFI_GUID FormSetGuid;
  UINT16 FormId;
} FORM_DISPLAY_LAST_FORM;
extern FORM_DISPLAY_LAST_FORM gOldFormEntry;

// Menu list (MenuOption.cpp).
VOID BuildMenuOptions(VOID);
VOID FreeMenuOptions(VOID);
UINTN GetPromptWidth(UI_MENU_OPTION *MenuOption, UINTN *AdjustValue);
BOOLEAN HasValueColumn(UI_MENU_OPTION *MenuOption);
UINTN SplitLineByWidth(CONST CHAR16 *String, UINTN Width, UINTN *GlyphWidth, UINTN *Index, CHAR16 **OutputString);
UINTN LineCountOfText(CONST CHAR16 *String, UINTN Width);
VOID RecountOptionRows(UI_MENU_OPTION *MenuOption);
EFI_STATUS DrawMenuOption(UI_MENU_OPTION *MenuOption, UINTN SkipWidth, UINTN BeginCol, UINTN SkipLine,
                          UINTN BottomRow, BOOLEAN Highlight, BOOLEAN UpdateCol);
BOOLEAN IsSelectable(UI_MENU_OPTION *MenuOption);
INTN MoveToSelectable(BOOLEAN GoUp, LIST_ENTRY **CurrentPosition, UINTN GapToTop, BOOLEAN FindInForm);
BOOLEAN AlignDateTimeField(BOOLEAN GoUp, LIST_ENTRY **CurrentPosition);
LIST_ENTRY *FindTopOfScreenAbove(LIST_ENTRY *Position, UINTN Rows, UINTN *SkipValue);
VOID RememberHighlight(LIST_ENTRY *Highlight, LIST_ENTRY *TopOfScreen, UINTN SkipValue);
VOID ChooseHighlightAndTop(LIST_ENTRY **TopOfScreen, LIST_ENTRY **Highlight, UINTN *SkipValue);
BROWSER_HOT_KEY *FindHotKey(EFI_INPUT_KEY *KeyData);
VOID FreeHighlightMemory(VOID);
// The question id of a statement (offset 6 when the opcode is longer than 12 bytes), or 0.
UINT16 QuestionIdOf(CONST FORM_PAINTER_STATEMENT *Statement);
// A 16-bit field of a statement's opcode inside its length, or 0.
UINT16 OpCodeUint16(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset);
UINT8 OpCodeUint8(CONST EFI_IFR_OP_HEADER *OpCode, UINTN Offset);

// Value text and comparison (ProcessOptions.cpp).
EFI_STATUS ProcessQuestion(UI_MENU_OPTION *MenuOption, BOOLEAN Selected, CHAR16 **OptionString, BOOLEAN SkipErrorValue);
EFI_STATUS CompareQuestionValues(CONST QUESTION_VALUE *Value1, CONST QUESTION_VALUE *Value2, INTN *Result,
                                 EFI_HII_HANDLE HiiHandle);
DISPLAY_QUESTION_OPTION *FindOptionByValue(FORM_PAINTER_STATEMENT *Question, QUESTION_VALUE *OptionValue);
UINT64 ValueAsUint64(CONST QUESTION_VALUE *Value);
UINT64 ReadArrayValue(CONST VOID *Array, UINT8 Type, UINTN Index);
VOID WriteArrayValue(VOID *Array, UINT8 Type, UINTN Index, UINT64 Value);
BOOLEAN FindArrayValue(CONST VOID *Array, UINT8 Type, UINT64 Value, UINTN ElementCount, UINTN *Index);
// Elements an ordered list's array holds: min(MaxContainers, BufferLen / element size).
UINTN OrderedListCapacity(FORM_PAINTER_STATEMENT *Question, UINT8 ValueType);
UINT8 OrderedListValueType(FORM_PAINTER_STATEMENT *Question);
EFI_STATUS FormatNumericValue(FORM_PAINTER_STATEMENT *Question, CHAR16 *FormattedNumber, UINTN BufferSize);
VOID AppendNarrowText(CHAR16 *Destination, UINTN Capacity, CONST CHAR16 *Text);
UINTN OptionValueLength(CONST EFI_IFR_ONE_OF_OPTION *Option);
// An option's value type (0xFF, no type, for an opcode too short to hold one) and text id (0).
UINT8 OptionTypeOf(CONST DISPLAY_QUESTION_OPTION *Option);
EFI_STRING_ID OptionTextOf(CONST DISPLAY_QUESTION_OPTION *Option);
// Width in bytes of an option value of Type (0 for types other than 0-3).
UINTN ValueTypeWidth(UINT8 Type);

// Input (InputHandler.cpp).
VOID EFIAPI DrawInputPopUp(UINTN RequestedWidth, UINTN NumberOfLines, ...);
EFI_STATUS ReadStringInput(UI_MENU_OPTION *MenuOption, CONST CHAR16 *Prompt, CHAR16 *StringPtr);
EFI_STATUS ProcessPassword(UI_MENU_OPTION *MenuOption);
EFI_STATUS ReadNumericInput(UI_MENU_OPTION *MenuOption);
EFI_STATUS SelectFromPopUp(UI_MENU_OPTION *MenuOption);
EFI_STATUS OrderOptionsByValue(FORM_PAINTER_STATEMENT *Question, UINTN *PopUpMenuLines);
VOID FixDayOfMonth(QUESTION_VALUE *QuestionValue, UINTN Field);
UINTN DaysOfMonth(UINT16 Year, UINT8 Month);
VOID GetStringLengthBounds(CONST EFI_IFR_OP_HEADER *OpCode, UINT16 *Minimum, UINT16 *Maximum);
// An acknowledge dialog: an empty line, Message, "Press ENTER to continue", an empty line, until Enter.
VOID ShowAcknowledgeDialog(CONST CHAR16 *Message);

// Display loop (FormDisplayLoop.cpp).
EFI_STATUS RunDisplayLoop(VOID);
VOID ShowBrowserStatus(VOID);

// Pop-up service (Popup.cpp, current release).
EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle, EFI_HII_POPUP_TYPE PopupType,
                              EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection);
UINTN GetNextMessageLine(CONST CHAR16 *Message, UINTN *Index, UINTN *Width, CHAR16 **Line);

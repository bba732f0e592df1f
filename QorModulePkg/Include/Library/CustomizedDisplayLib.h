// The display-customisation library of the form display engine: how a page looks around the
// questions (frame, title, key help, status line, front-page banner), the colours of every kind
// of text, the centred dialog, the save-or-discard question, the form time-out and the print
// primitives that honour the narrow and wide glyph markers (0xFFF0, 0xFFF1).
#pragma once

#include <Uefi.h>
#include <Protocol/FormPainter.h>
#include <Protocol/SimpleTextIn.h>

// Glyph-width markers inside display text; they take no column.
#define NARROW_CHAR 0xFFF0
#define WIDE_CHAR 0xFFF1

// Box-drawing characters, arrows and shapes: Protocol/SimpleTextOut.h.
#include <Protocol/SimpleTextOut.h>

// Form classes.
#define FORMSET_CLASS_PLATFORM_SETUP 0x0001
#define FORMSET_CLASS_FRONT_PAGE 0x0002

// Status-line areas of RefreshStatusBar.
#define INPUT_ERROR 1
#define NV_UPDATE_REQUIRED 2

// Banner table: rows x alignments of string ids (left, centre, right).
#define BANNER_HEIGHT 6
#define BANNER_COLUMNS 3

// The front-page form set (class 2 by its own GUID or a class GUID).
#define FRONT_PAGE_FORMSET_GUID \
  { 0x9e0c30bc, 0x3f06, 0x4ba6, { 0x82, 0x88, 0x09, 0x17, 0x9b, 0x85, 0x5d, 0xbe } }

// The banner row x alignment table of the front page; allocated zeroed on first use.
extern UINT16 *gBannerData;
// The form class of the last frame: FORMSET_CLASS_PLATFORM_SETUP or FORMSET_CLASS_FRONT_PAGE.
extern UINT16 gClassOfVfr;

// Frame, key help and status line.
EFI_STATUS EFIAPI DisplayPageFrame(FORM_PAINTER_FORM *FormData, EFI_SCREEN_DESCRIPTOR *ScreenForStatement);
VOID EFIAPI RefreshKeyHelp(FORM_PAINTER_FORM *FormData, FORM_PAINTER_STATEMENT *Statement, BOOLEAN Selected);
EFI_STATUS EFIAPI PrintHotKeyList(FORM_PAINTER_FORM *FormData, BOOLEAN Show);
VOID EFIAPI RefreshStatusBar(UINTN MessageType, BOOLEAN State);
VOID EFIAPI ClearLines(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN TextAttribute);
VOID EFIAPI ClearDisplayPage(VOID);
// The page-cleared mark: set by ClearDisplayPage, consumed by DisplayPageFrame.
BOOLEAN EFIAPI IsPageCleared(VOID);

// A centred box of the lines (CHAR16 pointers, NULL-terminated); with Key, waits for one key.
VOID EFIAPI CreateDialog(EFI_INPUT_KEY *Key, ...);
// The save-or-discard question: BROWSER_ACTION_SUBMIT, BROWSER_ACTION_DISCARD or BROWSER_ACTION_NONE.
UINTN EFIAPI ConfirmDataChange(VOID);

// Colours.
UINT8 EFIAPI GetPopupColor(VOID);
UINT8 EFIAPI GetPopupInverseColor(VOID);
UINT8 EFIAPI GetPickListColor(VOID);
UINT8 EFIAPI GetArrowColor(VOID);
UINT8 EFIAPI GetInfoTextColor(VOID);
UINT8 EFIAPI GetHelpTextColor(VOID);
UINT8 EFIAPI GetGrayedTextColor(VOID);
UINT8 EFIAPI GetHighlightColor(VOID);
UINT8 EFIAPI GetFieldTextColor(VOID);
UINT8 EFIAPI GetSubtitleTextColor(VOID);

// Form properties.
UINT64 EFIAPI FormTimeoutDefault(FORM_PAINTER_FORM *FormData);
BOOLEAN EFIAPI IsRegularFormClass(VOID);
UINT64 EFIAPI GetNumericStep(CONST EFI_IFR_OP_HEADER *OpCode);

// Reads a key, waiting on the console's key event while none is ready.
EFI_STATUS EFIAPI WaitForKeyStroke(EFI_INPUT_KEY *Key);

// Print primitives: the text (formatted) at (Column, Row), or at the cursor when Column is
// (UINTN) -1, padded with spaces to Width columns; the characters printed.
UINTN EFIAPI PrintFormattedAt(UINTN Width, UINTN Column, UINTN Row, CONST CHAR16 *Format, ...);
UINTN EFIAPI PrintStringAt(UINTN Column, UINTN Row, CONST CHAR16 *String);
UINTN EFIAPI PrintStringAtWidth(UINTN Column, UINTN Row, CONST CHAR16 *String, UINTN Width);
UINTN EFIAPI PrintCharAt(UINTN Column, UINTN Row, CHAR16 Character);
// 2 x (display columns) + 2: narrow glyphs count 1, wide 2, the markers nothing.
UINTN EFIAPI StringDisplayWidth(CONST CHAR16 *String);
// The display columns of String (StringDisplayWidth / 2 - 1).
UINTN EFIAPI StringDisplayColumns(CONST CHAR16 *String);
// Like the above over the first Length characters.
UINTN EFIAPI StringDisplayColumnsN(CONST CHAR16 *String, UINTN Length);

EFI_STATUS EFIAPI CustomizedDisplayLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI CustomizedDisplayLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The editors' status bar on the last row: the cursor's place in the file, a message shown for
// one draw, the insert mode and the help key.
#include "Debug1Commands.h"
#include "EditorBars.h"

#include <Library/PrintLib.h>

namespace {

CHAR16 *mStatusText;
BOOLEAN mStatusTextChanged;
BOOLEAN mStatusNeedsRefresh;

// "|INS|   Help: Ctrl-E" starts this many columns before the row's end.
constexpr UINTN kRightFieldOffset = 21;

}  // namespace

EFI_STATUS StatusBarSetup(VOID) {
  StatusBarTeardown();
  mStatusTextChanged = TRUE;
  mStatusNeedsRefresh = TRUE;
  return StatusBarSetText(u"");
}

VOID StatusBarTeardown(VOID) {
  if (mStatusText != NULL) {
    FreePoolBuffer(mStatusText);
    mStatusText = NULL;
  }
}

EFI_STATUS StatusBarSetText(CONST CHAR16 *Text) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool((StrLen(Text) + 1) * sizeof(CHAR16), Text));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  StatusBarTeardown();
  mStatusText = Copy;
  mStatusTextChanged = TRUE;
  return EFI_SUCCESS;
}

CONST CHAR16 *StatusBarGetText(VOID) { return mStatusText; }

VOID StatusBarRequestDraw(VOID) { mStatusNeedsRefresh = TRUE; }

BOOLEAN StatusBarDrawRequested(VOID) { return mStatusNeedsRefresh; }

VOID StatusBarDraw(UINTN EditorFirst, UINTN LastRow, UINTN LastColumn, UINTN FileRow, UINTN FileColumn,
                   BOOLEAN InsertMode) {
  (VOID)EditorFirst;
  if (mStatusNeedsRefresh && !mStatusTextChanged) {
    StatusBarSetText(u"");  // a message is shown for one draw only
  }
  if (!mStatusNeedsRefresh && !mStatusTextChanged) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Attribute = static_cast<UINTN>(Out->Mode->Attribute);
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, EditorReverseAttribute(Attribute, FALSE));
  EditorBlankRow(LastRow, LastColumn, LastRow);
  CONST CHAR16 *Text = mStatusText != NULL ? mStatusText : u"";
  INT32 Row = static_cast<INT32>(LastRow - 1);
  if (FileRow == kEditorNoPosition || FileColumn == kEditorNoPosition) {
    ShellPrintFmt(0, Row, u"  %s", Text);
  } else {
    ShellPrintFmt(0, Row, u" %d,%d       %s", FileRow, FileColumn, Text);
  }
  // On a row narrower than the field it starts at column 0 and is cut before the last cell.
  UINTN Column = LastColumn > kRightFieldOffset ? LastColumn - kRightFieldOffset : 0;
  CHAR16 Field[kRightFieldOffset];
  PrintToUnicodeBuffer(Field, sizeof(Field), u"|%s|   Help: Ctrl-E", InsertMode ? u"INS" : u"OVR");
  UINTN Room = LastColumn > Column + 1 ? LastColumn - Column - 1 : 0;
  if (Room < StrLen(Field)) {
    Field[Room] = 0;
  }
  ShellPrintFmt(static_cast<INT32>(Column), Row, u"%s", Field);
  Out->SetAttribute(Out, Attribute);
  Out->EnableCursor(Out, TRUE);
  mStatusTextChanged = FALSE;
  mStatusNeedsRefresh = FALSE;
}

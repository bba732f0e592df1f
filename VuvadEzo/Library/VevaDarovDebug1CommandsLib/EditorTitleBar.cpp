// The editors' title bar: the title, the file name, its type and state, in reverse video on the
// first row.
#include "Debug1Commands.h"
#include "EditorBars.h"

namespace {

// Keeps a pool copy of the title and paints it with the file's name, type and state on screen row
// 0. TitleBarSetup replaces the copy, TitleBarDraw only reads it and TitleBarTeardown frees it; a
// draw without a copy prints an empty title. The pieces after the title are printed at position
// -1, -1, so each follows the one before it and the order of the calls is the layout.
CHAR16 *mTitleBarText;

// A file name's part after the last '\', padded to 23 columns: up to 20 characters and blanks,
// or the first 17 and "...   ".
constexpr UINTN kNameColumns = 23;
constexpr UINTN kNameShown = 20;
constexpr UINTN kNameCut = 17;

}  // namespace

EFI_STATUS TitleBarSetup(CONST CHAR16 *Title) {
  TitleBarTeardown();
  CONST CHAR16 *Text = Title != NULL ? Title : u"";
  mTitleBarText = static_cast<CHAR16 *>(AllocateCopyPool((StrLen(Text) + 1) * sizeof(CHAR16), Text));
  return mTitleBarText != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

VOID TitleBarTeardown(VOID) {
  if (mTitleBarText != NULL) {
    FreePoolBuffer(mTitleBarText);
    // Cleared so that a second teardown, or the one at the start of TitleBarSetup, does not free
    // the buffer twice.
    mTitleBarText = NULL;
  }
}

VOID TitleBarDraw(CONST CHAR16 *FileName, EDITOR_FILE_TYPE FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                  UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Read before the colours change, because the last line puts it back for later output.
  UINTN Attribute = static_cast<UINTN>(Out->Mode->Attribute);
  Out->SetAttribute(Out, EditorReverseAttribute(Attribute, TRUE));
  EditorBlankRow(1, LastColumn, LastRow);
  ShellPrintFmt(0, 0, u"%s ", mTitleBarText != NULL ? mTitleBarText : u"");
  if (FileName != NULL) {
    CONST CHAR16 *Base = FileName;
    for (CONST CHAR16 *At = FileName; *At != 0; At++) {
      // Base ends just after the last backslash; a name that ends in one leaves an empty part,
      // shown as 23 blanks.
      if (*At == u'\\') {
        Base = At + 1;
      }
    }
    CHAR16 Shown[kNameColumns + 1];
    UINTN Length = StrLen(Base);
    if (Length <= kNameShown) {
      CopyMem(Shown, Base, Length * sizeof(CHAR16));
    } else {
      // A 25-character name keeps 17 characters and gets three dots, so Length becomes 20 and 3
      // blanks follow.
      CopyMem(Shown, Base, kNameCut * sizeof(CHAR16));
      CopyMem(Shown + kNameCut, u"...", 3 * sizeof(CHAR16));
      Length = kNameCut + 3;
    }
    // SetMem16 takes its length in bytes, not characters.
    SetMem16(Shown + Length, (kNameColumns - Length) * sizeof(CHAR16), u' ');
    Shown[kNameColumns] = 0;
    ShellPrintFmt(-1, -1, u"%s", Shown);
  }
  switch (FileType) {
    case EditorFileAscii:
    case EditorFileUcs2:
      ShellPrintFmt(-1, -1, FileType == EditorFileAscii ? u"     ASCII     " : u"     UNICODE   ");
      // The blanks hold the mark's place, so Modified starts at the same column either way.
      ShellPrintFmt(-1, -1, ReadOnly ? u"ReadOnly   " : u"           ");
      break;
    case EditorHexDisk:
    case EditorHexMemory:
      ShellPrintFmt(-1, -1, u"Offset %X | Size %X", Offset, Size);
      break;
    default:
      break;
  }
  if (Modified) {
    ShellPrintFmt(-1, -1, u"Modified");
  }
  Out->SetAttribute(Out, Attribute);
}

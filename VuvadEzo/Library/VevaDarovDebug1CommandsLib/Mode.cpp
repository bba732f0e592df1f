// mode: lists the text modes of the console output device, or switches to the mode of the given
// columns and rows.
#include "Debug1Commands.h"

// The argument count alone picks the action: none lists the modes, two switch, and one or more
// than two is refused with SHELL_INVALID_PARAMETER. Every path after a successful parse ends at
// ShellParamFree, so a new early return would have to free Package itself.
SHELL_STATUS EFIAPI ModeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(gDebug1EmptyParamList, u"mode", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count == 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"mode");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Count > 2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDebug1HiiHandle, u"mode");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Count == 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_MODE_LIST_HEAD, gDebug1HiiHandle);
    // A mode number below MaxMode can still be unsupported, in which case QueryMode fails; that
    // number is left out and the listing goes on.
    for (UINTN Mode = 0; Mode < (UINTN)Out->Mode->MaxMode; Mode++) {
      UINTN Columns = 0;
      UINTN Rows = 0;
      if (EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows))) {
        continue;
      }
      ShellPrintHiiFmt(-1, -1, NULL, STR_MODE_LIST_ITEM, gDebug1HiiHandle, Columns, Rows,
                       Mode == (UINTN)Out->Mode->Mode ? u'*' : u' ');
    }
  } else {
    CONST CHAR16 *ColumnsText = ShellParamGetRaw(Package, 1);
    CONST CHAR16 *RowsText = ShellParamGetRaw(Package, 2);
    BOOLEAN Valid = TRUE;
    CONST CHAR16 *CONST Texts[] = {ColumnsText, RowsText};
    // Both texts are checked before either is converted, so two bad values give two messages. The
    // search is then skipped and Found stays FALSE, which adds the no-match message as well.
    for (CONST CHAR16 *Text : Texts) {
      if (!ShellIsNumber(Text, FALSE, FALSE)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gDebug1HiiHandle, u"mode", Text);
        Valid = FALSE;
      }
    }
    BOOLEAN Found = FALSE;
    if (Valid) {
      UINTN WantedColumns = ShellTextToUintn(ColumnsText);
      UINTN WantedRows = ShellTextToUintn(RowsText);
      // The first mode with both sizes equal ends the search, even if SetMode then fails. Found is
      // already TRUE by that time, so the failure is not also reported as a missing match.
      for (UINTN Mode = 0; Mode < (UINTN)Out->Mode->MaxMode && !Found; Mode++) {
        UINTN Columns = 0;
        UINTN Rows = 0;
        if (EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows)) || Columns != WantedColumns || Rows != WantedRows) {
          continue;
        }
        Found = TRUE;
        if (EFI_ERROR(Out->SetMode(Out, Mode))) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_MODE_SET_FAIL, gDebug1HiiHandle, u"mode");
          ShellStatus = SHELL_INVALID_PARAMETER;
        }
      }
    }
    if (!Found) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_MODE_NO_MATCH, gDebug1HiiHandle, u"mode");
      ShellStatus = SHELL_INVALID_PARAMETER;
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}

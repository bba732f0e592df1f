// Helpers every flow-control command shares: word comparison without case, the outside-a-script
// refusal and the current line number that error messages name.
#include "Level1Commands.h"

#include <Library/BaseLib.h>

BOOLEAN Level1WordsEqual(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  if (Left == NULL || Right == NULL) {
    return FALSE;
  }
  if (gShellCollation == NULL) {
    return StrCompare(Left, Right) == 0;
  }
  return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right)) == 0;
}

BOOLEAN Level1InScript(CONST CHAR16 *Name) {
  if (gShellProtocol != NULL && gShellProtocol->BatchIsActive() && ShellCommandGetCurrentScript() != NULL) {
    return TRUE;
  }
  ShellPrintHiiFmt(-1, -1, NULL, STR_NO_SCRIPT, gLevel1HiiHandle, Name);
  return FALSE;
}

UINTN Level1CurrentLineNumber(CONST SCRIPT_RECORD *Script) {
  if (Script == NULL || Script->CurrentLine == NULL || &Script->CurrentLine->Link == &Script->Lines) {
    return 0;
  }
  return Script->CurrentLine->LineNumber;
}

// The frame every level-3 handler starts with: bind the shell library, make sure the command
// library has its collation protocol, parse the words against the command's flag table.
#include "Level3Commands.h"

BOOLEAN Level3ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, BOOLEAN AlwaysAllowNumbers,
                               LIST_LINK **Package, SHELL_STATUS *ShellStatus) {
  *Package = NULL;
  *ShellStatus = SHELL_SUCCESS;
  ShellLibInitialize();
  ShellCommandLibInit();
  CHAR16 *Problem = NULL;
  EFI_STATUS Status = ShellParamParse(Table, Package, &Problem, TRUE, AlwaysAllowNumbers);
  if (!EFI_ERROR(Status) && *Package != NULL) {
    return TRUE;
  }
  if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROBLEM, gLevel3HiiHandle, Name, Problem);
    *ShellStatus = SHELL_INVALID_PARAMETER;
  }
  if (Problem != NULL) {
    FreePoolBuffer(Problem);
  }
  if (*Package != NULL) {
    ShellParamFree(*Package);
    *Package = NULL;
  }
  return FALSE;
}

BOOLEAN Level3WordsEqual(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  if (Left == NULL || Right == NULL) {
    return FALSE;
  }
  if (gShellCollation == NULL) {
    return StrCompare(Left, Right) == 0;
  }
  return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right)) == 0;
}

// The frame every level-3 handler starts with: bind the shell library, make sure the command
// library has its collation protocol, parse the words against the command's flag table.
#include "Level3Commands.h"

BOOLEAN Level3ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, BOOLEAN AlwaysAllowNumbers,
                               LIST_LINK **Package, SHELL_STATUS *ShellStatus) {
  *Package = NULL;
  *ShellStatus = SHELL_SUCCESS;
  ShellLibInitialize();
  ShellCommandLibInit();
  return ShellCommandParseArguments(Table, Name, AlwaysAllowNumbers, gLevel3HiiHandle, STR_GEN_PROBLEM, SHELL_SUCCESS,
                                    Package, ShellStatus);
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

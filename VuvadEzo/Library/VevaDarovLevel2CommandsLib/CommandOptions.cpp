// Option parsing shared by map, date, time, timezone, set, reset, load and parse.
#include "CommandOptions.h"

#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

BOOLEAN EFIAPI Level2ParseOptions(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *CommandName,
                                  BOOLEAN AllowNegativeNumbers, SHELL_STATUS OtherFailure, LIST_LINK **Package,
                                  SHELL_STATUS *Result) {
  return ShellCommandParseArguments(Table, CommandName, AllowNegativeNumbers, gLevel2HiiHandle, STR_GEN_PROBLEM,
                                    OtherFailure, Package, Result);
}

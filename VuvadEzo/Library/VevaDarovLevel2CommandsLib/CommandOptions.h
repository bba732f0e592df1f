// Option parsing shared by map, date, time, timezone, set, reset, load and parse.
#pragma once

#include <Uefi.h>
#include <Library/VevaDarovLib.h>

// Parses the running command's arguments against Table. TRUE with *Package set when that
// succeeded (the caller frees it with ShellParamFree). FALSE otherwise, with *Result: an unknown
// flag is reported with the library's unknown-flag message naming CommandName and gives
// SHELL_INVALID_PARAMETER; a lack of memory SHELL_OUT_OF_RESOURCES; any other parser failure gives
// OtherFailure.
BOOLEAN EFIAPI Level2ParseOptions(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *CommandName,
                                  BOOLEAN AllowNegativeNumbers, SHELL_STATUS OtherFailure, LIST_LINK **Package,
                                  SHELL_STATUS *Result);

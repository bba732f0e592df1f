// Option parsing shared by map, date, time, timezone, set, reset, load and parse.
#include "CommandOptions.h"

#include <Library/MemoryAllocationLib.h>

#include "Level2CommandsInternal.h"

BOOLEAN EFIAPI Level2ParseOptions(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *CommandName,
                                  BOOLEAN AllowNegativeNumbers, SHELL_STATUS OtherFailure, LIST_LINK **Package,
                                  SHELL_STATUS *Result) {
  CHAR16 *Problem = nullptr;
  *Package = nullptr;
  EFI_STATUS Status = ShellParamParse(Table, Package, &Problem, TRUE, AllowNegativeNumbers);
  if (!EFI_ERROR(Status)) {
    return TRUE;
  }
  *Result = OtherFailure;
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PROBLEM, gLevel2HiiHandle, CommandName, Problem);
    *Result = SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    FreePoolBuffer(Problem);
  }
  *Package = nullptr;
  return FALSE;
}

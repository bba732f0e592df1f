// The argument parsing every command handler starts with, shared by all command libraries so
// that each reports a bad flag and a lack of memory the same way.
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

BOOLEAN EFIAPI ShellCommandParseArguments(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *CommandName,
                                          BOOLEAN AllowNumbers, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID ProblemString,
                                          SHELL_STATUS OtherFailure, LIST_LINK **Package, SHELL_STATUS *ShellStatus) {
  CHAR16 *Problem = NULL;
  *Package = NULL;
  EFI_STATUS Status = ShellParamParse(Table, Package, &Problem, TRUE, AllowNumbers);
  if (!EFI_ERROR(Status) && *Package != NULL) {
    return TRUE;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    *ShellStatus = SHELL_OUT_OF_RESOURCES;
  } else if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, ProblemString, HiiHandle, CommandName, Problem);
    *ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    *ShellStatus = OtherFailure;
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

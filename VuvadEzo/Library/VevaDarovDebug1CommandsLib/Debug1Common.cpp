// The frame every Debug-1 handler starts with: binding, parsing, the unknown-flag message.
#include "Debug1Commands.h"

CONST SHELL_PARAM_CHECK gDebug1SfoParamList[] = {{u"-sfo", ParamFlag}, {NULL, ParamFlag}};
CONST SHELL_PARAM_CHECK gDebug1EmptyParamList[] = {{NULL, ParamFlag}};

BOOLEAN Debug1ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, BOOLEAN SkipBinding,
                               LIST_LINK **Package, SHELL_STATUS *ShellStatus) {
  *Package = NULL;
  *ShellStatus = SHELL_SUCCESS;
  if (!SkipBinding) {
    EFI_STATUS Bound = ShellLibInitialize();
    ASSERT_EFI_ERROR(Bound);
    Bound = ShellCommandLibInit();
    ASSERT_EFI_ERROR(Bound);
  }
  CHAR16 *Problem = NULL;
  EFI_STATUS Status = ShellParamParse(Table, Package, &Problem, TRUE, FALSE);
  if (!EFI_ERROR(Status) && *Package != NULL) {
    return TRUE;
  }
  if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PROBLEM, gDebug1HiiHandle, Name, Problem);
    *ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    ASSERT_EFI_ERROR(Status);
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

UINTN Debug1ArgumentCount(CONST LIST_LINK *Package) {
  UINTN Count = ShellParamCount(Package);
  return Count != 0 ? Count - 1 : 0;
}

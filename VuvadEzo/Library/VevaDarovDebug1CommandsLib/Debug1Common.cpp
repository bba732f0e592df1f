// The frame every Debug-1 handler starts with: binding, then the command libraries' shared parse.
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
  return ShellCommandParseArguments(Table, Name, FALSE, gDebug1HiiHandle, STR_GEN_PROBLEM, SHELL_SUCCESS, Package,
                                    ShellStatus);
}

UINTN Debug1ArgumentCount(CONST LIST_LINK *Package) {
  UINTN Count = ShellParamCount(Package);
  return Count != 0 ? Count - 1 : 0;
}

// The environment, the current directory, page break, the execution break, and the parse of the
// running command's own words.
#include "ShellLibInternal.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

CONST CHAR16 *EFIAPI ShellEnvGet(CONST CHAR16 *Name) {
  if (gShellProtocol == NULL || Name == NULL) {
    return NULL;
  }
  return gShellProtocol->GetEnv(Name);
}

EFI_STATUS EFIAPI ShellEnvSet(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile) {
  if (gShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  return gShellProtocol->SetEnv(Name, Value, Volatile);
}

CONST CHAR16 *EFIAPI ShellCurrentDirGet(CONST CHAR16 *DeviceName) {
  if (gShellProtocol == NULL) {
    return NULL;
  }
  return gShellProtocol->GetCurDir(DeviceName);
}

VOID EFIAPI ShellPageBreakSet(BOOLEAN Enable) {
  if (gShellProtocol == NULL) {
    return;
  }
  if (Enable) {
    gShellProtocol->EnablePageBreak();
  } else {
    gShellProtocol->DisablePageBreak();
  }
}

// CheckEvent clears a signalled event. The break is signalled again once seen, so that a command
// that polls it does not hide it from the script runner and the prompt loop, which clears it
// before every prompt.
BOOLEAN EFIAPI ShellGetExecutionBreak(VOID) {
  if (gShellProtocol == NULL || gBS == NULL || gShellProtocol->ExecutionBreak == NULL) {
    return FALSE;
  }
  if (EFI_ERROR(gBS->CheckEvent(gShellProtocol->ExecutionBreak))) {
    return FALSE;
  }
  gBS->SignalEvent(gShellProtocol->ExecutionBreak);
  return TRUE;
}

EFI_STATUS EFIAPI ShellParamParse(CONST SHELL_PARAM_CHECK *CheckList, LIST_LINK **CheckPackage, CHAR16 **ProblemParam,
                                  BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers) {
  if (CheckList == NULL || CheckPackage == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gShellParametersProtocol == NULL) {
    *CheckPackage = NULL;
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = ShellParamParseArgv(CheckList, CheckPackage, ProblemParam,
                                          (CONST CHAR16 *CONST *)gShellParametersProtocol->Argv,
                                          gShellParametersProtocol->Argc, AlwaysAllowNumbers);
  if (!EFI_ERROR(Status) && AutoPageBreak && ShellParamGetFlag(*CheckPackage, u"-b")) {
    ShellPageBreakSet(TRUE);
  }
  return Status;
}

// The level-1 command library's constructor and destructor: the string package and the
// registration of the nine flow-control commands.
#include "Level1Commands.h"

#include <Library/HiiLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HII_HANDLE gLevel1HiiHandle = NULL;

namespace {

EFI_GUID mLevel1HiiGuid = {0xdec5daa4, 0x6781, 0x4820, {0x9c, 0x63, 0xa7, 0xb0, 0xe4, 0xf1, 0xdb, 0x31}};

struct LEVEL1_COMMAND {
  CONST CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  EFI_STRING_ID HelpId;
  BOOLEAN CanAffectLastError;
};

// In registration order.
constexpr LEVEL1_COMMAND mLevel1Commands[] = {
    {u"stall", StallCommandHandler, STR_GET_HELP_STALL, FALSE},
    {u"for", ForCommandHandler, STR_GET_HELP_FOR, FALSE},
    {u"goto", GotoCommandHandler, STR_GET_HELP_GOTO, FALSE},
    {u"if", IfCommandHandler, STR_GET_HELP_IF, FALSE},
    {u"shift", ShiftCommandHandler, STR_GET_HELP_SHIFT, FALSE},
    {u"exit", ExitCommandHandler, STR_GET_HELP_EXIT, TRUE},
    {u"else", ElseCommandHandler, STR_GET_HELP_ELSE, FALSE},
    {u"endif", EndifCommandHandler, STR_GET_HELP_ENDIF, FALSE},
    {u"endfor", EndforCommandHandler, STR_GET_HELP_ENDFOR, FALSE},
};

}  // namespace

CONST CHAR16 *EFIAPI Level1CommandsManFile(VOID) { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (FixedPcdGet8(PcdShellSupportLevel) < 1) {
    return EFI_SUCCESS;
  }
  gLevel1HiiHandle = HiiAddPackageList(&mLevel1HiiGuid, ImageHandle, Level1CommandsStrings, NULL);
  if (gLevel1HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN WithHelp = FixedPcdGet8(PcdShellSupportLevel) >= 3;
  for (CONST LEVEL1_COMMAND &Command : mLevel1Commands) {
    ShellCommandRegister(Command.Name, Command.Handler, Level1CommandsManFile, 1, u"", Command.CanAffectLastError,
                         gLevel1HiiHandle, WithHelp ? Command.HelpId : 0);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gLevel1HiiHandle != NULL) {
    HiiRemovePackageList(gLevel1HiiHandle);
    gLevel1HiiHandle = NULL;
  }
  return EFI_SUCCESS;
}

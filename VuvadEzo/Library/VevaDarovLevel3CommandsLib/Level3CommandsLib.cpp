// The level-3 command library's constructor and destructor: the string package, the nine
// commands and the built-in alias cat.
#include "Level3Commands.h"

#include <Library/HiiLib.h>
#include <Library/PcdLib.h>

EFI_HII_HANDLE gLevel3HiiHandle = NULL;

namespace {

EFI_GUID mLevel3HiiGuid = {0x4344558d, 0x4ef9, 0x4725, {0xb1, 0xe4, 0x33, 0x76, 0xe8, 0xd6, 0x97, 0x4f}};

struct LEVEL3_COMMAND {
  CONST CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  EFI_STRING_ID HelpId;
  BOOLEAN CanAffectLastError;
};

// In registration order.
constexpr LEVEL3_COMMAND mLevel3Commands[] = {
    {u"type", TypeCommandHandler, STR_GET_HELP_TYPE, TRUE},
    {u"touch", TouchCommandHandler, STR_GET_HELP_TOUCH, TRUE},
    {u"ver", VerCommandHandler, STR_GET_HELP_VER, TRUE},
    {u"alias", AliasCommandHandler, STR_GET_HELP_ALIAS, TRUE},
    {u"cls", ClsCommandHandler, STR_GET_HELP_CLS, TRUE},
    {u"echo", EchoCommandHandler, STR_GET_HELP_ECHO, FALSE},
    {u"pause", PauseCommandHandler, STR_GET_HELP_PAUSE, TRUE},
    {u"getmtc", GetmtcCommandHandler, STR_GET_HELP_GETMTC, TRUE},
    {u"help", HelpCommandHandler, STR_GET_HELP_HELP, TRUE},
};

}  // namespace

CONST CHAR16 *EFIAPI Level3CommandsManFile(VOID) { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level3CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (FixedPcdGet8(PcdShellSupportLevel) < 3) {
    return EFI_SUCCESS;
  }
  gLevel3HiiHandle = HiiAddPackageList(&mLevel3HiiGuid, ImageHandle, Level3CommandsStrings, NULL);
  if (gLevel3HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  for (CONST LEVEL3_COMMAND &Command : mLevel3Commands) {
    ShellCommandRegister(Command.Name, Command.Handler, Level3CommandsManFile, 3, u"", Command.CanAffectLastError,
                         gLevel3HiiHandle, Command.HelpId);
  }
  ShellCommandAddAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level3CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gLevel3HiiHandle != NULL) {
    HiiRemovePackageList(gLevel3HiiHandle);
    gLevel3HiiHandle = NULL;
  }
  return EFI_SUCCESS;
}

// The level-1 command library's constructor and destructor: the string package and the
// registration of the nine flow-control commands.
#include "Level1Commands.h"

#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HII_HANDLE gLevel1HiiHandle = NULL;

namespace {

EFI_GUID mLevel1HiiGuid = {0xdec5daa4, 0x6781, 0x4820, {0x9c, 0x63, 0xa7, 0xb0, 0xe4, 0xf1, 0xdb, 0x31}};

// In registration order.
constexpr SHELL_COMMAND_TABLE_ROW mLevel1Commands[] = {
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

constexpr SHELL_COMMAND_LIBRARY mLevel1Library = {
    &mLevel1HiiGuid, Level1CommandsStrings, mLevel1Commands, ARRAY_SIZE(mLevel1Commands), 1, Level1CommandsManFile,
};

}  // namespace

CONST CHAR16 *EFIAPI Level1CommandsManFile(VOID) { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The help texts of these commands are offered from support level 3 on.
  return ShellCommandLibraryRegister(&mLevel1Library, ImageHandle, FixedPcdGet8(PcdShellSupportLevel) >= 3,
                                     &gLevel1HiiHandle);
}

EFI_STATUS EFIAPI Level1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gLevel1HiiHandle);
  return EFI_SUCCESS;
}

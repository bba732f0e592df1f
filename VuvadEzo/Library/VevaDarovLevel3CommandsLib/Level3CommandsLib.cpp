// The level-3 command library's constructor and destructor: the string package, the nine
// commands and the built-in alias cat.
#include "Level3Commands.h"

// Registers the level-3 commands with the shell's command library and withdraws them again. Init
// fills this handle through the registration call, the command handlers read it for each message
// they print, and Teardown passes its address back to unregister. The handlers therefore depend on
// Init having run first.
EFI_HII_HANDLE gLevel3HiiHandle = NULL;

namespace {

EFI_GUID mLevel3HiiGuid = {0x4344558d, 0x4ef9, 0x4725, {0xb1, 0xe4, 0x33, 0x76, 0xe8, 0xd6, 0x97, 0x4f}};

// In registration order.
constexpr SHELL_COMMAND_TABLE_ROW mLevel3Commands[] = {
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

// The row count is taken from the table, so a new command needs only its row there.
constexpr SHELL_COMMAND_LIBRARY mLevel3Library = {
    &mLevel3HiiGuid, Level3CommandsStrings, mLevel3Commands, ARRAY_SIZE(mLevel3Commands), 3, Level3CommandsManFile,
};

}  // namespace

CONST CHAR16 *EFIAPI Level3CommandsManFile(VOID) { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level3CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellCommandLibraryRegister(&mLevel3Library, ImageHandle, TRUE, &gLevel3HiiHandle);
  // Success without a handle also ends here and is returned as success, so the alias is not added
  // when its command was not registered.
  if (EFI_ERROR(Status) || gLevel3HiiHandle == NULL) {
    return Status;  // no package: below level 3 nothing is registered
  }
  ShellCommandAddAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level3CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gLevel3HiiHandle);
  return EFI_SUCCESS;
}

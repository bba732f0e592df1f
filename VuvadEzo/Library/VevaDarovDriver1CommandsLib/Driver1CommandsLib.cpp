// The driver-model command library's constructor and destructor: its string package and the
// commands of the "Driver1" profile, registered when bit 0 of the shell's profile mask is set.
#include "Driver1Commands.h"

// Describes the driver-model commands as one constant record and hands it to the shell's command
// registry. The constructor registers that record and receives the string package handle in
// gDriver1HiiHandle, which the commands then pass to their message printing, so registration has
// to come before a command prints. The destructor passes the same variable back to undo the
// registration.
EFI_HII_HANDLE gDriver1HiiHandle = NULL;
BOOLEAN gDriver1Reconnecting = FALSE;

namespace {

EFI_GUID mDriver1HiiGuid = {0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};

// In registration order.
constexpr SHELL_COMMAND_TABLE_ROW mDriver1Commands[] = {
    {u"connect", ConnectCommandHandler, STR_GET_HELP_CONNECT, TRUE},
    {u"devices", DevicesCommandHandler, STR_GET_HELP_DEVICES, TRUE},
    {u"openinfo", OpeninfoCommandHandler, STR_GET_HELP_OPENINFO, TRUE},
    {u"disconnect", DisconnectCommandHandler, STR_GET_HELP_DISCONNECT, TRUE},
    {u"reconnect", ReconnectCommandHandler, STR_GET_HELP_RECONNECT, TRUE},
    {u"unload", UnloadCommandHandler, STR_GET_HELP_UNLOAD, TRUE},
    {u"drvdiag", DrvdiagCommandHandler, STR_GET_HELP_DRVDIAG, TRUE},
    {u"dh", DhCommandHandler, STR_GET_HELP_DH, TRUE},
    {u"drivers", DriversCommandHandler, STR_GET_HELP_DRIVERS, TRUE},
    {u"devtree", DevtreeCommandHandler, STR_GET_HELP_DEVTREE, TRUE},
    {u"drvcfg", DrvcfgCommandHandler, STR_GET_HELP_DRVCFG, TRUE},
};

constexpr UINT8 kDriver1ProfileBit = 0x01;

// The row count comes from ARRAY_SIZE, 11 for the rows above, so a row added to the table is
// registered without a second edit here.
constexpr SHELL_COMMAND_LIBRARY mDriver1Library = {
    &mDriver1HiiGuid, Driver1CommandsStrings, mDriver1Commands, ARRAY_SIZE(mDriver1Commands), 0,
    Driver1CommandsManFile, u"Driver1", kDriver1ProfileBit,
};

}  // namespace

CONST CHAR16 *EFIAPI Driver1CommandsManFile(VOID) { return u"Driver1Commands"; }

EFI_STATUS EFIAPI Driver1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Cleared ahead of registration, so the commands become reachable with the flag already in its
  // idle state.
  gDriver1Reconnecting = FALSE;
  return ShellCommandLibraryRegister(&mDriver1Library, ImageHandle, TRUE, &gDriver1HiiHandle);
}

// Reports EFI_SUCCESS whatever the unregister call does.
EFI_STATUS EFIAPI Driver1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gDriver1HiiHandle);
  return EFI_SUCCESS;
}

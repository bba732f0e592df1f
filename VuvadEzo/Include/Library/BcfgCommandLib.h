// The boot-option editor "bcfg": registered by the command libraries of the profiles that carry
// it (Debug1, Install1), whichever comes first; the later registrations return at once.
#pragma once

#include <Uefi.h>

// Adds the command's string package (EFI_DEVICE_ERROR when that fails) and registers "bcfg"
// under ProfileName. EFI_SUCCESS at once when the package is already there.
EFI_STATUS EFIAPI BcfgCommandRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                      CONST CHAR16 *ProfileName);
// Removes the string package when it is there.
EFI_STATUS EFIAPI BcfgCommandUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// "ShellCommands".
CONST CHAR16 *EFIAPI BcfgManFile(VOID);

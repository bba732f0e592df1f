// Internal operations of set, reset and load.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellBase.h>

// Every environment variable as "name = value", in the shell's order; SHELL_SUCCESS.
SHELL_STATUS EFIAPI PrintAllEnvironment(VOID);

// Loads the image of the shell file name FileName and, when it is a driver, starts it; with
// Connect every controller is connected afterwards. Non-driver images are unloaded again.
EFI_STATUS EFIAPI LoadDriverImage(CONST CHAR16 *FileName, BOOLEAN Connect);

// ConnectController (recursive) on every handle; results of the single calls are ignored.
EFI_STATUS EFIAPI ConnectAllControllers(VOID);

// The Debug-1 command library: what its commands share (the string package, the handler frame,
// the configuration-table lookup).
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

#include "Debug1CommandsStrings.h"

// The library's string package; NULL until the constructor has added it.
extern EFI_HII_HANDLE gDebug1HiiHandle;

EFI_STATUS EFIAPI Debug1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Debug1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// "Debug1Commands".
CONST CHAR16 *EFIAPI Debug1CommandsManFile(VOID);

// The table pointer of the system configuration table entry of TableGuid; EFI_NOT_FOUND (and
// *Table unchanged) when there is none.
EFI_STATUS EFIAPI Debug1GetConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table);

// The frame every handler of the library starts with. Binds the shell and command libraries
// unless SkipBinding (mm, sermode, loadpcirom and dmpstore rely on the binding made at
// construction), then parses the command line against Table with page break on "-b" and without
// AlwaysAllowNumbers. FALSE when the command ends here, with *ShellStatus set:
// SHELL_INVALID_PARAMETER after an unknown flag (reported with Name), SHELL_OUT_OF_RESOURCES when
// memory ran out, SHELL_SUCCESS after any other parser failure. On TRUE the caller frees *Package
// with ShellParamFree.
BOOLEAN Debug1ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, BOOLEAN SkipBinding,
                               LIST_LINK **Package, SHELL_STATUS *ShellStatus);
// The number of positional arguments, the command name not counted.
UINTN Debug1ArgumentCount(CONST LIST_LINK *Package);

// ---- Command handlers ----
SHELL_STATUS EFIAPI ModeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MemmapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmemCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SermodeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DblkCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The option tables shared by the shell's command libraries: "-sfo" alone, and none.
extern CONST SHELL_PARAM_CHECK gDebug1SfoParamList[];
extern CONST SHELL_PARAM_CHECK gDebug1EmptyParamList[];

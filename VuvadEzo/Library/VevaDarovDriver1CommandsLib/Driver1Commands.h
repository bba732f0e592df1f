// The driver-model commands (connect, devices, openinfo, disconnect, reconnect, unload, drvdiag,
// dh, drivers, devtree, drvcfg): what the files of this library share.
#pragma once

#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

#include "Driver1CommandsStrings.h"

// The library's string package; NULL while none is registered.
extern EFI_HII_HANDLE gDriver1HiiHandle;
// TRUE only while the reconnect handler runs: connect then accepts three handles.
extern BOOLEAN gDriver1Reconnecting;

// ---- Constructor, destructor, man file ----
EFI_STATUS EFIAPI Driver1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Driver1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
CONST CHAR16 *EFIAPI Driver1CommandsManFile(VOID);

// ---- Command handlers ----
SHELL_STATUS EFIAPI ConnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevicesCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI OpeninfoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DisconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ReconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI UnloadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvdiagCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DhCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DriversCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevtreeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvcfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- The common frame (Driver1Common.cpp) ----

// Binds the shell and command libraries and parses the command line against Table with
// automatic page break. FALSE when the command ends here, with *ShellStatus set:
// SHELL_INVALID_PARAMETER after an unknown flag (id 2 with Name and the flag), SHELL_SUCCESS
// after any other parser failure.
BOOLEAN Driver1ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, LIST_LINK **Package,
                                SHELL_STATUS *ShellStatus);
// The status rule of the driver-model commands: EFI_SECURITY_VIOLATION and EFI_INVALID_PARAMETER
// keep their meaning, any other error is SHELL_NOT_FOUND, success SHELL_SUCCESS.
SHELL_STATUS Driver1ShellStatus(EFI_STATUS Status);
// A hexadecimal handle index argument: FALSE when the text is not a number or the number names
// no handle (*Handle NULL then).
BOOLEAN Driver1HandleFromText(CONST CHAR16 *Text, EFI_HANDLE *Handle);
// The text of "-l" as an allocated ASCII string (NULL without "-l"); FALSE after printing id 9
// when "-l" has no value.
BOOLEAN Driver1LanguageFlag(LIST_LINK *Package, CONST CHAR16 *Name, CHAR8 **Language);
BOOLEAN Driver1HasProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol);
UINTN Driver1CountHandles(CONST EFI_HANDLE *List);

// ---- Connection workers (Connect.cpp) ----
EFI_STATUS ConnectDevicePathChain(EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS ConnectAllRootBridges(VOID);
EFI_STATUS ConnectControllersAndReport(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive, BOOLEAN Output,
                                       BOOLEAN AlwaysOutput);
// Checks a console variable's value (every node at least 4 bytes and inside the value) before
// its instances are walked: FALSE for a malformed one.
BOOLEAN ConnectConsoleValueIsValid(CONST UINT8 *Value, UINTN Size);
EFI_STATUS ConnectConsoleValue(UINT8 *Value, UINTN Size);
EFI_STATUS ConnectConsoleVariable(CONST CHAR16 *VariableName);
EFI_STATUS ConnectHandlePair(EFI_HANDLE Handle1, EFI_HANDLE Handle2, BOOLEAN Recursive, BOOLEAN Output);
EFI_STATUS DisconnectEverything(VOID);
VOID ReconnectConsoleVariables(VOID);
extern CONST CHAR16 *CONST gDriver1ConsoleVariables[6];

// ---- Other workers ----
VOID UnloadDumpImageInfo(EFI_HANDLE Handle);
EFI_STATUS DrvdiagRun(UINT32 Mode, CHAR8 *Language, BOOLEAN AllChildren, EFI_HANDLE Driver, EFI_HANDLE Controller,
                      EFI_HANDLE Child);
EFI_STATUS DevicesGetHandleInfo(EFI_HANDLE Handle, CHAR16 *Type, BOOLEAN *Cfg, BOOLEAN *Diag, UINTN *Parents,
                                UINTN *Devices, UINTN *Children, CHAR16 **Name, CONST CHAR8 *Language);
CHAR16 *DriversImagePathText(EFI_HANDLE Handle);
BOOLEAN DriversHasConfiguration(EFI_HANDLE Handle);
BOOLEAN DriversHasDiagnostics(EFI_HANDLE Handle);
UINT32 DriversVersion(EFI_HANDLE Handle);
CHAR16 *DriversImageName(EFI_HANDLE Handle);
SHELL_STATUS DevtreeShowHandle(EFI_HANDLE Handle, CONST CHAR8 *Language, BOOLEAN UseDevicePaths, UINTN Indent,
                               CONST CHAR16 *LineFormat);
EFI_STATUS OpeninfoShowHandle(EFI_HANDLE Handle);
// dh's GUID texts: 36 characters in groups of 8, 4, 4, 4 and 12 hexadecimal digits.
BOOLEAN DhIsGuidText(CONST CHAR16 *Text);
UINTN DhHexDigitValue(CHAR16 Digit);
// drvcfg's bounded walk of HII package lists (a file's or the database's export): FALSE for
// malformed data, which Visit never sees; Visit gets every device-path package's path and list.
BOOLEAN DrvcfgWalkPackageLists(CONST UINT8 *Data, UINTN Size,
                               BOOLEAN (*Visit)(VOID *Context, CONST UINT8 *List, EFI_DEVICE_PATH_PROTOCOL *Path),
                               VOID *Context);
EFI_STATUS DhGuidFromText(CONST CHAR16 *Text, EFI_GUID *Guid);

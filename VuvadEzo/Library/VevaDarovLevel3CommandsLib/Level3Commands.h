// The general user commands of support level 3 (type, touch, ver, alias, cls, echo, pause,
// getmtc, help): what the files of this library share.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/UnicodeCollation.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level3CommandsStrings.h"

// The library's string package; NULL while none is registered.
extern EFI_HII_HANDLE gLevel3HiiHandle;

// ---- Command handlers ----
SHELL_STATUS EFIAPI TypeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TouchCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VerCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AliasCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ClsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EchoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PauseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GetmtcCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HelpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI Level3CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Level3CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
CONST CHAR16 *EFIAPI Level3CommandsManFile(VOID);

// ---- The common frame (Level3Common.cpp) ----

// Binds the shell library and parses the command line against Table. FALSE when the command
// ends here, with *ShellStatus set: SHELL_INVALID_PARAMETER after an unknown flag (reported with
// Name), SHELL_OUT_OF_RESOURCES when memory ran out, SHELL_SUCCESS after any other parser failure.
BOOLEAN Level3ParseCommandLine(CONST SHELL_PARAM_CHECK *Table, CONST CHAR16 *Name, BOOLEAN AlwaysAllowNumbers,
                               LIST_LINK **Package, SHELL_STATUS *ShellStatus);
// Case-insensitive equality through the shell's collation protocol.
BOOLEAN Level3WordsEqual(CONST CHAR16 *Left, CONST CHAR16 *Right);

// ---- Workers ----
EFI_STATUS TypePrintFileContents(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, BOOLEAN Ucs2);
// The text of one chunk of a file as type shows it, into Out (room for 2 * Size characters; no
// terminator written); returns the characters written. *Previous is the character before the
// chunk and receives its last one.
UINTN TypeRenderChunk(CONST UINT8 *Bytes, UINTN Size, BOOLEAN Ucs2, CHAR16 *Previous, CHAR16 *Out);
EFI_STATUS TouchUpdateFileTime(SHELL_FILE_HANDLE Handle);
EFI_STATUS TouchTreeByHandle(CONST CHAR16 *Name, CHAR16 *FileSystem, SHELL_FILE_HANDLE Handle, BOOLEAN Recurse);
SHELL_STATUS AliasPrintList(VOID);
// Prints one alias row: '*' for a volatile alias, the name right-aligned in 10 columns, the
// command.
VOID AliasPrintRow(CONST CHAR16 *Name, CONST CHAR16 *Command, BOOLEAN Volatile);
VOID HelpInsertSorted(CHAR16 **Buffer, UINTN *Size, CONST CHAR16 *Name);
VOID HelpGatherCommandNames(CHAR16 **Buffer, UINTN *Size, CONST LIST_LINK *CommandList);
EFI_STATUS HelpPrintDynamicCommand(CONST CHAR16 *Command, CONST CHAR16 *Sections, BOOLEAN PrintCommandText);

// Shell dynamic command protocol (UEFI Shell specification): a command that a driver adds to
// the shell at run time.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#define EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID \
  { 0x3c7200e9, 0x005f, 0x4ea4, { 0x87, 0xde, 0xa3, 0xdf, 0xac, 0x8a, 0x27, 0xc3 } }

typedef struct _EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;

typedef SHELL_STATUS(EFIAPI *SHELL_COMMAND_HANDLER)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                    EFI_SYSTEM_TABLE *SystemTable,
                                                    EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                                    EFI_SHELL_PROTOCOL *Shell);
// A new pool string in the language asked for, which the caller frees.
typedef CHAR16 *(EFIAPI *SHELL_COMMAND_GETHELP)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, CONST CHAR8 *Language);

struct _EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  CONST CHAR16 *CommandName;
  SHELL_COMMAND_HANDLER Handler;
  SHELL_COMMAND_GETHELP GetHelp;
};
static_assert(sizeof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL) == 24, "dynamic command layout");

inline EFI_GUID gEfiShellDynamicCommandProtocolGuid = EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID;

// Vendor GUIDs of the shell's UEFI variables: environment variables (and "ShellOpt") live under
// the first, user aliases under the second.
#pragma once

#include <Uefi/UefiBaseType.h>

#define SHELL_ENV_VAR_GUID \
  { 0x158def5a, 0xf656, 0x419c, { 0xb0, 0x27, 0x7a, 0x31, 0x92, 0xc0, 0x79, 0xd2 } }

#define SHELL_ALIAS_VAR_GUID \
  { 0x0053d9d6, 0x2659, 0x4599, { 0xa2, 0x6b, 0xef, 0x45, 0x36, 0xe6, 0x31, 0xa9 } }

inline EFI_GUID gShellEnvVarGuid = SHELL_ENV_VAR_GUID;
inline EFI_GUID gShellAliasVarGuid = SHELL_ALIAS_VAR_GUID;

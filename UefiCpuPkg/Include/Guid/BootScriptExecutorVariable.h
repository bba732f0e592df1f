// The boot-script executor's lock box entries: BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID holds the
// 8-byte address of BOOT_SCRIPT_EXECUTOR_VARIABLE (whose first field is the executor's entry
// point), BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID the executor's own context, restored in place.
#pragma once

#include <Uefi/UefiBaseType.h>

#define BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID \
  { 0x3079818c, 0x46d4, 0x4a73, { 0xae, 0xf3, 0xe3, 0xe4, 0x6c, 0xf1, 0xee, 0xdb } }
#define BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID \
  { 0x79cb58c4, 0xac51, 0x442f, { 0xaf, 0xd7, 0x98, 0xe4, 0x7d, 0x2e, 0x99, 0x08 } }

#pragma pack(push, 1)
typedef struct {
  UINT64 BootScriptExecutorEntrypoint;
} BOOT_SCRIPT_EXECUTOR_VARIABLE;
#pragma pack(pop)

inline EFI_GUID gEfiBootScriptExecutorVariableGuid = BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID;
inline EFI_GUID gEfiBootScriptExecutorContextGuid = BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID;

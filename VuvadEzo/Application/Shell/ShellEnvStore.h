// The shell's environment variable store. Environment variables are UEFI variables under
// gShellEnvVarGuid whose data is the UCS-2 value without its terminating NUL; volatile ones carry
// boot-service access (0x2), the others non-volatile and boot-service access (0x3). The store
// keeps an in-memory list of all of them (the cache GetEnv answers from) and writes go to the
// UEFI variable and the list together.
#pragma once

#include <Uefi.h>

#include <Guid/ShellVariableGuid.h>

#define SHELL_ENV_VOLATILE_ATTRIBUTES EFI_VARIABLE_BOOTSERVICE_ACCESS
#define SHELL_ENV_NON_VOLATILE_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

// One variable; the cache is one list of these and snapshots are other lists of the same nodes.
typedef struct {
  LIST_LINK Link;
  CHAR16 *Key;        // the name, owned
  CHAR16 *Value;      // the value, owned, always NUL-terminated
  UINT32 Attributes;  // the UEFI attributes
} SHELL_ENV_ENTRY;
static_assert(OFFSET_OF(SHELL_ENV_ENTRY, Link) == 0 && OFFSET_OF(SHELL_ENV_ENTRY, Key) == 16 &&
                  OFFSET_OF(SHELL_ENV_ENTRY, Value) == 24 && OFFSET_OF(SHELL_ENV_ENTRY, Attributes) == 32,
              "SHELL_ENV_ENTRY layout");

// *Volatile: the variable lacks the non-volatile attribute; a missing variable counts as volatile.
EFI_STATUS EFIAPI ShellEnvIsVolatile(CONST CHAR16 *Name, BOOLEAN *Volatile);

// Initialises List and fills it with every shell environment variable (a snapshot). On failure
// the list is left empty.
EFI_STATUS EFIAPI ShellEnvLoadAll(LIST_LINK *List);
EFI_STATUS EFIAPI ShellEnvGetList(LIST_LINK *List);
// Frees every entry of a list made by ShellEnvLoadAll and leaves it empty.
VOID EFIAPI ShellEnvFreeList(LIST_LINK *List);

// Replaces every shell environment variable by the entries of List (consumed, even on failure),
// then rebuilds the cache from the variables. Every entry is written whatever happened before;
// the first failure is returned.
EFI_STATUS EFIAPI ShellEnvSetList(LIST_LINK *List);
// The same for a NULL-terminated array of "name=value" texts, all volatile. A text without '='
// or with an empty name is EFI_INVALID_PARAMETER and nothing is changed.
EFI_STATUS EFIAPI ShellEnvSetFromArray(CONST CHAR16 *CONST *Environment);

// The cache. ShellEnvCacheGet hands out a copy of the value (caller frees) and its size in bytes
// with the terminator; ShellEnvCacheSet copies Size bytes of Value (terminated if they are not).
EFI_STATUS EFIAPI ShellEnvCacheGet(CONST CHAR16 *Name, CHAR16 **Value, UINTN *Size, UINT32 *Attributes);
EFI_STATUS EFIAPI ShellEnvCacheSet(CONST CHAR16 *Name, CONST CHAR16 *Value, UINTN Size, UINT32 Attributes);
EFI_STATUS EFIAPI ShellEnvCacheRemove(CONST CHAR16 *Name);
EFI_STATUS EFIAPI ShellEnvCacheInit(VOID);
VOID EFIAPI ShellEnvCacheFree(VOID);
// The cache's list of SHELL_ENV_ENTRYs, for walking (GetEnv without a name); do not change it.
CONST LIST_LINK *EFIAPI ShellEnvCacheList(VOID);
// The cache's entry named by the Length characters at Name (which need not end there), found
// through an index by name, and its place in the list in *Place (places grow from the head to the
// tail, for as long as the cache is not changed); NULL when there is none.
CONST SHELL_ENV_ENTRY *EFIAPI ShellEnvCacheFind(CONST CHAR16 *Name, UINTN Length, UINTN *Place);

// The write path of SetEnv, "lasterror", "cwd" and the start-up variables (no read-only check).
// A missing or empty value deletes the variable. A value whose attributes stay is written over in
// one SetVariable (so a machine stopped at any moment keeps the old or the new value); only a
// change of attributes deletes the variable first. A write that fails leaves the old value (with
// its old attributes) in the UEFI variable and in the cache.
EFI_STATUS EFIAPI ShellEnvSetInternal(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile);

// Reads a shell environment variable into a new zeroed buffer two bytes (one NUL) longer than
// its data; the caller frees *Value. Shared by the store and the variable file.
EFI_STATUS EFIAPI ShellEnvReadVariable(CONST CHAR16 *Name, CHAR16 **Value, UINTN *Size, UINT32 *Attributes);

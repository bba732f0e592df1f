// Replacing the whole environment: from a snapshot list (to put an environment back) or from an
// array of "name=value" texts (to run a command line with a given environment).
#include "ShellEnvStore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

VOID KeepFirstFailure(EFI_STATUS *First, EFI_STATUS Status) {
  if (EFI_ERROR(Status) && !EFI_ERROR(*First)) {
    *First = Status;
  }
}

}  // namespace

// Every step runs whatever the earlier ones gave, so that putting a snapshot back never stops
// half-way: all current variables are deleted, every entry is written, the list is freed and the
// cache is rebuilt from what the variables now hold.
EFI_STATUS EFIAPI ShellEnvSetList(LIST_LINK *List) {
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  LIST_LINK Current;
  KeepFirstFailure(&Result, ShellEnvLoadAll(&Current));
  // Each list is checked once, as its walk starts.
  for (LIST_LINK *Node = GetFirstNode(&Current); Node != &Current; Node = Node->ForwardLink) {
    SHELL_ENV_ENTRY *Entry = BASE_CR(Node, SHELL_ENV_ENTRY, Link);
    KeepFirstFailure(&Result, gRT->SetVariable(Entry->Key, &gShellEnvVarGuid, 0, 0, NULL));
  }
  ShellEnvFreeList(&Current);

  for (LIST_LINK *Node = GetFirstNode(List); Node != List; Node = Node->ForwardLink) {
    SHELL_ENV_ENTRY *Entry = BASE_CR(Node, SHELL_ENV_ENTRY, Link);
    UINTN DataSize = StrLen(Entry->Value) * sizeof(CHAR16);
    if (DataSize == 0) {
      continue;  // an empty value is no variable
    }
    UINT32 Attributes = (Entry->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? SHELL_ENV_NON_VOLATILE_ATTRIBUTES
                                                                            : SHELL_ENV_VOLATILE_ATTRIBUTES;
    KeepFirstFailure(&Result, gRT->SetVariable(Entry->Key, &gShellEnvVarGuid, Attributes, DataSize, Entry->Value));
  }
  ShellEnvFreeList(List);
  KeepFirstFailure(&Result, ShellEnvCacheInit());
  return Result;
}

namespace {

// The '=' of a "name=value" text with a non-empty name, else NULL.
CONST CHAR16 *Separator(CONST CHAR16 *Text) {
  for (CONST CHAR16 *At = Text; *At != u'\0'; At++) {
    if (*At == u'=') {
      return At == Text ? NULL : At;
    }
  }
  return NULL;
}

SHELL_ENV_ENTRY *NewEntry(CONST CHAR16 *Text, CONST CHAR16 *Equals) {
  UINTN NameLength = static_cast<UINTN>(Equals - Text);
  UINTN ValueSize = StrSize(Equals + 1);
  SHELL_ENV_ENTRY *Entry = static_cast<SHELL_ENV_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_ENV_ENTRY)));
  CHAR16 *Key = static_cast<CHAR16 *>(AllocateZeroedPool((NameLength + 1) * sizeof(CHAR16)));
  CHAR16 *Value = static_cast<CHAR16 *>(AllocateCopyPool(ValueSize, Equals + 1));
  if (Entry == NULL || Key == NULL || Value == NULL) {
    if (Entry != NULL) FreePoolBuffer(Entry);
    if (Key != NULL) FreePoolBuffer(Key);
    if (Value != NULL) FreePoolBuffer(Value);
    return NULL;
  }
  CopyMem(Key, Text, NameLength * sizeof(CHAR16));
  Entry->Key = Key;
  Entry->Value = Value;
  Entry->Attributes = SHELL_ENV_VOLATILE_ATTRIBUTES;
  return Entry;
}

}  // namespace

EFI_STATUS EFIAPI ShellEnvSetFromArray(CONST CHAR16 *CONST *Environment) {
  if (Environment == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before anything changes, so a bad text leaves the environment as it was.
  for (CONST CHAR16 *CONST *Text = Environment; *Text != NULL; Text++) {
    if (Separator(*Text) == NULL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  LIST_LINK List;
  InitListHead(&List);
  EFI_STATUS Built = EFI_SUCCESS;
  for (CONST CHAR16 *CONST *Text = Environment; *Text != NULL; Text++) {
    SHELL_ENV_ENTRY *Entry = NewEntry(*Text, Separator(*Text));
    if (Entry == NULL) {
      Built = EFI_OUT_OF_RESOURCES;
      break;
    }
    InsertAtListTail(&List, &Entry->Link);
  }
  EFI_STATUS Status = ShellEnvSetList(&List);
  return EFI_ERROR(Built) ? Built : Status;
}

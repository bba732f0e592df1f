// The in-memory list of environment variables and the store's write path, which keeps the UEFI
// variable and the list in step.
#include "ShellEnvStore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Zero until first used; every access goes through CacheHead(), which makes it an empty list.
LIST_LINK mEnvCache;

LIST_LINK *CacheHead() {
  if (mEnvCache.ForwardLink == NULL) {
    InitListHead(&mEnvCache);
  }
  return &mEnvCache;
}

// The list is checked once as the walk starts, then followed link by link: a check at every
// step would make each lookup cost the square of the number of variables.
SHELL_ENV_ENTRY *FindEntry(CONST CHAR16 *Name) {
  LIST_LINK *Head = CacheHead();
  for (LIST_LINK *Node = GetFirstNode(Head); Node != Head; Node = Node->ForwardLink) {
    SHELL_ENV_ENTRY *Entry = BASE_CR(Node, SHELL_ENV_ENTRY, Link);
    if (StrCompare(Entry->Key, Name) == 0) {
      return Entry;
    }
  }
  return NULL;
}

CHAR16 *TerminatedCopy(CONST VOID *Data, UINTN Size) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedPool(ALIGN_VALUE(Size, sizeof(CHAR16)) + sizeof(CHAR16)));
  if (Copy != NULL && Size != 0) {
    CopyMem(Copy, Data, Size);
  }
  return Copy;
}

UINT32 AttributesFor(BOOLEAN Volatile) {
  return Volatile ? SHELL_ENV_VOLATILE_ATTRIBUTES : SHELL_ENV_NON_VOLATILE_ATTRIBUTES;
}

}  // namespace

EFI_STATUS EFIAPI ShellEnvCacheGet(CONST CHAR16 *Name, CHAR16 **Value, UINTN *Size, UINT32 *Attributes) {
  if (Name == NULL || Value == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_ENTRY *Entry = FindEntry(Name);
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN ValueSize = StrSize(Entry->Value);
  *Value = static_cast<CHAR16 *>(AllocateCopyPool(ValueSize, Entry->Value));
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = ValueSize;
  if (Attributes != NULL) {
    *Attributes = Entry->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellEnvCacheSet(CONST CHAR16 *Name, CONST CHAR16 *Value, UINTN Size, UINT32 Attributes) {
  if (Name == NULL || (Value == NULL && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Copy = TerminatedCopy(Value, Size);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_ENV_ENTRY *Entry = FindEntry(Name);
  if (Entry != NULL) {
    FreePoolBuffer(Entry->Value);
    Entry->Value = Copy;
    Entry->Attributes = Attributes;
    return EFI_SUCCESS;
  }
  Entry = static_cast<SHELL_ENV_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_ENV_ENTRY)));
  CHAR16 *Key = TerminatedCopy(Name, StrLen(Name) * sizeof(CHAR16));
  if (Entry == NULL || Key == NULL) {
    if (Entry != NULL) FreePoolBuffer(Entry);
    if (Key != NULL) FreePoolBuffer(Key);
    FreePoolBuffer(Copy);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Key = Key;
  Entry->Value = Copy;
  Entry->Attributes = Attributes;
  InsertAtListTail(CacheHead(), &Entry->Link);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellEnvCacheRemove(CONST CHAR16 *Name) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_ENTRY *Entry = FindEntry(Name);
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  RemoveListEntry(&Entry->Link);
  FreePoolBuffer(Entry->Key);
  FreePoolBuffer(Entry->Value);
  FreePoolBuffer(Entry);
  return EFI_SUCCESS;
}

CONST LIST_LINK *EFIAPI ShellEnvCacheList(VOID) { return CacheHead(); }

VOID EFIAPI ShellEnvCacheFree(VOID) { ShellEnvFreeList(CacheHead()); }

// Loads the variables afresh; whatever the list held before is freed first, so a rebuild
// cannot leak the old nodes.
EFI_STATUS EFIAPI ShellEnvCacheInit(VOID) {
  ShellEnvCacheFree();
  return ShellEnvLoadAll(CacheHead());
}

EFI_STATUS EFIAPI ShellEnvSetInternal(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *NameArg = const_cast<CHAR16 *>(Name);
  if (Value == NULL || Value[0] == u'\0') {
    EFI_STATUS Status = gRT->SetVariable(NameArg, &gShellEnvVarGuid, 0, 0, NULL);
    if (!EFI_ERROR(Status)) {
      ShellEnvCacheRemove(Name);
    }
    return Status;
  }

  // The old value is kept so that a write that fails can put it back.
  CHAR16 *OldValue = NULL;
  UINTN OldSize = 0;
  UINT32 OldAttributes = 0;
  if (EFI_ERROR(ShellEnvReadVariable(Name, &OldValue, &OldSize, &OldAttributes))) {
    OldValue = NULL;
  }

  // A variable keeps its attributes for life, so one whose attributes change is deleted first.
  // When they stay, the value is written over in one write: a machine stopped at any moment then
  // holds the old value or the new one, never neither.
  UINT32 Attributes = AttributesFor(Volatile);
  UINTN DataSize = StrLen(Value) * sizeof(CHAR16);
  BOOLEAN Deleted = FALSE;
  if (OldValue != NULL && OldAttributes != Attributes) {
    gRT->SetVariable(NameArg, &gShellEnvVarGuid, 0, 0, NULL);
    Deleted = TRUE;
  }
  EFI_STATUS Status = ShellEnvCacheSet(Name, Value, DataSize + sizeof(CHAR16), Attributes);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(NameArg, &gShellEnvVarGuid, Attributes, DataSize, const_cast<CHAR16 *>(Value));
  }
  if (EFI_ERROR(Status)) {
    if (OldValue != NULL) {
      if (Deleted) {
        gRT->SetVariable(NameArg, &gShellEnvVarGuid, OldAttributes, OldSize, OldValue);
      }
      ShellEnvCacheSet(Name, OldValue, OldSize, OldAttributes);
    } else {
      ShellEnvCacheRemove(Name);
    }
  }
  if (OldValue != NULL) {
    FreePoolBuffer(OldValue);
  }
  return Status;
}

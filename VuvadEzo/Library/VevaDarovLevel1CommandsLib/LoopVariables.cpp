// Loop variables: SHELL_ALIAS_ENTRY nodes of a script's SubstitutionList, "%a" in Alias and the
// current value in CommandString, matched case-sensitively.
#include "Level1Commands.h"

namespace {

// The list is circular and its head is no entry, so the walk ends on coming back to List; an empty
// list gives NULL at once. The entry found stays linked and owned by the list.
SHELL_ALIAS_ENTRY *FindLoopVariable(CONST CHAR16 *Name, CONST LIST_LINK *List) {
  for (LIST_LINK *Node = GetFirstNode(List); Node != List; Node = Node->ForwardLink) {  // checked once
    SHELL_ALIAS_ENTRY *Entry = BASE_CR(Node, SHELL_ALIAS_ENTRY, Link);
    if (Entry->Alias != NULL && StrCompare(Entry->Alias, Name) == 0) {
      return Entry;
    }
  }
  return NULL;
}

}  // namespace

BOOLEAN IsLoopVariableSet(CONST CHAR16 *Name, CONST LIST_LINK *List) { return FindLoopVariable(Name, List) != NULL; }

EFI_STATUS SetLoopVariable(CONST CHAR16 *Name, CONST CHAR16 *Value, LIST_LINK *List) {
  // Copying first means that running out of memory leaves the old value in place, and that Value
  // may even point at the CommandString freed below.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Value), Value));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_ALIAS_ENTRY *Entry = FindLoopVariable(Name, List);
  if (Entry != NULL) {
    if (Entry->CommandString != NULL) {
      FreePoolBuffer(Entry->CommandString);
    }
    Entry->CommandString = Copy;
    return EFI_SUCCESS;
  }
  Entry = static_cast<SHELL_ALIAS_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_ALIAS_ENTRY)));
  CHAR16 *NameCopy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
  // One allocation may have succeeded without the other, so each is freed by itself; nothing is
  // linked into the list yet.
  if (Entry == NULL || NameCopy == NULL) {
    if (Entry != NULL) {
      FreePoolBuffer(Entry);
    }
    if (NameCopy != NULL) {
      FreePoolBuffer(NameCopy);
    }
    FreePoolBuffer(Copy);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Signature = SHELL_ALIAS_ENTRY_SIGNATURE;
  Entry->Alias = NameCopy;
  Entry->CommandString = Copy;
  InsertAtListTail(List, &Entry->Link);
  return EFI_SUCCESS;
}

// A name that is not set is no error. Name is read only by the lookup, so it may be the entry's
// own Alias.
VOID RemoveLoopVariable(CONST CHAR16 *Name, LIST_LINK *List) {
  SHELL_ALIAS_ENTRY *Entry = FindLoopVariable(Name, List);
  if (Entry == NULL) {
    return;
  }
  RemoveListEntry(&Entry->Link);
  FreePoolBuffer(Entry->Alias);
  if (Entry->CommandString != NULL) {
    FreePoolBuffer(Entry->CommandString);
  }
  FreePoolBuffer(Entry);
}

// Per-token callback lists (no limit per token; one entry per function).
#include "PcdDxe.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Keeps the functions to run when a token is set, one list per token in the Callbacks array that
// PcdDxeBuildDatabase allocates. Registering and cancelling share RegisterCallback, which turns a
// GUID and number into the local token, so both ways of naming a token reach the same list. Lists
// are changed under the database lock, but DxePcdRunSetCallbacks walks them without it, so a
// callback can itself call the register and cancel functions.
struct CALLBACK_FN_ENTRY {
  LIST_ENTRY Node;
  PCD_PROTOCOL_CALLBACK CallbackFn;
};

CALLBACK_FN_ENTRY *Find(LIST_ENTRY *Head, PCD_PROTOCOL_CALLBACK Function) {
  for (LIST_ENTRY *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNextNode(Head, Node)) {
    CALLBACK_FN_ENTRY *Entry = BASE_CR(Node, CALLBACK_FN_ENTRY, Node);
    if (Entry->CallbackFn == Function) {
      return Entry;
    }
  }
  return NULL;
}

EFI_STATUS RegisterCallback(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK Function,
                            BOOLEAN Register) {
  if (Function == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Token = Guid == NULL ? TokenNumber : DxePcdExTokenToToken(Guid, TokenNumber);
  // A pair found in neither image arrives here as 0 and is refused. With P = 5 and D = 7, tokens 1
  // to 12 pass and use list heads 0 to 11.
  if (Token == 0 || Token > mPcdDatabase.PeiCount + mPcdDatabase.DxeCount) {
    return EFI_NOT_FOUND;
  }
  LIST_ENTRY *Head = &mPcdDatabase.Callbacks[Token - 1];
  AcquireLock(&mPcdDatabase.Lock);
  CALLBACK_FN_ENTRY *Entry = Find(Head, Function);
  EFI_STATUS Status = EFI_SUCCESS;
  // Registering a function that is already listed changes nothing and succeeds, so a single cancel
  // removes it.
  if (Register && Entry == NULL) {
    Entry = (CALLBACK_FN_ENTRY *)AllocatePoolBuffer(sizeof(*Entry));
    ASSERT(Entry != ((void *) 0));
    if (Entry == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Entry->CallbackFn = Function;
      InsertAtListTail(Head, &Entry->Node);
    }
  } else if (!Register) {
    if (Entry == NULL) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      RemoveListEntry(&Entry->Node);
      FreePoolBuffer(Entry);
    }
  }
  ReleaseLock(&mPcdDatabase.Lock);
  return Status;
}

}  // namespace

// TokenNumber indexes the array unchecked and must lie in 1..P + D. Functions run in the order
// they were registered.
VOID DxePcdRunSetCallbacks(UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size) {
  LIST_ENTRY *Head = &mPcdDatabase.Callbacks[TokenNumber - 1];
  for (LIST_ENTRY *Node = GetFirstNode(Head); !IsHeadNode(Head, Node);) {
    CALLBACK_FN_ENTRY *Entry = BASE_CR(Node, CALLBACK_FN_ENTRY, Node);
    Node = GetNextNode(Head, Node);  // a callback may cancel itself
    Entry->CallbackFn(Guid, Guid == NULL ? TokenNumber : ExTokenNumber, Data, Size);
  }
}

EFI_STATUS EFIAPI DxePcdCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction) {
  return RegisterCallback(Guid, TokenNumber, CallBackFunction, TRUE);
}

EFI_STATUS EFIAPI DxePcdCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction) {
  return RegisterCallback(Guid, TokenNumber, CallBackFunction, FALSE);
}

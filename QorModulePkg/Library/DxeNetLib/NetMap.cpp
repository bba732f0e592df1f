// The network map: key/value items on a used list in insertion order, with freed items kept
// on a recycled list and handed out again. Items are allocated in batches of up to 64 and only
// given back by NetMapClean.
#include <Library/NetLib.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// The recycled list is refilled only when it is empty, then its head is handed out. A failed
// allocation matters only on the first pass: if the 11th fails, the ten items already listed serve
// the request. The returned item still holds old or uninitialised Key and Value, so the caller
// must set both.
NET_MAP_ITEM *NetMapAllocItem(NET_MAP *Map) {
  if (IsListEmpty(&Map->Recycled)) {
    for (UINTN Index = 0; Index < NET_MAP_INCREMENT; Index++) {
      NET_MAP_ITEM *Item = static_cast<NET_MAP_ITEM *>(AllocatePoolBuffer(sizeof(NET_MAP_ITEM)));
      if (Item == NULL) {
        if (Index == 0) {
          return NULL;
        }
        break;  // a smaller batch will do
      }
      InsertAtListHead(&Map->Recycled, &Item->Link);
    }
  }
  return BASE_CR(NetListRemoveHead(&Map->Recycled), NET_MAP_ITEM, Link);
}

// Item must be on the used list, or Count no longer matches it. Recycling does not free the
// memory, so Value and Key can still be read after the move.
VOID *NetMapTakeItem(NET_MAP *Map, NET_MAP_ITEM *Item, VOID **Value) {
  RemoveListEntry(&Item->Link);
  Map->Count--;
  InsertAtListHead(&Map->Recycled, &Item->Link);
  if (Value != NULL) {
    *Value = Item->Value;
  }
  return Item->Key;
}

}  // namespace

VOID EFIAPI NetMapInit(NET_MAP *Map) {
  ASSERT(Map != NULL);
  InitListHead(&Map->Used);
  InitListHead(&Map->Recycled);
  Map->Count = 0;
}

VOID EFIAPI NetMapClean(NET_MAP *Map) {
  ASSERT(Map != NULL);
  LIST_ENTRY *Heads[] = {&Map->Used, &Map->Recycled};
  for (LIST_ENTRY *Head : Heads) {
    LIST_ENTRY *Entry;
    // Each entry is unlinked before it is freed, so the loop never follows a link inside released
    // memory; NULL marks the empty list.
    while ((Entry = NetListRemoveHead(Head)) != NULL) {
      FreePoolBuffer(BASE_CR(Entry, NET_MAP_ITEM, Link));
    }
  }
  Map->Count = 0;
  ASSERT(IsListEmpty(&Map->Used));
  ASSERT(IsListEmpty(&Map->Recycled));
}

BOOLEAN EFIAPI NetMapIsEmpty(NET_MAP *Map) {
  ASSERT(Map != NULL);
  return (BOOLEAN)(Map->Count == 0);
}

EFI_STATUS EFIAPI NetMapInsertTail(NET_MAP *Map, VOID *Key, VOID *Value) {
  ASSERT(Map != NULL && Key != NULL);
  NET_MAP_ITEM *Item = NetMapAllocItem(Map);
  if (Item == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Item->Key = Key;
  Item->Value = Value;
  InsertAtListTail(&Map->Used, &Item->Link);
  Map->Count++;
  return EFI_SUCCESS;
}

NET_MAP_ITEM *EFIAPI NetMapFindKey(NET_MAP *Map, VOID *Key) {
  ASSERT(Map != NULL && Key != NULL);
  for (LIST_ENTRY *Entry = GetFirstNode(&Map->Used); !IsHeadNode(&Map->Used, Entry);
       Entry = GetNextNode(&Map->Used, Entry)) {
    NET_MAP_ITEM *Item = BASE_CR(Entry, NET_MAP_ITEM, Link);
    // Keys are compared as pointers, not by what they point to. Inserting does not check for
    // duplicates, so with equal keys the earliest inserted item is found.
    if (Item->Key == Key) {
      return Item;
    }
  }
  return NULL;
}

BOOLEAN EFIAPI NetItemInMap(NET_MAP *Map, NET_MAP_ITEM *Item) {
  ASSERT(Map != NULL && Item != NULL);
  for (LIST_ENTRY *Entry = GetFirstNode(&Map->Used); !IsHeadNode(&Map->Used, Entry);
       Entry = GetNextNode(&Map->Used, Entry)) {
    if (Entry == &Item->Link) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID *EFIAPI NetMapRemoveItem(NET_MAP *Map, NET_MAP_ITEM *Item, VOID **Value) {
  ASSERT(Map != NULL && Item != NULL);
  ASSERT(NetItemInMap(Map, Item));
  return NetMapTakeItem(Map, Item, Value);
}

VOID *EFIAPI NetMapRemoveHead(NET_MAP *Map, VOID **Value) {
  // An empty map is a caller error: the first node would be the list head itself, and BASE_CR
  // would treat part of the map as an item.
  ASSERT(Map != NULL && !IsListEmpty(&Map->Used));
  return NetMapTakeItem(Map, BASE_CR(GetFirstNode(&Map->Used), NET_MAP_ITEM, Link), Value);
}

// The first error from the callback ends the walk and is returned. The callback must not remove
// the item after its own, because Next already points to it and the walk would carry on along the
// recycled list.
EFI_STATUS EFIAPI NetMapIterate(NET_MAP *Map, NET_MAP_CALLBACK CallBack, VOID *Arg) {
  ASSERT(Map != NULL && CallBack != NULL);
  LIST_ENTRY *Head = &Map->Used;
  if (IsListEmpty(Head)) {
    return EFI_SUCCESS;
  }
  // The callback may remove the item it is given: take the next one first.
  for (LIST_ENTRY *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
       Entry = Next, Next = Entry->ForwardLink) {
    EFI_STATUS Status = CallBack(Map, BASE_CR(Entry, NET_MAP_ITEM, Link), Arg);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Insertion, removal, accessors and exchange. Each operation that takes a head asserts first that
// the list is well formed (current release); with assertions off nothing is checked.
#include "../BaseLibInternals.h"

LIST_ENTRY *EFIAPI InitListHead(LIST_ENTRY *ListHead) {
  ASSERT (ListHead != NULL);
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

LIST_ENTRY *EFIAPI InsertAtListHead(LIST_ENTRY *ListHead, LIST_ENTRY *Entry) {
  ASSERT (InternalBaseLibIsListValid (ListHead));
  ASSERT (Entry != NULL);
  Entry->BackLink = ListHead;
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

LIST_ENTRY *EFIAPI InsertAtListTail(LIST_ENTRY *ListHead, LIST_ENTRY *Entry) {
  ASSERT (InternalBaseLibIsListValid (ListHead));
  ASSERT (Entry != NULL);
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_ENTRY *EFIAPI GetFirstNode(CONST LIST_ENTRY *List) {
  ASSERT (InternalBaseLibIsListValid (List));
  return List->ForwardLink;
}

LIST_ENTRY *EFIAPI GetNextNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node) {
  ASSERT (InternalBaseLibIsListValid (List));
  ASSERT (Node != NULL);
  return Node->ForwardLink;
}

LIST_ENTRY *EFIAPI GetPreviousNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node) {
  ASSERT (InternalBaseLibIsListValid (List));
  ASSERT (Node != NULL);
  return Node->BackLink;
}

BOOLEAN EFIAPI IsListEmpty(CONST LIST_ENTRY *ListHead) {
  ASSERT (InternalBaseLibIsListValid (ListHead));
  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

BOOLEAN EFIAPI IsHeadNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node) {
  ASSERT (InternalBaseLibIsListValid (List));
  ASSERT (Node != NULL);
  return (BOOLEAN)(Node == List);
}

BOOLEAN EFIAPI IsLastNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node) {
  ASSERT (InternalBaseLibIsListValid (List));
  ASSERT (Node != NULL);
  return (BOOLEAN)(!IsHeadNode(List, Node) && List->BackLink == Node);
}

LIST_ENTRY *EFIAPI RemoveListEntry(CONST LIST_ENTRY *Entry) {
  ASSERT (!IsListEmpty (Entry));
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

LIST_ENTRY *EFIAPI ExchangeListEntries(LIST_ENTRY *FirstEntry, LIST_ENTRY *SecondEntry) {
  ASSERT (InternalBaseLibIsListValid (FirstEntry));
  ASSERT (SecondEntry != NULL);
  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }
  LIST_ENTRY *Follower = RemoveListEntry(FirstEntry);
  if (Follower->BackLink == SecondEntry) {
    // The first entry followed the second: put it back in front of the second.
    InsertAtListTail(SecondEntry, FirstEntry);
    return SecondEntry;
  }
  InsertAtListHead(SecondEntry, FirstEntry);
  if (Follower == SecondEntry) {
    // The second entry followed the first: moving the first behind it completed the swap.
    return SecondEntry;
  }
  RemoveListEntry(SecondEntry);
  InsertAtListTail(Follower, SecondEntry);
  return SecondEntry;
}

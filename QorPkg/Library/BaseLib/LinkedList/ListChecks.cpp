// The well-formedness test every list operation asserts in the current release.
#include "../BaseLibInternals.h"

BOOLEAN EFIAPI InternalBaseLibIsListValid(CONST LIST_ENTRY *List) {
  ASSERT (List != NULL);
  ASSERT (List->ForwardLink != NULL);
  ASSERT (List->BackLink != NULL);
  if (List == NULL || List->ForwardLink == NULL || List->BackLink == NULL) {
    return FALSE;
  }
  UINTN Count = 0;
  CONST LIST_ENTRY *Walker = List;
  if (QOR_MAX_LIST_LENGTH > 0) {
    // A walk that comes back to the head in fewer steps than the limit.
    do {
      Walker = Walker->ForwardLink;
      if (Walker == NULL) {
        return FALSE;
      }
      Count++;
    } while (Walker != List && Count < QOR_MAX_LIST_LENGTH);
  }
  return (BOOLEAN)(Count < QOR_MAX_LIST_LENGTH || QOR_MAX_LIST_LENGTH == 0);
}

BOOLEAN EFIAPI IsNodeInList(CONST LIST_ENTRY *FirstEntry, CONST LIST_ENTRY *SecondEntry) {
  ASSERT (InternalBaseLibIsListValid (FirstEntry));
  ASSERT (SecondEntry != NULL);
  UINTN Count = 0;
  CONST LIST_ENTRY *Ptr = FirstEntry;
  do {
    Ptr = Ptr->ForwardLink;
    if (QOR_MAX_LIST_LENGTH > 0) {
      Count++;
      if (Count == QOR_MAX_LIST_LENGTH) {
        return (BOOLEAN)(Ptr == SecondEntry);
      }
    }
    if (Ptr == SecondEntry) {
      return TRUE;
    }
  } while (Ptr != FirstEntry);
  return FALSE;
}

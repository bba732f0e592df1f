// Address tests and conversions, the ones'-complement sum, the time-based seed and the list
// helpers of the network library.
#include <Library/NetLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Network helpers that keep no state between calls: IPv4 mask and class lookups built on this
// table, IPv6 address tests, text-to-address parsers, a checksum addition, a seed and operations
// on linked lists. Entry n has n leading one bits, so 0xFFFFFF00 stands at index 24; the lookups
// depend on that order. QOR_RELEASE_OLDER selects the unicast rule and whether the parsers take
// CHAR8 or CHAR16 strings. The list helpers relink entries but never allocate or free them.
CONST IP4_ADDR gIp4AllMasks[IP4_MASK_NUM] = {
    0x00000000, 0x80000000, 0xC0000000, 0xE0000000, 0xF0000000, 0xF8000000, 0xFC000000, 0xFE000000,
    0xFF000000, 0xFF800000, 0xFFC00000, 0xFFE00000, 0xFFF00000, 0xFFF80000, 0xFFFC0000, 0xFFFE0000,
    0xFFFF0000, 0xFFFF8000, 0xFFFFC000, 0xFFFFE000, 0xFFFFF000, 0xFFFFF800, 0xFFFFFC00, 0xFFFFFE00,
    0xFFFFFF00, 0xFFFFFF80, 0xFFFFFFC0, 0xFFFFFFE0, 0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFE,
    0xFFFFFFFF,
};

// A mask whose one bits are not contiguous, such as 0xFF00FF00, matches no entry and gives
// IP4_MASK_MAX + 1, which callers must not use as a table index.
INTN EFIAPI NetGetMaskLength(IP4_ADDR NetMask) {
  INTN Index = 0;
  for (; Index <= IP4_MASK_MAX; Index++) {
    if (NetMask == gIp4AllMasks[Index]) {
      break;
    }
  }
  return Index;
}

INTN EFIAPI NetGetIpClass(IP4_ADDR Addr) {
  UINT8 ByteOne = (UINT8)(Addr >> 24);
  if ((ByteOne & 0x80) == 0) {
    return IP4_ADDR_CLASSA;
  }
  if ((ByteOne & 0xC0) == 0x80) {
    return IP4_ADDR_CLASSB;
  }
  if ((ByteOne & 0xE0) == 0xC0) {
    return IP4_ADDR_CLASSC;
  }
  if ((ByteOne & 0xF0) == 0xE0) {
    return IP4_ADDR_CLASSD;
  }
  return IP4_ADDR_CLASSE;
}

BOOLEAN EFIAPI NetIp4IsUnicast(IP4_ADDR Ip, IP4_ADDR NetMask) {
#if QOR_RELEASE_OLDER
  INTN Class = NetGetIpClass(Ip);
  if (Ip == 0 || Class >= IP4_ADDR_CLASSD) {
    return FALSE;
  }
  if (NetMask == 0) {
    // Classes A to C are numbered 1 to 3, so the shift gives the prefix lengths 8, 16 and 24. The
    // class test above keeps D and E from getting here.
    NetMask = gIp4AllMasks[Class << 3];
  }
#else
  ASSERT(NetMask != 0);
  if (Ip == 0 || Ip == 0xFFFFFFFF) {
    return FALSE;
  }
#endif
  IP4_ADDR Host = Ip & ~NetMask;
  return Host != 0 && Host != ~NetMask;
}

BOOLEAN EFIAPI NetIp6IsUnspecified(EFI_IPv6_ADDRESS *Ip6) {
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN EFIAPI NetIp6IsLinkLocal(EFI_IPv6_ADDRESS *Ip6) {
  ASSERT(Ip6 != NULL);
  if (Ip6->Addr[0] != 0xFE || Ip6->Addr[1] != 0x80) {
    return FALSE;
  }
  // The 48 bits after FE80 must be zero too, so FE80:1:: is not accepted.
  for (UINTN Index = 2; Index < 8; Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

#if QOR_RELEASE_OLDER

// Ip4Address is filled part by part, so a failure may leave its first bytes already changed.
EFI_STATUS EFIAPI NetLibAsciiStrToIp4(CONST CHAR8 *String, EFI_IPv4_ADDRESS *Ip4Address) {
  if (String == NULL || Ip4Address == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR8 *Cursor = String;
  for (UINTN Part = 0; Part < 4; Part++) {
    UINTN Value = 0;
    UINTN Digits = 0;
    while (*Cursor >= '0' && *Cursor <= '9') {
      Value = Value * 10 + (UINTN)(*Cursor - '0');
      // Checked after each digit, so a long run of digits cannot overflow Value.
      if (Value > 255) {
        return EFI_INVALID_PARAMETER;
      }
      Digits++;
      Cursor++;
    }
    if (Digits == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Ip4Address->Addr[Part] = (UINT8)Value;
    if (Part < 3) {
      if (*Cursor != '.') {
        return EFI_INVALID_PARAMETER;
      }
      Cursor++;
    }
  }
  return *Cursor == '\0' ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

namespace {
INTN NetHexDigit(CHAR8 Char) {
  if (Char >= '0' && Char <= '9') {
    return Char - '0';
  }
  if (Char >= 'a' && Char <= 'f') {
    return Char - 'a' + 10;
  }
  if (Char >= 'A' && Char <= 'F') {
    return Char - 'A' + 10;
  }
  return -1;
}
}  // namespace

// Groups are collected in reading order and spread out only once the whole string has been
// accepted, so a failure leaves Ip6Address untouched.
EFI_STATUS EFIAPI NetLibAsciiStrToIp6(CONST CHAR8 *String, EFI_IPv6_ADDRESS *Ip6Address) {
  if (String == NULL || Ip6Address == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Groups[8];
  UINTN Count = 0;
  INTN Gap = -1;  // the group index where "::" stands
  CONST CHAR8 *Cursor = String;
  if (Cursor[0] == ':' && Cursor[1] == ':') {
    Gap = 0;
    Cursor += 2;
  }
  while (*Cursor != '\0') {
    UINTN Value = 0;
    UINTN Digits = 0;
    INTN Digit;
    while ((Digit = NetHexDigit(*Cursor)) >= 0) {
      if (++Digits > 4) {
        return EFI_INVALID_PARAMETER;
      }
      Value = Value * 16 + (UINTN)Digit;
      Cursor++;
    }
    // The count is checked before the store, which keeps a ninth group out of Groups. No digits
    // here means a stray ':' or another character.
    if (Digits == 0 || Count == 8) {
      return EFI_INVALID_PARAMETER;
    }
    Groups[Count++] = (UINT16)Value;
    if (*Cursor == '\0') {
      break;
    }
    if (*Cursor != ':') {
      return EFI_INVALID_PARAMETER;
    }
    Cursor++;
    if (*Cursor == ':') {
      if (Gap >= 0) {
        return EFI_INVALID_PARAMETER;  // at most one "::"
      }
      Gap = (INTN)Count;
      Cursor++;
    } else if (*Cursor == '\0') {
      return EFI_INVALID_PARAMETER;  // a trailing single ':'
    }
  }
  // "::" has to stand for at least one zero group, so at most 7 may be written beside it.
  if ((Gap < 0 && Count != 8) || (Gap >= 0 && Count > 7)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Full[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Groups after the gap move to the end. "fe80::1" has Count 2 and Gap 1, so Head and Tail are 1:
  // fe80 goes to Full[0], 1 to Full[7], and zeros stay between.
  UINTN Tail = Gap < 0 ? 0 : Count - (UINTN)Gap;
  UINTN Head = Count - Tail;
  for (UINTN Index = 0; Index < Head; Index++) {
    Full[Index] = Groups[Index];
  }
  for (UINTN Index = 0; Index < Tail; Index++) {
    Full[8 - Tail + Index] = Groups[Head + Index];
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    Ip6Address->Addr[Index * 2] = (UINT8)(Full[Index] >> 8);
    Ip6Address->Addr[Index * 2 + 1] = (UINT8)Full[Index];
  }
  return EFI_SUCCESS;
}

#else

EFI_STATUS EFIAPI NetStrToIp4(CONST CHAR16 *String, EFI_IPv4_ADDRESS *Ip4Address) {
  CHAR16 *End = NULL;
  if (String == NULL || Ip4Address == NULL ||
      RETURN_ERROR(StrToIp4Address(String, &End, reinterpret_cast<IPv4_ADDRESS *>(Ip4Address), NULL)) ||
      *End != u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NetStrToIp6(CONST CHAR16 *String, EFI_IPv6_ADDRESS *Ip6Address) {
  CHAR16 *End = NULL;
  if (String == NULL || Ip6Address == NULL ||
      RETURN_ERROR(StrToIp6Address(String, &End, reinterpret_cast<IPv6_ADDRESS *>(Ip6Address), NULL)) ||
      *End != u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

#endif

UINT16 EFIAPI NetAddChecksum(UINT16 Checksum1, UINT16 Checksum2) {
  UINT32 Sum = (UINT32)Checksum1 + Checksum2;
  // The carry goes back in, as ones'-complement addition wants.
  if (Sum > 0xFFFF) {
    // Subtracting 0xFFFF drops the carry and adds 1: 0xFFFF + 0x0001 = 0x10000 becomes 0x0001. The
    // largest sum, 0x1FFFE, becomes 0xFFFF, so one fold is enough.
    Sum -= 0xFFFF;
  }
  return (UINT16)Sum;
}

UINT32 EFIAPI NetRandomSeed(VOID) {
  EFI_TIME Time;
  // Cleared first so that the fields have a defined value if GetTime fails.
  ZeroMem(&Time, sizeof(Time));
  gRT->GetTime(&Time, NULL);
  // The UINT8 cast drops the upper ones that ~ sets after integer promotion.
  UINT32 Seed = (UINT32)(UINT8)~Time.Hour << 24 | (UINT32)Time.Day << 16 | (UINT32)Time.Minute << 8 | Time.Second;
  Seed ^= Time.Nanosecond;
  Seed ^= (UINT32)Time.Year << 7;
  UINT64 MonotonicCount = 0;
  // The counter makes seeds differ between calls that read the same time.
  gBS->GetNextMonotonicCount(&MonotonicCount);
  Seed += (UINT32)MonotonicCount;
  return Seed;
}

LIST_ENTRY *EFIAPI NetListRemoveHead(LIST_ENTRY *Head) {
  ASSERT(Head != NULL);
  if (IsListEmpty(Head)) {
    return NULL;
  }
  LIST_ENTRY *First = Head->ForwardLink;
  Head->ForwardLink = First->ForwardLink;
  First->ForwardLink->BackLink = Head;
  // The links are cleared only in builds with debug code on, so callers cannot rely on NULL there.
  DEBUG_CODE(First->ForwardLink = NULL; First->BackLink = NULL;);
  return First;
}

VOID EFIAPI NetListInsertBefore(LIST_ENTRY *PostEntry, LIST_ENTRY *NewEntry) {
  NewEntry->BackLink = PostEntry->BackLink;
  NewEntry->ForwardLink = PostEntry;
  // The old predecessor is reached through PostEntry->BackLink, so this must come before that link
  // is overwritten. With a list head as PostEntry the new entry becomes the last.
  PostEntry->BackLink->ForwardLink = NewEntry;
  PostEntry->BackLink = NewEntry;
}

// Passes repeat until one leaves the count as it was, so the callback may keep an entry and can
// see it again. With 3 entries, a first pass that leaves 2 leads to a second; if 2 remain after
// that, the walk ends with success and reports 2. A callback error returns at once and leaves
// *ListLength unset.
EFI_STATUS EFIAPI NetDestroyLinkList(LIST_ENTRY *List, NET_DESTROY_LINK_LIST_CALLBACK CallBack, VOID *Context,
                                     UINTN *ListLength) {
  if (List == NULL || CallBack == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Previous = 0;
  UINTN Length = 0;
  do {
    Previous = Length;
    LIST_ENTRY *Entry = GetFirstNode(List);
    while (!IsHeadNode(List, Entry)) {
      EFI_STATUS Status = CallBack(Entry, Context);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // The callback may have removed this entry, or others: start again from the head then.
      if (IsNodeInList(List, Entry)) {
        Entry = GetNextNode(List, Entry);
      } else {
        Entry = GetFirstNode(List);
      }
    }
    Length = 0;
    for (LIST_ENTRY *Node = GetFirstNode(List); !IsHeadNode(List, Node); Node = GetNextNode(List, Node)) {
      Length++;
    }
  } while (Length != Previous);
  if (ListLength != NULL) {
    *ListLength = Length;
  }
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI NetIsInHandleBuffer(EFI_HANDLE Handle, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  if (NumberOfChildren == 0 || ChildHandleBuffer == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    if (Handle == ChildHandleBuffer[Index]) {
      return TRUE;
    }
  }
  return FALSE;
}

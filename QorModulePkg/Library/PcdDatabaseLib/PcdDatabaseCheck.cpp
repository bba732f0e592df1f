// The checker both services run on their image at start: every table, token, SKU copy, variable
// head, string and size entry must lie inside the image and its zero-initialised part, every
// index and ExMap token number in range, so that the lookups need no checks of their own.
#include "PcdDatabaseInternal.h"

#include <Library/BaseMemoryLib.h>

namespace {

// Checks a PCD database image from header to name table and fills the view of it along the way.
// PcdDatabaseCheck decodes the header into the view; Checker then tests ranges against the sizes
// held in that same view. The order is fixed: table bounds come before their entries are read, and
// the string table's size is worked out before a string is checked. Size entries are handed out by
// a running count, so tokens must be walked in index order. The first failure returns at once and
// leaves the view partly filled.
struct Checker {
  PCD_DATABASE_VIEW *View;
  UINT64 End;  // Length + UninitSize: what is in memory

  // Compares by subtraction, so a huge Offset plus Size cannot wrap around. With Limit 100, Offset
  // 96 passes for Size 4 and fails for Size 8; an empty range exactly at Limit passes.
  BOOLEAN Inside(UINT64 Offset, UINT64 Size, UINT64 Limit) const { return Offset <= Limit && Size <= Limit - Offset; }
  BOOLEAN InMemory(UINT64 Offset, UINT64 Size) const { return Inside(Offset, Size, End); }
  BOOLEAN InImage(UINT64 Offset, UINT64 Size) const { return Inside(Offset, Size, View->Length); }
  // Offset counts from the start of the string table, not of the image. StringTableSize stays zero
  // until PcdDatabaseCheck computes it, so before that no non-empty range passes.
  BOOLEAN InStrings(UINT64 Offset, UINT64 Size) const { return Inside(Offset, Size, View->StringTableSize); }

  // A SKU list at Offset, its count and every id inside the first Limit bytes (a count beyond
  // Limit cannot fit, and would overflow the size).
  BOOLEAN SkuListInside(UINT64 Offset, UINT64 Limit) const {
    // An empty list must fit first, otherwise reading the count could already run past Limit.
    if (!Inside(Offset, PcdSkuListSize(0), Limit)) {
      return FALSE;
    }
    UINT64 Count = PcdSkuCount(View->Image + Offset);
    return Count <= Limit && Inside(Offset, PcdSkuListSize(Count), Limit);
  }

  // A NUL-terminated string (of CharSize-byte characters) starting at Offset of the string table.
  BOOLEAN StringInStrings(UINT64 Offset, UINTN CharSize) const {
    if (Offset % CharSize != 0) {
      return FALSE;
    }
    CONST UINT8 *Strings = View->Image + View->StringTableOffset;
    // Steps by whole characters and gives up at the table's end, so a string with no terminator
    // fails instead of running into the next table.
    for (UINT64 At = Offset; InStrings(At, CharSize); At += CharSize) {
      // A two-byte character ends the string only when both bytes are zero; 0x0100 has a zero low
      // byte but is text.
      if (Strings[At] == 0 && (CharSize == 1 || Strings[At + 1] == 0)) {
        return TRUE;
      }
    }
    return FALSE;
  }

  // A variable head at Offset for a value of Size bytes (kind 0x9: a string of Size bytes).
  BOOLEAN VariableHead(UINT64 Offset, UINT32 Kind, UINT64 Size) const {
    // Read as a record: 4-aligned.
    if (Offset % 4 != 0 || !InMemory(Offset, sizeof(PCD_HII_VARIABLE_HEAD))) {
      return FALSE;
    }
    CONST UINT8 *H = View->Image + Offset;
    UINT32 Default = PcdRead32(H + OFFSET_OF(PCD_HII_VARIABLE_HEAD, DefaultValueOffset));
    if (!StringInStrings(PcdRead32(H), sizeof(CHAR16)) ||
        PcdRead16(H + OFFSET_OF(PCD_HII_VARIABLE_HEAD, GuidTableIndex)) >= View->GuidTableCount) {
      return FALSE;
    }
    // A string default takes one more step: Default locates a 4-byte string table offset, which
    // must be in memory before it is read. Other defaults are the value's bytes themselves.
    if ((Kind & PCD_TYPE_STRING) != 0) {
      return InMemory(Default, 4) && InStrings(PcdRead32(View->Image + Default), Size);
    }
    return InMemory(Default, Size);
  }

  // One copy of a token's value (or its only storage) at Offset, of the kind in Raw.
  BOOLEAN Storage(UINT64 Offset, UINT32 Raw, UINT64 Size) const {
    // The SKU flag is dropped because the caller has already resolved it to the offset of one
    // copy.
    UINT32 Kind = Raw & (PCD_TYPE_ALL_SET & ~PCD_TYPE_SKU_ENABLED);
    switch (Kind) {
      case PCD_TYPE_DATA:
        return InMemory(Offset, Size);
      case PCD_TYPE_STRING:
        return InMemory(Offset, 4) && InStrings(PcdRead32(View->Image + Offset), Size);
      case PCD_TYPE_HII:
      case PCD_TYPE_HII | PCD_TYPE_STRING:
        return VariableHead(Offset, Kind, Size);
      default:
        return FALSE;
    }
  }
};

}  // namespace

RETURN_STATUS EFIAPI PcdDatabaseCheck(VOID *Image, UINTN Available, UINT16 FirstToken, PCD_DATABASE_VIEW *View) {
  UINT8 *B = (UINT8 *)Image;
  // Cleared first so that sizes computed later read as zero until their step is reached.
  SetMem(View, sizeof(*View), 0);
  View->Image = B;
  View->FirstToken = FirstToken;
#if QOR_RELEASE_OLDER
  if (Image == NULL || Available < sizeof(PCD_DATABASE_INIT_OLDER)) {
    return RETURN_VOLUME_CORRUPTED;
  }
  UINTN HeaderSize = sizeof(PCD_DATABASE_INIT_OLDER);
  View->Length = PcdRead32(B + OFFSET_OF(PCD_DATABASE_INIT_OLDER, Length));
  View->UninitSize = PcdRead32(B + OFFSET_OF(PCD_DATABASE_INIT_OLDER, UninitDataBaseSize));
  View->SystemSkuId = B[OFFSET_OF(PCD_DATABASE_INIT_OLDER, SystemSkuId)];
  CONST UINT8 *Offsets = B + OFFSET_OF(PCD_DATABASE_INIT_OLDER, LocalTokenNumberTableOffset);
  CONST UINT8 *Counts = B + OFFSET_OF(PCD_DATABASE_INIT_OLDER, LocalTokenCount);
#else
  // The tests run left to right: the NULL and size tests must pass before the signature and
  // version are read.
  if (Image == NULL || Available < sizeof(PCD_DATABASE_INIT) ||
      CompareMem(B, &gPcdDataBaseSignatureGuid, sizeof(EFI_GUID)) != 0 ||
      PcdRead32(B + OFFSET_OF(PCD_DATABASE_INIT, BuildVersion)) != PCD_DATABASE_BUILD_VERSION) {
    return RETURN_VOLUME_CORRUPTED;
  }
  UINTN HeaderSize = sizeof(PCD_DATABASE_INIT);
  View->Length = PcdRead32(B + OFFSET_OF(PCD_DATABASE_INIT, Length));
  View->UninitSize = PcdRead32(B + OFFSET_OF(PCD_DATABASE_INIT, UninitDataBaseSize));
  View->SystemSkuId = PcdRead64(B + OFFSET_OF(PCD_DATABASE_INIT, SystemSkuId));
  CONST UINT8 *Offsets = B + OFFSET_OF(PCD_DATABASE_INIT, LocalTokenNumberTableOffset);
  CONST UINT8 *Counts = B + OFFSET_OF(PCD_DATABASE_INIT, LocalTokenCount);
#endif
  // From here both header layouts are read alike: seven consecutive 32-bit offsets, then three
  // consecutive 16-bit counts.
  View->LocalTokenNumberTableOffset = PcdRead32(Offsets);
  View->ExMapTableOffset = PcdRead32(Offsets + 4);
  View->GuidTableOffset = PcdRead32(Offsets + 8);
  View->StringTableOffset = PcdRead32(Offsets + 12);
  View->SizeTableOffset = PcdRead32(Offsets + 16);
  View->SkuIdTableOffset = PcdRead32(Offsets + 20);
  View->PcdNameTableOffset = PcdRead32(Offsets + 24);
  View->LocalTokenCount = PcdRead16(Counts);
  View->ExTokenCount = PcdRead16(Counts + 2);
  View->GuidTableCount = PcdRead16(Counts + 4);

  Checker C = {View, (UINT64)View->Length + View->UninitSize};
  // Token numbers must fit in 16 bits and start above zero: FirstToken 1 with 0xFFFF tokens just
  // passes, its last token being 0xFFFF.
  if (View->Length < HeaderSize || C.End > Available || View->ExTokenCount > View->LocalTokenCount ||
      (UINT64)FirstToken + View->LocalTokenCount > 0x10000 || FirstToken == 0) {
    return RETURN_VOLUME_CORRUPTED;
  }
  // Tables are 8-aligned.
  if (((View->LocalTokenNumberTableOffset | View->ExMapTableOffset | View->GuidTableOffset | View->StringTableOffset |
        View->SizeTableOffset | View->SkuIdTableOffset | View->PcdNameTableOffset) &
       7) != 0) {
    return RETURN_VOLUME_CORRUPTED;
  }
  // Only the start of the string table can be tested here, since the header gives no size for it.
  // A name table offset of zero means there is none.
  if (!C.InImage(View->LocalTokenNumberTableOffset, 4ULL * View->LocalTokenCount) ||
      !C.InImage(View->ExMapTableOffset, sizeof(PCD_EX_MAP_ENTRY) * (UINT64)View->ExTokenCount) ||
      !C.InImage(View->GuidTableOffset, sizeof(EFI_GUID) * (UINT64)View->GuidTableCount) ||
      !C.InImage(View->StringTableOffset, 0) ||
      (View->PcdNameTableOffset != 0 &&
       !C.InImage(View->PcdNameTableOffset, sizeof(PCD_NAME_INDEX) * (UINT64)View->LocalTokenCount)) ||
      !C.SkuListInside(View->SkuIdTableOffset, View->Length)) {
    return RETURN_VOLUME_CORRUPTED;
  }
  // The string table runs to whatever comes next: another table, a token's storage, or the end.
  UINT64 StringsEnd = View->Length;
  UINT32 Tables[] = {View->LocalTokenNumberTableOffset, View->ExMapTableOffset, View->GuidTableOffset,
                     View->SizeTableOffset, View->SkuIdTableOffset, View->PcdNameTableOffset};
  for (UINTN I = 0; I < sizeof(Tables) / sizeof(Tables[0]); I++) {
    if (Tables[I] > View->StringTableOffset && Tables[I] < StringsEnd) {
      StringsEnd = Tables[I];
    }
  }
  for (UINTN I = 0; I < View->LocalTokenCount; I++) {
    UINT32 Offset = PcdDatabaseRawToken(View, I) & PCD_DATABASE_OFFSET_MASK;
    if (Offset > View->StringTableOffset && Offset < StringsEnd) {
      StringsEnd = Offset;
    }
  }
  // For example, strings at 0x200, a size table at 0x280 and a token's storage at 0x260 give a
  // size of 0x60. Offsets at or below the string table, or past the image, never move the end.
  View->StringTableSize = (UINT32)(StringsEnd - View->StringTableOffset);

  // Every token, with the size entries its pointer values own.
  UINT64 SizeEntries = 0;
  for (UINTN I = 0; I < View->LocalTokenCount; I++) {
    UINT32 Raw = PcdDatabaseRawToken(View, I);
    UINT32 Datum = PcdDatumSize(Raw);
    UINT32 Kind = Raw & (PCD_TYPE_ALL_SET & ~PCD_TYPE_SKU_ENABLED);
    UINT64 Offset = Raw & PCD_DATABASE_OFFSET_MASK;
    if ((Kind & PCD_TYPE_VPD) != 0) {
      return RETURN_UNSUPPORTED;
    }
    // A datum size of zero marks a pointer value, the only one that string kinds may have; a
    // boolean must be one byte.
    if ((Datum != 0 && Datum != 1 && Datum != 2 && Datum != 4 && Datum != 8) ||
        ((Raw & PCD_DATUM_TYPE_BOOL_FLAG) != 0 && Datum != 1) || (Kind == PCD_TYPE_STRING && Datum != 0) ||
        (Kind == (PCD_TYPE_HII | PCD_TYPE_STRING) && Datum != 0)) {
      return RETURN_VOLUME_CORRUPTED;
    }
    UINT64 Copies = 1;
    UINT64 First = Offset;
    // For a SKU-enabled token the offset leads to a head: first the offset of the copies, then
    // that of the token's own SKU list.
    if ((Raw & PCD_TYPE_SKU_ENABLED) != 0) {
      if (!C.InMemory(Offset, sizeof(PCD_SKU_HEAD))) {
        return RETURN_VOLUME_CORRUPTED;
      }
      UINT64 List = PcdRead32(B + Offset + 4);
      if (!C.SkuListInside(List, C.End)) {
        return RETURN_VOLUME_CORRUPTED;
      }
      Copies = PcdSkuCount(B + List);
      BOOLEAN HasZero = FALSE;
      for (UINT64 K = 0; K < Copies; K++) {
        HasZero = HasZero || PcdSkuId(B + List, K) == 0;
      }
      // Id 0 must be listed. This also refuses an empty list, so Copies is at least 1 from here
      // on.
      if (!HasZero) {
        return RETURN_VOLUME_CORRUPTED;
      }
      First = PcdRead32(B + Offset);
    }
    UINT64 Size = Datum;
    if (Datum == 0) {
      // Maximum, then one current size per copy; no current size above the maximum.
      UINT64 Entries = 1 + Copies;
      // A pointer token with three copies owns four 16-bit entries, 8 bytes, starting right after
      // those of the pointer tokens before it.
      if (!C.InImage(View->SizeTableOffset, 2 * (SizeEntries + Entries))) {
        return RETURN_VOLUME_CORRUPTED;
      }
      CONST UINT8 *Sizes = B + View->SizeTableOffset + 2 * SizeEntries;
      Size = PcdRead16(Sizes);
      for (UINT64 K = 1; K < Entries; K++) {
        if (PcdRead16(Sizes + 2 * K) > Size) {
          return RETURN_VOLUME_CORRUPTED;
        }
      }
      SizeEntries += Entries;
    }
    UINT64 Stride = PcdSkuStride(Raw, (UINT32)Size);
    // Bounds the whole run of copies before the loop visits them: three 4-byte copies at 0x400
    // need memory up to 0x40C.
    if (Copies > 1 && !C.InMemory(First, Stride * Copies)) {
      return RETURN_VOLUME_CORRUPTED;
    }
    for (UINT64 K = 0; K < Copies; K++) {
      if (!C.Storage(First + K * Stride, Raw, Size)) {
        return RETURN_VOLUME_CORRUPTED;
      }
    }
  }
  View->SizeEntryCount = (UINT32)SizeEntries;

  for (UINTN I = 0; I < View->ExTokenCount; I++) {
    CONST UINT8 *E = B + View->ExMapTableOffset + sizeof(PCD_EX_MAP_ENTRY) * I;
    UINT16 Token = PcdRead16(E + 4);
    // With FirstToken 1 and ten local tokens, 1 to 10 are accepted.
    if (Token < FirstToken || Token >= FirstToken + View->LocalTokenCount || PcdRead16(E + 6) >= View->GuidTableCount) {
      return RETURN_VOLUME_CORRUPTED;
    }
  }
  if (View->PcdNameTableOffset != 0) {
    for (UINTN I = 0; I < View->LocalTokenCount; I++) {
      CONST UINT8 *N = B + View->PcdNameTableOffset + sizeof(PCD_NAME_INDEX) * I;
      // Each name entry holds two string table offsets, both of single-byte strings that must end
      // inside the table.
      if (!C.StringInStrings(PcdRead32(N), 1) || !C.StringInStrings(PcdRead32(N + 4), 1)) {
        return RETURN_VOLUME_CORRUPTED;
      }
    }
  }
  return RETURN_SUCCESS;
}

// The lookups of the image format. They trust an image that PcdDatabaseCheck accepted.
#include "PcdDatabaseInternal.h"

#include <Library/BaseMemoryLib.h>

// Finds values, sizes, types and names inside a database image by offset arithmetic on View. A
// lookup starts from a token's raw 32-bit local token number, which packs storage flags, a datum
// size and an offset. PcdDatabaseResolveToken picks the copy for one SKU, and its result, not the
// raw number, is what PcdDatabaseValueAddress and PcdDatabaseVariableHead take. Pointer tokens
// keep their sizes in a separate table of 16-bit entries, located by walking the tokens before
// them. Token indexes count from 0 and must be below the view's token count.
UINT32 EFIAPI PcdDatabaseRawToken(CONST PCD_DATABASE_VIEW *View, UINTN Index) {
  return PcdRead32(View->Image + View->LocalTokenNumberTableOffset + 4 * Index);
}

// The position of SkuId in a SKU list; Found tells whether it is there.
static UINT64 SkuPosition(CONST UINT8 *List, UINT64 SkuId, BOOLEAN *Found) {
  UINT64 Count = PcdSkuCount(List);
  for (UINT64 I = 0; I < Count; I++) {
    if (PcdSkuId(List, I) == SkuId) {
      *Found = TRUE;
      return I;
    }
  }
  *Found = FALSE;
  return 0;
}

// Adds up the entries of the pointer tokens before Index; tokens with a fixed datum size have
// none. After a plain pointer token (2 entries) and one listing two SKUs (1 + 2 entries) the
// result is 5. For a pointer token this is the entry of its maximum size.
UINTN EFIAPI PcdDatabaseSizeEntryIndex(CONST PCD_DATABASE_VIEW *View, UINTN Index) {
  UINTN Entry = 0;
  for (UINTN I = 0; I < Index; I++) {
    UINT32 Raw = PcdDatabaseRawToken(View, I);
    if (PcdDatumSize(Raw) != 0) {
      continue;
    }
    // One maximum and one current size. A VPD token takes this form even when its SKU flag is set,
    // and CurrentSizeEntry has to make the same test.
    if ((Raw & PCD_TYPE_SKU_ENABLED) == 0 || (Raw & PCD_TYPE_VPD) != 0) {
      Entry += 2;
    } else {
      CONST UINT8 *Head = View->Image + (Raw & PCD_DATABASE_OFFSET_MASK);
      // The second word of the SKU head is the image offset of the SKU list: one maximum, then one
      // current size for each listed SKU.
      Entry += 1 + (UINTN)PcdSkuCount(View->Image + PcdRead32(Head + 4));
    }
  }
  return Entry;
}

// The entry that holds the token's current size for SkuId.
static UINTN CurrentSizeEntry(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId, UINTN First) {
  UINT32 Raw = PcdDatabaseRawToken(View, Index);
  if ((Raw & PCD_TYPE_SKU_ENABLED) == 0 || (Raw & PCD_TYPE_VPD) != 0) {
    return First + 1;
  }
  BOOLEAN Found;
  CONST UINT8 *Head = View->Image + (Raw & PCD_DATABASE_OFFSET_MASK);
  UINT64 Position = SkuPosition(View->Image + PcdRead32(Head + 4), SkuId, &Found);
  // With First 2 and SkuId second in the list, this gives entry 4. An unlisted SKU uses the first
  // current size, entry 3.
  return First + 1 + (Found ? (UINTN)Position : 0);
}

UINTN EFIAPI PcdDatabaseReadPointerSize(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId, UINTN *MaxSize) {
  CONST UINT8 *Sizes = View->Image + View->SizeTableOffset;
  UINTN First = PcdDatabaseSizeEntryIndex(View, Index);
  *MaxSize = PcdRead16(Sizes + 2 * First);
  if ((PcdDatabaseRawToken(View, Index) & PCD_TYPE_VPD) != 0) {
    // A VPD pointer reports its maximum as its current size; its second entry is not read.
    return *MaxSize;
  }
  return PcdRead16(Sizes + 2 * CurrentSizeEntry(View, Index, SkuId, First));
}

BOOLEAN EFIAPI PcdDatabaseWritePointerSize(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId, UINTN *CurrentSize) {
  if ((PcdDatabaseRawToken(View, Index) & PCD_TYPE_VPD) != 0) {
    return FALSE;
  }
  UINT8 *Sizes = View->Image + View->SizeTableOffset;
  UINTN First = PcdDatabaseSizeEntryIndex(View, Index);
  UINTN Max = PcdRead16(Sizes + 2 * First);
  // A refused size leaves the table alone and hands the maximum back to the caller: with a maximum
  // of 8, asking for 9 returns FALSE and 8. Zero is accepted. The VPD refusal above leaves
  // *CurrentSize as it was.
  if (*CurrentSize > Max || *CurrentSize == MAX_UINTN) {
    *CurrentSize = Max;
    return FALSE;
  }
  PcdWrite16(Sizes + 2 * CurrentSizeEntry(View, Index, SkuId, First), (UINT16)*CurrentSize);
  return TRUE;
}

UINT32 EFIAPI PcdDatabaseResolveToken(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId) {
  UINT32 Raw = PcdDatabaseRawToken(View, Index);
  if ((Raw & PCD_TYPE_SKU_ENABLED) == 0) {
    return Raw;
  }
  UINTN Max = PcdDatumSize(Raw);
  // The copies of a pointer token lie its maximum size apart, not its current size, so storing a
  // new size does not move them.
  if (Max == 0) {
    PcdDatabaseReadPointerSize(View, Index, SkuId, &Max);
  }
  Raw &= ~PCD_TYPE_SKU_ENABLED;
  CONST UINT8 *Head = View->Image + (Raw & PCD_DATABASE_OFFSET_MASK);
  CONST UINT8 *List = View->Image + PcdRead32(Head + 4);
  BOOLEAN Found;
  UINT64 Position = SkuPosition(List, SkuId, &Found);
  if (!Found) {
    Position = SkuPosition(List, 0, &Found);  // the checker made sure SKU 0 is listed
  }
  // With the first copy at 0x100, position 1 and a stride of 4, the offset is 0x104.
  UINT32 Offset = PcdRead32(Head) + (UINT32)Position * PcdSkuStride(Raw, (UINT32)Max);
  UINT32 Kind = Raw & PCD_TYPE_ALL_SET;
  // The datum size bits are dropped here, so the size and type of a SKU token must be taken from
  // its raw number.
  return Kind == PCD_TYPE_DATA ? Offset : (Offset | Kind);
}

PCD_HII_VARIABLE_HEAD *EFIAPI PcdDatabaseVariableHead(CONST PCD_DATABASE_VIEW *View, UINT32 Resolved) {
  if ((Resolved & PCD_TYPE_HII) == 0) {
    return NULL;
  }
  return (PCD_HII_VARIABLE_HEAD *)(View->Image + (Resolved & PCD_DATABASE_OFFSET_MASK));
}

VOID *EFIAPI PcdDatabaseValueAddress(CONST PCD_DATABASE_VIEW *View, UINT32 Resolved) {
  CONST UINT8 *At = View->Image + (Resolved & PCD_DATABASE_OFFSET_MASK);
  switch (Resolved & PCD_TYPE_ALL_SET) {
    case PCD_TYPE_DATA:
      return (VOID *)At;
    case PCD_TYPE_STRING:
      // The storage holds a 32-bit offset into the string table, not the text itself.
      return View->Image + View->StringTableOffset + PcdRead32(At);
    case PCD_TYPE_HII:
      return View->Image + PcdRead32(At + OFFSET_OF(PCD_HII_VARIABLE_HEAD, DefaultValueOffset));
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      // Two steps: the head gives the image offset of the default slot, and the slot holds an
      // offset into the string table.
      return View->Image + View->StringTableOffset +
             PcdRead32(View->Image + PcdRead32(At + OFFSET_OF(PCD_HII_VARIABLE_HEAD, DefaultValueOffset)));
    default:
      return NULL;
  }
}

CHAR16 *EFIAPI PcdDatabaseVariableName(CONST PCD_DATABASE_VIEW *View, CONST PCD_HII_VARIABLE_HEAD *Head) {
  return (CHAR16 *)(View->Image + View->StringTableOffset + PcdRead32((CONST UINT8 *)Head));
}

EFI_GUID *EFIAPI PcdDatabaseGuid(CONST PCD_DATABASE_VIEW *View, UINTN GuidIndex) {
  return (EFI_GUID *)(View->Image + View->GuidTableOffset + sizeof(EFI_GUID) * GuidIndex);
}

UINTN EFIAPI PcdDatabaseTokenSize(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId) {
  UINT32 Raw = PcdDatabaseRawToken(View, Index);
  UINTN Size = PcdDatumSize(Raw);
  if (Size == 0) {
    UINTN Max;
    Size = PcdDatabaseReadPointerSize(View, Index, SkuId, &Max);
  }
  return Size;
}

EFI_PCD_TYPE EFIAPI PcdDatabaseTypeOf(UINT32 LocalTokenNumber) {
  switch (PcdDatumSize(LocalTokenNumber)) {
    case 1:
      return (LocalTokenNumber & PCD_DATUM_TYPE_BOOL_FLAG) ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2:
      return EFI_PCD_TYPE_16;
    case 4:
      return EFI_PCD_TYPE_32;
    case 8:
      return EFI_PCD_TYPE_64;
    case 0:
      return EFI_PCD_TYPE_PTR;
    default:
      return EFI_PCD_TYPE_8;
  }
}

// The index of Guid in the GUID table; FALSE when it is not there.
static BOOLEAN GuidIndex(CONST PCD_DATABASE_VIEW *View, CONST EFI_GUID *Guid, UINT16 *Index) {
  // *Index is written on a match only, so callers must not use it after FALSE.
  for (UINT16 I = 0; I < View->GuidTableCount; I++) {
    if (CompareMem(PcdDatabaseGuid(View, I), Guid, sizeof(EFI_GUID)) == 0) {
      *Index = I;
      return TRUE;
    }
  }
  return FALSE;
}

static CONST UINT8 *ExEntry(CONST PCD_DATABASE_VIEW *View, UINTN I) {
  return View->Image + View->ExMapTableOffset + sizeof(PCD_EX_MAP_ENTRY) * I;
}

UINTN EFIAPI PcdDatabaseExTokenToToken(CONST PCD_DATABASE_VIEW *View, CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  UINT16 Index;
  if (Guid == NULL || !GuidIndex(View, Guid, &Index)) {
    return 0;
  }
  for (UINTN I = 0; I < View->ExTokenCount; I++) {
    CONST UINT8 *E = ExEntry(View, I);
    // The number alone is not enough, since two GUID spaces may use the same one. An entry holds
    // the external number at byte 0, the token at 4 and the GUID index at 6.
    if (PcdRead32(E) == ExTokenNumber && PcdRead16(E + 6) == Index) {
      return PcdRead16(E + 4);
    }
  }
  return 0;
}

// Steps through the external tokens of one space in table order. Zero asks for the first, and each
// later call passes the number returned before. After the last one the number goes back to 0 with
// EFI_NOT_FOUND, while an unknown number is left unchanged.
EFI_STATUS EFIAPI PcdDatabaseNextExToken(CONST PCD_DATABASE_VIEW *View, CONST EFI_GUID *Guid, UINTN *ExTokenNumber) {
  UINT16 Index;
  if (Guid == NULL || !GuidIndex(View, Guid, &Index)) {
    return EFI_NOT_FOUND;
  }
  UINTN I = 0;
  while (I < View->ExTokenCount && PcdRead16(ExEntry(View, I) + 6) != Index) {
    I++;
  }
  if (I == View->ExTokenCount) {
    return EFI_NOT_FOUND;
  }
  if (*ExTokenNumber == 0) {
    *ExTokenNumber = PcdRead32(ExEntry(View, I));
    return EFI_SUCCESS;
  }
  while (I < View->ExTokenCount &&
         !(PcdRead32(ExEntry(View, I)) == *ExTokenNumber && PcdRead16(ExEntry(View, I) + 6) == Index)) {
    I++;
  }
  if (I == View->ExTokenCount) {
    return EFI_NOT_FOUND;
  }
  // Entries of one space need not be adjacent; those of other spaces are passed over.
  for (I++; I < View->ExTokenCount; I++) {
    if (PcdRead16(ExEntry(View, I) + 6) == Index) {
      *ExTokenNumber = PcdRead32(ExEntry(View, I));
      return EFI_SUCCESS;
    }
  }
  *ExTokenNumber = 0;
  return EFI_NOT_FOUND;
}

BOOLEAN EFIAPI PcdDatabaseTokenNames(CONST PCD_DATABASE_VIEW *View, UINTN Index, CONST CHAR8 **SpaceName,
                                     CONST CHAR8 **TokenName) {
  if (View->PcdNameTableOffset == 0) {
    return FALSE;
  }
  CONST UINT8 *Entry = View->Image + View->PcdNameTableOffset + sizeof(PCD_NAME_INDEX) * Index;
  *SpaceName = (CONST CHAR8 *)(View->Image + View->StringTableOffset + PcdRead32(Entry));
  *TokenName = (CONST CHAR8 *)(View->Image + View->StringTableOffset + PcdRead32(Entry + 4));
  return TRUE;
}

// The configuration database's images as both services read them: the checker that every image
// passes before it is used, and the lookups of the image format (token resolution with SKUs, the
// size table, value addresses, types, external tokens, names). The checker guarantees that every
// lookup on an image it accepted stays inside the image and its zero-initialised part.
#pragma once

#include <Uefi.h>
#include <Guid/PcdDataBaseSignatureGuid.h>
#include <Pi/PiPcd.h>

typedef struct {
  UINT8 *Image;                  // the image, followed in memory by its zero-initialised part
  UINT32 Length;                 // initialised bytes
  UINT32 UninitSize;
  UINT64 SystemSkuId;
  UINT32 LocalTokenNumberTableOffset;
  UINT32 ExMapTableOffset;
  UINT32 GuidTableOffset;
  UINT32 StringTableOffset;
  UINT32 StringTableSize;        // up to the next table (or the image's end)
  UINT32 SizeTableOffset;
  UINT32 SizeEntryCount;         // entries the pointer tokens own
  UINT32 SkuIdTableOffset;
  UINT32 PcdNameTableOffset;     // 0: no names
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;
  UINT16 GuidTableCount;
  UINT16 FirstToken;             // the system-wide number of local token 0
} PCD_DATABASE_VIEW;

// Reads and checks the image at Image, of which Available bytes are in memory (the image and its
// zero-initialised part). FirstToken is 1 for the early image and P + 1 for the DXE image. The
// current release requires the signature and BuildVersion 6; the older reads its 64-byte header
// without either check. RETURN_VOLUME_CORRUPTED when any table, token or value lies outside,
// any index or ExMap token number is out of range, the size table does not hold what the pointer
// tokens need, or a SKU list lacks SKU 0; RETURN_UNSUPPORTED for a VPD token (the VPD base is 0).
RETURN_STATUS EFIAPI PcdDatabaseCheck(VOID *Image, UINTN Available, UINT16 FirstToken, PCD_DATABASE_VIEW *View);

// The raw local token number of local index Index (0-based; Index < LocalTokenCount).
UINT32 EFIAPI PcdDatabaseRawToken(CONST PCD_DATABASE_VIEW *View, UINTN Index);

// ResolveLocalToken with the SKU in force SkuId: for a SKU-enabled token the offset of the copy
// of SkuId (else of SKU 0), with the storage kind kept for string, VPD and variable tokens and
// neither kind nor datum bits for plain data; any other token as it is.
UINT32 EFIAPI PcdDatabaseResolveToken(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId);

// The address of the value of a resolved token: plain data and strings; for a variable-backed
// token its default slot. NULL for a kind the image cannot hold.
VOID *EFIAPI PcdDatabaseValueAddress(CONST PCD_DATABASE_VIEW *View, UINT32 Resolved);

// The variable head of a resolved variable-backed token (kinds 0x8 and 0x9), and its name and
// vendor GUID.
PCD_HII_VARIABLE_HEAD *EFIAPI PcdDatabaseVariableHead(CONST PCD_DATABASE_VIEW *View, UINT32 Resolved);
CHAR16 *EFIAPI PcdDatabaseVariableName(CONST PCD_DATABASE_VIEW *View, CONST PCD_HII_VARIABLE_HEAD *Head);
EFI_GUID *EFIAPI PcdDatabaseGuid(CONST PCD_DATABASE_VIEW *View, UINTN GuidIndex);

// Pointer tokens: the index of the token's first size entry; its current size for SkuId (the
// first size after the maximum when SkuId is not in its list), with the maximum in *MaxSize.
UINTN EFIAPI PcdDatabaseSizeEntryIndex(CONST PCD_DATABASE_VIEW *View, UINTN Index);
UINTN EFIAPI PcdDatabaseReadPointerSize(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId, UINTN *MaxSize);

// Stores *CurrentSize as the token's current size for SkuId. FALSE, with *CurrentSize set to the
// maximum, when it is larger than the maximum or all ones; FALSE for a VPD token.
BOOLEAN EFIAPI PcdDatabaseWritePointerSize(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId, UINTN *CurrentSize);

// The datum size (1, 2, 4, 8) or a pointer token's current size.
UINTN EFIAPI PcdDatabaseTokenSize(CONST PCD_DATABASE_VIEW *View, UINTN Index, UINT64 SkuId);

// The information type of a local token number.
EFI_PCD_TYPE EFIAPI PcdDatabaseTypeOf(UINT32 LocalTokenNumber);

// The system-wide token of (Guid, ExTokenNumber) in this image, 0 when it has none.
UINTN EFIAPI PcdDatabaseExTokenToToken(CONST PCD_DATABASE_VIEW *View, CONST EFI_GUID *Guid, UINTN ExTokenNumber);

// NextExToken: the external token after *ExTokenNumber in Guid's space (0 in: the first).
// EFI_NOT_FOUND for an unknown space or number, or at the end (then *ExTokenNumber = 0).
EFI_STATUS EFIAPI PcdDatabaseNextExToken(CONST PCD_DATABASE_VIEW *View, CONST EFI_GUID *Guid, UINTN *ExTokenNumber);

// The ASCII token-space and token names of local index Index; FALSE without a name table.
BOOLEAN EFIAPI PcdDatabaseTokenNames(CONST PCD_DATABASE_VIEW *View, UINTN Index, CONST CHAR8 **SpaceName,
                                     CONST CHAR8 **TokenName);

// The configuration database's images: the early-phase image (in a raw section of the early
// configuration module's file) and the DXE-phase image (in the DXE configuration driver's file),
// with the encoding of a token's 32-bit local token number. Offsets count from the image's first
// byte; every table lies inside the image or the zero-initialised area that follows it in memory.
#pragma once

#include <Uefi.h>

#define PCD_DATABASE_SIGNATURE_GUID \
  { 0x3c7d193c, 0x682c, 0x4c14, { 0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e } }

inline EFI_GUID gPcdDataBaseSignatureGuid = PCD_DATABASE_SIGNATURE_GUID;

#define PCD_DATABASE_BUILD_VERSION 6

// Header of the current release (72 bytes).
typedef struct {
  EFI_GUID Signature;
  UINT32 BuildVersion;
  UINT32 Length;                       // bytes of the initialised image, header included
  UINT64 SystemSkuId;
  UINT32 UninitDataBaseSize;           // zero bytes that follow the image in memory
  UINT32 LocalTokenNumberTableOffset;
  UINT32 ExMapTableOffset;
  UINT32 GuidTableOffset;
  UINT32 StringTableOffset;
  UINT32 SizeTableOffset;
  UINT32 SkuIdTableOffset;
  UINT32 PcdNameTableOffset;           // 0: no names
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;
  UINT16 GuidTableCount;
  UINT8 Pad[2];
} PCD_DATABASE_INIT;
static_assert(sizeof(PCD_DATABASE_INIT) == 72, "database header layout");
static_assert(OFFSET_OF(PCD_DATABASE_INIT, SystemSkuId) == 0x18 && OFFSET_OF(PCD_DATABASE_INIT, UninitDataBaseSize) == 0x20 &&
                  OFFSET_OF(PCD_DATABASE_INIT, PcdNameTableOffset) == 0x3C &&
                  OFFSET_OF(PCD_DATABASE_INIT, LocalTokenCount) == 0x40 &&
                  OFFSET_OF(PCD_DATABASE_INIT, GuidTableCount) == 0x44,
              "database header layout");

// Header of the older release (64 bytes): one-byte SKU id, no version check.
typedef struct {
  EFI_GUID Signature;
  UINT32 Unused;
  UINT32 Length;
  UINT32 UninitDataBaseSize;
  UINT32 LocalTokenNumberTableOffset;
  UINT32 ExMapTableOffset;
  UINT32 GuidTableOffset;
  UINT32 StringTableOffset;
  UINT32 SizeTableOffset;
  UINT32 SkuIdTableOffset;
  UINT32 PcdNameTableOffset;
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;
  UINT16 GuidTableCount;
  UINT8 SystemSkuId;
  UINT8 Pad;
} PCD_DATABASE_INIT_OLDER;
static_assert(sizeof(PCD_DATABASE_INIT_OLDER) == 64, "older database header layout");
static_assert(OFFSET_OF(PCD_DATABASE_INIT_OLDER, UninitDataBaseSize) == 0x18 &&
                  OFFSET_OF(PCD_DATABASE_INIT_OLDER, PcdNameTableOffset) == 0x34 &&
                  OFFSET_OF(PCD_DATABASE_INIT_OLDER, LocalTokenCount) == 0x38 &&
                  OFFSET_OF(PCD_DATABASE_INIT_OLDER, SystemSkuId) == 0x3E,
              "older database header layout");

// Local token number: storage offset, boolean flag, datum size and storage kind.
#define PCD_DATABASE_OFFSET_MASK 0x00EFFFFFU
#define PCD_DATUM_TYPE_BOOL_FLAG 0x00100000U
#define PCD_DATUM_TYPE_SHIFT 24
#define PCD_DATUM_TYPE_ALL_SET (0xFU << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_POINTER (0x0U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT8 (0x1U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT16 (0x2U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT32 (0x4U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT64 (0x8U << PCD_DATUM_TYPE_SHIFT)
#define PCD_TYPE_SHIFT 28
#define PCD_TYPE_DATA (0x0U << PCD_TYPE_SHIFT)
#define PCD_TYPE_STRING (0x1U << PCD_TYPE_SHIFT)
#define PCD_TYPE_SKU_ENABLED (0x2U << PCD_TYPE_SHIFT)
#define PCD_TYPE_VPD (0x4U << PCD_TYPE_SHIFT)
#define PCD_TYPE_HII (0x8U << PCD_TYPE_SHIFT)
#define PCD_TYPE_ALL_SET (PCD_TYPE_STRING | PCD_TYPE_SKU_ENABLED | PCD_TYPE_VPD | PCD_TYPE_HII)

typedef struct {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;   // system-wide: 1..P early, P+1..P+D DXE
  UINT16 ExGuidIndex;   // token space, in the GUID table
} PCD_EX_MAP_ENTRY;
static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8, "ExMap entry layout");

// The head of a SKU-enabled token: where its per-SKU copies start, and its SKU id list.
typedef struct {
  UINT32 SkuDataStartOffset;
  UINT32 SkuIdTableOffset;
} PCD_SKU_HEAD;
static_assert(sizeof(PCD_SKU_HEAD) == 8, "SKU head layout");

#define PCD_HII_VARIABLE_LOCKED 0x0001

typedef struct {
  UINT32 StringIndex;          // the variable's UCS-2 name, in the string table
  UINT32 DefaultValueOffset;   // from the image's start (kind 0x9: of a u32 string-table offset)
  UINT16 GuidTableIndex;       // the variable's vendor GUID
  UINT16 Offset;               // of the value inside the variable
  UINT32 Attributes;           // 0: those of the existing variable, or 7 when it is created
  UINT16 VariableFlags;        // PCD_HII_VARIABLE_LOCKED
  UINT16 Reserved;
} PCD_HII_VARIABLE_HEAD;
static_assert(sizeof(PCD_HII_VARIABLE_HEAD) == 20 && OFFSET_OF(PCD_HII_VARIABLE_HEAD, GuidTableIndex) == 8 &&
                  OFFSET_OF(PCD_HII_VARIABLE_HEAD, Attributes) == 12 && OFFSET_OF(PCD_HII_VARIABLE_HEAD, VariableFlags) == 16,
              "variable head layout");

// One name-table entry per local token: string-table offsets of two ASCII names.
typedef struct {
  UINT32 TokenSpaceCNameIndex;
  UINT32 PcdCNameIndex;
} PCD_NAME_INDEX;
static_assert(sizeof(PCD_NAME_INDEX) == 8, "name table entry layout");

// Strides of the per-SKU copies by storage kind (plain data: the datum size or maximum size).
#define PCD_SKU_STRIDE_STRING 4
#define PCD_SKU_STRIDE_VPD 4
#define PCD_SKU_STRIDE_HII ((UINT32)sizeof (PCD_HII_VARIABLE_HEAD))

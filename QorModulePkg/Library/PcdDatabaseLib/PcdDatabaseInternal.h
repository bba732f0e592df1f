// Unaligned little-endian reads inside a database image, and the pieces of the format both the
// checker and the lookups use.
#pragma once

#include <Library/PcdDatabaseLib.h>

static inline UINT16 PcdRead16(CONST UINT8 *P) { return (UINT16)(P[0] | (P[1] << 8)); }
static inline UINT32 PcdRead32(CONST UINT8 *P) { return (UINT32)PcdRead16(P) | ((UINT32)PcdRead16(P + 2) << 16); }
static inline UINT64 PcdRead64(CONST UINT8 *P) { return (UINT64)PcdRead32(P) | ((UINT64)PcdRead32(P + 4) << 32); }
static inline VOID PcdWrite16(UINT8 *P, UINT16 V) {
  P[0] = (UINT8)V;
  P[1] = (UINT8)(V >> 8);
}

// Bytes of a datum of this local token number (0: pointer).
static inline UINT32 PcdDatumSize(UINT32 LocalTokenNumber) {
  return (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT;
}

// A SKU list: its count and its entry I (u64 ids in the current release, bytes in the older).
static inline UINT64 PcdSkuCount(CONST UINT8 *List) {
#if QOR_RELEASE_OLDER
  return List[0];
#else
  return PcdRead64(List);
#endif
}
static inline UINT64 PcdSkuId(CONST UINT8 *List, UINT64 I) {
#if QOR_RELEASE_OLDER
  return List[1 + I];
#else
  return PcdRead64(List + 8 + 8 * I);
#endif
}
static inline UINT64 PcdSkuListSize(UINT64 Count) {
#if QOR_RELEASE_OLDER
  return 1 + Count;
#else
  return 8 + 8 * Count;
#endif
}

// The stride of a SKU-enabled token's copies (for plain data: its datum or maximum size).
static inline UINT32 PcdSkuStride(UINT32 LocalTokenNumber, UINT32 PlainSize) {
  UINT32 Kind = LocalTokenNumber & (PCD_TYPE_ALL_SET & ~PCD_TYPE_SKU_ENABLED);
  if ((Kind & PCD_TYPE_HII) != 0) {
    return PCD_SKU_STRIDE_HII;
  }
  if (Kind == PCD_TYPE_STRING || Kind == PCD_TYPE_VPD) {
    return PCD_SKU_STRIDE_STRING;
  }
  return PlainSize;
}

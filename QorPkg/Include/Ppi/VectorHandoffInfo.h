// Vector hand-off information PPI (PI specification, volume 1): the interrupt vectors SEC asks
// later phases to keep, hook before or hook after.
#pragma once

#include <PiPei.h>

#define EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID \
  { 0x3cd652b4, 0x6d33, 0x4dce, { 0x89, 0xdb, 0x83, 0xdf, 0x97, 0x66, 0xfc, 0xca } }
// The same table as a configuration-table entry of the DXE phase.
#define EFI_VECTOR_HANDOFF_TABLE_GUID \
  { 0x996ec11c, 0x5397, 0x4e73, { 0xb5, 0x8f, 0x82, 0x7e, 0x52, 0x90, 0x6d, 0xef } }

#define EFI_VECTOR_HANDOFF_DO_NOT_HOOK 0x00000000
#define EFI_VECTOR_HANDOFF_HOOK_BEFORE 0x00000001
#define EFI_VECTOR_HANDOFF_HOOK_AFTER 0x00000002
// Attribute of the entry that ends the table.
#define EFI_VECTOR_HANDOFF_LAST_ENTRY 0x80000000

typedef struct {
  UINT32 VectorNumber;
  UINT32 Attribute;
  EFI_GUID Owner;
} EFI_VECTOR_HANDOFF_INFO;
static_assert(sizeof(EFI_VECTOR_HANDOFF_INFO) == 24, "vector hand-off entry layout");

typedef struct {
  EFI_VECTOR_HANDOFF_INFO *Info;
} EFI_PEI_VECTOR_HANDOFF_INFO_PPI;
static_assert(sizeof(EFI_PEI_VECTOR_HANDOFF_INFO_PPI) == 8, "vector hand-off PPI layout");

inline EFI_GUID gEfiVectorHandoffInfoPpiGuid = EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID;
inline EFI_GUID gEfiVectorHandoffTableGuid = EFI_VECTOR_HANDOFF_TABLE_GUID;

// SEC HOB data PPI (PI specification, volume 1): HOBs SEC built before the foundation ran; the
// foundation appends them to its own list.
#pragma once

#include <PiPei.h>

#define EFI_SEC_HOB_DATA_PPI_GUID \
  { 0x3ebdaf20, 0x6667, 0x40d8, { 0xb4, 0xee, 0xf5, 0x99, 0x9a, 0xc1, 0xb7, 0x1f } }

typedef struct _EFI_SEC_HOB_DATA_PPI EFI_SEC_HOB_DATA_PPI;

// HobList: SEC's list, ended by an end-of-list HOB and not starting with a hand-off HOB.
typedef EFI_STATUS(EFIAPI *EFI_SEC_HOB_DATA_GET)(CONST EFI_SEC_HOB_DATA_PPI *This,
                                                 EFI_HOB_GENERIC_HEADER **HobList);

struct _EFI_SEC_HOB_DATA_PPI {
  EFI_SEC_HOB_DATA_GET GetHobs;
};
static_assert(sizeof(EFI_SEC_HOB_DATA_PPI) == 8, "SEC HOB data PPI layout");

inline EFI_GUID gEfiSecHobDataPpiGuid = EFI_SEC_HOB_DATA_PPI_GUID;

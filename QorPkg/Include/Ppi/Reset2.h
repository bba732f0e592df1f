// Reset 2 PPI (PI specification, volume 1): a reset with a type, status and data.
#pragma once

#include <PiPei.h>

#define EFI_PEI_RESET2_PPI_GUID \
  { 0x6cc45765, 0xcce4, 0x42fd, { 0xbc, 0x56, 0x01, 0x1a, 0xaa, 0xc6, 0xc9, 0xa8 } }

typedef struct {
  EFI_PEI_RESET2_SYSTEM ResetSystem;
} EFI_PEI_RESET2_PPI;
static_assert(sizeof(EFI_PEI_RESET2_PPI) == 8, "reset 2 PPI layout");

inline EFI_GUID gEfiPeiReset2PpiGuid = EFI_PEI_RESET2_PPI_GUID;

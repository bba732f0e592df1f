// Reset PPI (PI specification, volume 1).
#pragma once

#include <PiPei.h>

// Wraps one reset function pointer, whose type EFI_PEI_RESET_SYSTEM comes from PiPei.h, in a PPI
// with its GUID.
#define EFI_PEI_RESET_PPI_GUID \
  { 0xef398d58, 0x9dfd, 0x4103, { 0xbf, 0x94, 0x78, 0xc6, 0xf4, 0xfe, 0x71, 0x2f } }

typedef struct {
  EFI_PEI_RESET_SYSTEM ResetSystem;
} EFI_PEI_RESET_PPI;
static_assert(sizeof(EFI_PEI_RESET_PPI) == 8, "reset PPI layout");

inline EFI_GUID gEfiPeiResetPpiGuid = EFI_PEI_RESET_PPI_GUID;

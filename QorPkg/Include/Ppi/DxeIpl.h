// DXE IPL PPI (PI specification, volume 1): the foundation's last call; it loads and starts the
// DXE foundation (or resumes from S3) and does not return on success.
#pragma once

#include <PiPei.h>

#define EFI_DXE_IPL_PPI_GUID \
  { 0x0ae8ce5d, 0xe448, 0x4437, { 0xa8, 0xd7, 0xeb, 0xf5, 0xf1, 0x94, 0xf7, 0x31 } }

typedef struct _EFI_DXE_IPL_PPI EFI_DXE_IPL_PPI;

typedef EFI_STATUS(EFIAPI *EFI_DXE_IPL_ENTRY)(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                              EFI_PEI_HOB_POINTERS HobList);

struct _EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY Entry;
};
static_assert(sizeof(EFI_DXE_IPL_PPI) == 8, "DXE IPL PPI layout");

inline EFI_GUID gEfiDxeIplPpiGuid = EFI_DXE_IPL_PPI_GUID;

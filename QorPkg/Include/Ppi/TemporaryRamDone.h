// Temporary-RAM-done PPI (PI specification, volume 1): SEC's service to give up temporary RAM
// once the foundation has moved into permanent memory.
#pragma once

#include <PiPei.h>

#define EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID \
  { 0xceab683c, 0xec56, 0x4a2d, { 0xa9, 0x06, 0x40, 0x53, 0xfa, 0x4e, 0x9c, 0x16 } }

typedef EFI_STATUS(EFIAPI *EFI_PEI_TEMPORARY_RAM_DONE)(VOID);

typedef struct {
  EFI_PEI_TEMPORARY_RAM_DONE TemporaryRamDone;
} EFI_PEI_TEMPORARY_RAM_DONE_PPI;
static_assert(sizeof(EFI_PEI_TEMPORARY_RAM_DONE_PPI) == 8, "temporary-RAM-done PPI layout");

inline EFI_GUID gEfiTemporaryRamDonePpiGuid = EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID;

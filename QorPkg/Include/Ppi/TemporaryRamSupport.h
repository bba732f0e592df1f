// Temporary-RAM support PPI (PI specification, volume 1): SEC's service that copies temporary
// RAM into permanent memory and moves the stack there.
#pragma once

#include <PiPei.h>

#define EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID \
  { 0xdbe23aa9, 0xa345, 0x4b97, { 0x85, 0xb6, 0xb2, 0x26, 0xf1, 0x61, 0x73, 0x89 } }

typedef EFI_STATUS(EFIAPI *TEMPORARY_RAM_MIGRATION)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                    EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);

typedef struct {
  TEMPORARY_RAM_MIGRATION TemporaryRamMigration;
} EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI;
static_assert(sizeof(EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI) == 8, "temporary-RAM support PPI layout");

inline EFI_GUID gEfiTemporaryRamSupportPpiGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;

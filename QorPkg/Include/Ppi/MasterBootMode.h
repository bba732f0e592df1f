// Master boot-mode PPI (PI specification, volume 1): installed, without an interface, by the
// module that has decided the boot mode.
#pragma once

#include <PiPei.h>

#define EFI_PEI_MASTER_BOOT_MODE_PEIM_PPI \
  { 0x7408d748, 0xfc8c, 0x4ee6, { 0x92, 0x88, 0xc4, 0xbe, 0xc0, 0x92, 0xa4, 0x10 } }

#define EFI_PEI_MASTER_BOOT_MODE_PPI EFI_PEI_MASTER_BOOT_MODE_PEIM_PPI

inline EFI_GUID gEfiPeiMasterBootModePpiGuid = EFI_PEI_MASTER_BOOT_MODE_PEIM_PPI;

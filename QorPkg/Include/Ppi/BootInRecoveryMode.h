// Boot-in-recovery-mode PPI (PI specification, volume 1): installed, without an interface, when
// the boot mode is recovery.
#pragma once

#include <PiPei.h>

#define EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI \
  { 0x17ee496a, 0xd8e4, 0x4b9a, { 0x94, 0xd1, 0xce, 0x82, 0x72, 0x30, 0x08, 0x50 } }

inline EFI_GUID gEfiPeiBootInRecoveryModePpiGuid = EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI;

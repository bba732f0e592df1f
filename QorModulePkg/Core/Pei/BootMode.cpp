// GetBootMode and SetBootMode: the boot mode lives in the hand-off HOB.
#include "PeiMain.h"

EFI_STATUS EFIAPI PeiGetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (BootMode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = PeiPrivateFromServices(PeiServices)->HobList->BootMode;
  return EFI_SUCCESS;
}

// Any value is stored; the platform module decides which modes it uses (0 full configuration,
// 0x11 S3 resume, 0x20 recovery).
EFI_STATUS EFIAPI PeiSetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  PeiPrivateFromServices(PeiServices)->HobList->BootMode = BootMode;
  return EFI_SUCCESS;
}

// The Install1 command library's constructor and destructor: bcfg under the profile "Install1",
// unless a library constructed earlier (Debug1) has registered it already.
#include <Uefi.h>
#include <Library/BcfgCommandLib.h>
#include <Library/PcdLib.h>

// Bit 2 of the shell profile mask selects the Install1 profile.
#define INSTALL1_PROFILE_BIT 0x04

EFI_STATUS EFIAPI Install1CommandsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if ((FixedPcdGet8(PcdShellProfileMask) & INSTALL1_PROFILE_BIT) == 0) {
    return EFI_SUCCESS;
  }
  return BcfgCommandRegister(ImageHandle, SystemTable, u"Install1");
}

EFI_STATUS EFIAPI Install1CommandsTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return BcfgCommandUnregister(ImageHandle, SystemTable);
}

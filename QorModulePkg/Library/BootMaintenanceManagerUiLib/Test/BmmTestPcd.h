// A configuration-value service of the few values the boot maintenance manager reads (the boot
// time-out, the setup and boot resolutions), for native tests and fuzz targets whose machine runs
// no configuration database. Host test code.
#pragma once

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Pcd.h>

#include <map>

namespace bmmtest {

inline std::map<UINTN, UINT64> gPcdValues;
inline UINT16 EFIAPI PcdGet16(UINTN Token) { return (UINT16)gPcdValues[Token]; }
inline UINT32 EFIAPI PcdGet32(UINTN Token) { return (UINT32)gPcdValues[Token]; }
inline EFI_STATUS EFIAPI PcdSet32(UINTN Token, UINT32 Value) {
  gPcdValues[Token] = Value;
  return EFI_SUCCESS;
}
inline PCD_PROTOCOL gPcd;

// Installs the service on a handle of its own; EFI_SUCCESS or the installation's status.
inline EFI_STATUS InstallPcd() {
  gPcd = {};
  gPcd.Get16 = PcdGet16;
  gPcd.Get32 = PcdGet32;
  gPcd.Set32 = PcdSet32;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &gPcd);
}

}  // namespace bmmtest

// Device paths as byte vectors, for the boot manager's tests, fuzz targets and benchmarks. Host
// code (no test framework).
#pragma once

#include <Uefi.h>

#include <Library/DevicePathLib.h>

#include <vector>

namespace bmmachine {

using Bytes = std::vector<UINT8>;

inline EFI_DEVICE_PATH_PROTOCOL *Dp(const Bytes &B) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(B.data()));
}
inline Bytes BytesOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return {};
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Path);
  return Bytes(Raw, Raw + GetDevicePathSize(Path));
}

}  // namespace bmmachine

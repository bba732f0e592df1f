// IsDevicePathValid on arbitrary bytes, bounded by their size: the walk must never read past
// them, whatever the node lengths say.
#include <Uefi.h>
#include <Library/DevicePathLib.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  // An exact-size copy, so that any read beyond it is caught.
  std::vector<uint8_t> Path(Data, Data + Size);
  auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  BOOLEAN Valid = IsDevicePathValid(DevicePath, Path.size());
  if (Valid) {
    // A valid path stays valid within any larger bound.
    std::vector<uint8_t> Larger(Path);
    Larger.resize(Path.size() + 8, 0xAA);
    if (!IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Larger.data()), Larger.size())) {
      __builtin_trap();
    }
  }
  return 0;
}

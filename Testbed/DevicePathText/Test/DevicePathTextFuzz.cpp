// Both text directions on outside input: the first byte picks the direction and the flags; text
// must convert or be refused, never read or write out of bounds; bytes are first cut to a
// well-formed path that ends inside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestbedDevicePathText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  uint8_t Mode = Data[0];
  Data++;
  Size--;
  if ((Mode & 1) == 0) {
    std::u16string Text;
    for (size_t Index = 0; Index + 1 < Size; Index += 2) {
      char16_t Char = static_cast<char16_t>(Data[Index] | Data[Index + 1] << 8);
      Text.push_back(Char == 0 ? u'?' : Char);
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = testbed::gDevicePathFromText.ConvertTextToDevicePath(Text.c_str());
    if (Path != nullptr) {
      CHAR16 *Back = testbed::gDevicePathToText.ConvertDevicePathToText(Path, (Mode & 2) != 0, (Mode & 4) != 0);
      testbed::DevicePathTextFree(Back);
      testbed::DevicePathTextFree(Path);
    }
    return 0;
  }
  // Keep whole nodes of length >= 4 that fit, then add the end node.
  std::vector<uint8_t> Path;
  size_t Offset = 0;
  while (Offset + 4 <= Size) {
    size_t Length = Data[Offset + 2] | Data[Offset + 3] << 8;
    if (Length < 4 || Offset + Length > Size || (Data[Offset] == 0x7F && Data[Offset + 1] == 0xFF)) {
      break;
    }
    Path.insert(Path.end(), Data + Offset, Data + Offset + Length);
    Offset += Length;
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  auto *Dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  CHAR16 *Text = testbed::gDevicePathToText.ConvertDevicePathToText(Dp, (Mode & 2) != 0, (Mode & 4) != 0);
  if (Text != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Back = testbed::gDevicePathFromText.ConvertTextToDevicePath(Text);
    testbed::DevicePathTextFree(Back);
  }
  testbed::DevicePathTextFree(Text);
  return 0;
}

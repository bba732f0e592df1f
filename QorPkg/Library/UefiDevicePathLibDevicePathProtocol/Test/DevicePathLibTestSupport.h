// A testbed machine with the boot-services table and the device-path library constructed on it,
// and small helpers for paths as bytes and text, for the device-path library's native tests.
#pragma once

#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>

#include <string>
#include <vector>

namespace devicepathlib::test {

using Bytes = std::vector<UINT8>;

class DevicePathLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor}));
  }

  // The path's bytes, end node included; the pool copy is freed.
  static Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    if (Path == nullptr) {
      return {};
    }
    const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Path);
    Bytes Out(Raw, Raw + GetDevicePathSize(Path));
    FreePoolBuffer(Path);
    return Out;
  }

  // The text of a path, the pool string freed; "<null>" for no text.
  static std::u16string Text(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    CHAR16 *Text = DevicePathToText(Path, FALSE, FALSE);
    if (Text == nullptr) {
      return u"<null>";
    }
    std::u16string Out(Text);
    FreePoolBuffer(Text);
    return Out;
  }

  // A new path from text (pool, the caller frees it), asserting that it parses.
  static EFI_DEVICE_PATH_PROTOCOL *FromText(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text.c_str());
    EXPECT_NE(Path, nullptr) << std::string(Text.begin(), Text.end());
    return Path;
  }

  // A new handle carrying a copy of the path as its device path.
  static EFI_HANDLE HandleWithPath(const std::u16string &Text) {
    EFI_HANDLE Handle = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Path = FromText(Text);
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path),
              EFI_SUCCESS);
    return Handle;
  }
};

}  // namespace devicepathlib::test

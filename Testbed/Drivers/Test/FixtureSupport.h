// What the fixture's tests share: a machine with the driver model and one volume, and lookups
// through its boot services alone. Host test code.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Testbed/Machine.h>

namespace fixturetest {

inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out += static_cast<char>(*Text);
  }
  return Out;
}

class FixtureTest : public testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::path(testing::TempDir()) / ("drivers-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.DriverModel = true;
    Config.VirtualClock = true;
    Config.HostBridgeDeviceId = HostBridge;
    Config.GraphicsModes = GraphicsModes;
    Config.SerialPorts = SerialPorts;
    Config.StateFile = StateFile;
    Config.DisplayOutputs = DisplayOutputs;
    Config.DisplayConsole = DisplayConsole;
    Config.LateDisplay = LateDisplay;
    if (DisplayConsole) {
      Config.Console = testbed::ConsoleKind::Grid;
    }
    Config.FileSystems.push_back({Dir.string(), false, "BOOT"});
    Config.ImageList = ImageList;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    Bs = testbed::BootServices();
    ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText)),
              EFI_SUCCESS);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::vector<EFI_HANDLE> HandlesWith(EFI_GUID &Protocol) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Bs->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles) != EFI_SUCCESS) {
      return {};
    }
    std::vector<EFI_HANDLE> Result(Handles, Handles + Count);
    Bs->FreePool(Handles);
    return Result;
  }
  template <typename T> T *Protocol(EFI_HANDLE Handle, EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    return Bs->HandleProtocol(Handle, &Guid, &Interface) == EFI_SUCCESS ? static_cast<T *>(Interface) : nullptr;
  }
  std::string PathText(EFI_HANDLE Handle) {
    auto *Path = Protocol<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid);
    if (Path == nullptr) {
      return "";
    }
    CHAR16 *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
    std::string Result = Narrow(Text);
    Bs->FreePool(Text);
    return Result;
  }
  // The device paths of every handle that has one, in handle order.
  std::vector<std::string> AllPaths() {
    std::vector<std::string> Paths;
    for (EFI_HANDLE Handle : HandlesWith(gEfiDevicePathProtocolGuid)) {
      Paths.push_back(PathText(Handle));
    }
    std::sort(Paths.begin(), Paths.end());
    return Paths;
  }

  UINT16 HostBridge = 0x1237;

  std::vector<std::pair<uint32_t, uint32_t>> GraphicsModes;  // empty: the default 800x600
  uint32_t DisplayOutputs = 1;
  bool DisplayConsole = false;  // the grid console as a driver on the display
  bool LateDisplay = false;     // the display controller connected with the consoles
  std::string ImageList;  // the firmware volume's image list (none by default)
  std::vector<uint32_t> SerialPorts;  // empty: UID 0 alone, no terminals
  std::string StateFile;              // empty: variables in memory only
  std::filesystem::path Dir;
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
};

}  // namespace fixturetest

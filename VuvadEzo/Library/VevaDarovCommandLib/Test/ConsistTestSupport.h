// A testbed machine with the boot-services table and the device-path library constructed on it,
// and helpers for consistent-name tests: paths from text, extra nodes, names as host strings.
#pragma once

#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>

#include <string>
#include <vector>

#include "../ConsistMappingInternal.h"

namespace consisttest {

inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) Out += static_cast<char>(*Text);
  return Out;
}

// Takes a pool string; "<null>" for none.
inline std::string TakeText(CHAR16 *Text) {
  if (Text == nullptr) return "<null>";
  std::string Out = Narrow(Text);
  FreePoolBuffer(Text);
  return Out;
}

inline std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return TakeText(DevicePathToText(Path, FALSE, FALSE));
}

class ConsistTest : public ::testing::Test {
 protected:
  void SetUp() override { StartMachine(testbed::MachineConfig{}); }

  static void StartMachine(testbed::MachineConfig Config) {
    Config.MemoryBytes = 64ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(
        Config, {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor}));
  }

  // A pool path from text, asserting that it parses.
  static EFI_DEVICE_PATH_PROTOCOL *FromText(const std::string &Text) {
    std::u16string Wide(Text.begin(), Text.end());
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(reinterpret_cast<const CHAR16 *>(Wide.c_str()));
    EXPECT_NE(Path, nullptr) << Text;
    return Path;
  }

  // A pool path: the text's path with one more node of the given bytes (header filled in).
  static EFI_DEVICE_PATH_PROTOCOL *WithNode(const std::string &Text, UINT8 Type, UINT8 SubType,
                                            std::vector<UINT8> Body) {
    std::vector<UINT8> Node = {Type, SubType, 0, 0};
    Node.insert(Node.end(), Body.begin(), Body.end());
    Node[2] = static_cast<UINT8>(Node.size());
    Node[3] = static_cast<UINT8>(Node.size() >> 8);
    EFI_DEVICE_PATH_PROTOCOL *Prefix = FromText(Text);
    EFI_DEVICE_PATH_PROTOCOL *Path =
        AppendDevicePathNode(Prefix, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node.data()));
    FreePoolBuffer(Prefix);
    EXPECT_NE(Path, nullptr);
    return Path;
  }

  // A new handle with the path (kept for the machine's life) and the given protocols, whose
  // interfaces the consistent names never call.
  static EFI_HANDLE InstallDevice(EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<EFI_GUID *> Protocols) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path),
              EFI_SUCCESS);
    static UINT8 Dummy;
    for (EFI_GUID *Guid : Protocols) {
      EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, &Dummy), EFI_SUCCESS);
    }
    return Handle;
  }
};

// Little-endian bytes of a value.
template <typename T> std::vector<UINT8> Le(T Value) {
  std::vector<UINT8> Out(sizeof(T));
  for (size_t Index = 0; Index < sizeof(T); Index++) Out[Index] = static_cast<UINT8>(Value >> (8 * Index));
  return Out;
}

inline std::vector<UINT8> Join(std::initializer_list<std::vector<UINT8>> Parts) {
  std::vector<UINT8> Out;
  for (const auto &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

}  // namespace consisttest

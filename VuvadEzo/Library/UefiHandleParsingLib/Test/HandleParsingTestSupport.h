// A testbed machine with the table, device-path, HII-services and handle-parsing libraries
// constructed on it, pool tracking that fails a test which leaks, and text helpers, for the
// handle-parsing library's tests.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>
#include <TestSupport/PoolGuard.h>

namespace handleparsing::test {

using testbed::test::PoolGuard;

class HandleParsingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    EFI_HANDLE Image = testbed::FirmwareImageHandle();
    ASSERT_EQ(UefiBootServicesTableLibConstructor(Image, testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(Image, gST), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(Image, gST), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Image, gST), EFI_SUCCESS);
    PoolGuard::Install(gBS);
    ASSERT_EQ(HandleParsingLibConstructor(Image, gST), EFI_SUCCESS);
  }

  void TearDown() override {
    EXPECT_EQ(HandleParsingLibDestructor(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_TRUE(PoolGuard::Live().empty()) << PoolGuard::Live().size() << " pool buffers were not freed";
  }
};

inline std::u16string Text(const CHAR16 *String) { return String != nullptr ? std::u16string(String) : u"<null>"; }

inline std::u16string TakeText(CHAR16 *String) {
  std::u16string Out = Text(String);
  if (String != nullptr) FreePoolBuffer(String);
  return Out;
}

inline std::string TakeAscii(CHAR8 *String) {
  std::string Out = String != nullptr ? std::string(String) : "<null>";
  if (String != nullptr) FreePoolBuffer(String);
  return Out;
}

inline std::string GuidText(const EFI_GUID &G) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buffer;
}

inline EFI_GUID GuidOf(const std::string &Text) {
  EFI_GUID G = {};
  unsigned D4[8];
  std::sscanf(Text.c_str(), "%8x-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x", &G.Data1, &G.Data2, &G.Data3, &D4[0], &D4[1],
              &D4[2], &D4[3], &D4[4], &D4[5], &D4[6], &D4[7]);
  for (int I = 0; I < 8; I++) G.Data4[I] = static_cast<UINT8>(D4[I]);
  return G;
}

// A NULL-ended handle array as a vector; the array freed.
inline std::vector<EFI_HANDLE> TakeHandles(EFI_HANDLE *Handles) {
  std::vector<EFI_HANDLE> Out;
  for (EFI_HANDLE *At = Handles; At != nullptr && *At != nullptr; At++) Out.push_back(*At);
  if (Handles != nullptr) FreePoolBuffer(Handles);
  return Out;
}

}  // namespace handleparsing::test

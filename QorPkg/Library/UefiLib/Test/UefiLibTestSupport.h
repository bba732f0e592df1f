// A testbed machine with a 80 x 25 screen grid and the virtual clock, and the table libraries'
// constructors run on it, for the native tests of the UEFI-side libraries; every pool buffer
// taken through the boot services must be back at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include <set>
#include <string>
#include <TestSupport/PoolGuard.h>

namespace uefilib::test {

using testbed::test::PoolGuard;

class UefiLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.Console = testbed::ConsoleKind::Grid;
    Config.VirtualClock = true;
    Configure(Config);
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    ASSERT_EQ(UefiBootServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()),
              EFI_SUCCESS);
    ASSERT_EQ(NullLibConstructor(gImageHandle, gST), EFI_SUCCESS);
    PoolGuard::Install(gBS);
  }

  // Tests that need more of the machine (file systems, another screen) add it here.
  virtual void Configure(testbed::MachineConfig &Config) {}

  void TearDown() override {
    // Every pool buffer the library handed out or used internally has come back.
    EXPECT_TRUE(PoolGuard::Live().empty()) << PoolGuard::Live().size() << " pool buffers were not freed";
  }
};

inline std::u16string Text(const CHAR16 *String) { return String != nullptr ? std::u16string(String) : u"<null>"; }

}  // namespace uefilib::test

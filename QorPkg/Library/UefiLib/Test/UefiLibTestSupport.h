// A testbed machine with a 80 x 25 screen grid and the virtual clock, and the table libraries'
// constructors run on it, for the native tests of the UEFI-side libraries; every pool buffer
// taken through the boot services must be back at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include <string>

namespace uefilib::test {

using testbed::test::PoolGuard;
using testbed::test::Text;

class UefiLibTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.VirtualClock = true;
    Configure(Config);
    ASSERT_TRUE(StartMachine(
        {UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor, NullLibConstructor}, Config));
  }

  // Tests that need more of the machine (file systems, another screen) add it here.
  virtual void Configure(testbed::MachineConfig &Config) {}
};

}  // namespace uefilib::test

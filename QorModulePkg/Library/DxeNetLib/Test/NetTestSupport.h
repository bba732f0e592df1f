// The library-test machine (virtual clock) with the table and device-path libraries constructed
// on it, the pool guard counting the allocations the network library makes, for its native tests.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/LibraryTest.h>

namespace nettest {

using Pool = testbed::test::PoolGuard;

class NetTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.VirtualClock = true;
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor},
                             Config));
  }
};

}  // namespace nettest

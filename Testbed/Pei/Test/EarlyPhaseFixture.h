// One machine per test process with the early-phase layout mapped; each test starts with the
// debug-port text cleared and native modules and security verdicts forgotten.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>

class EarlyPhase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    std::string Error;
    ASSERT_TRUE(testbed::pei::MapLowMemory(256ull << 20, Error)) << Error;
  }
  void SetUp() override {
    testbed::devices::ClearDebugPortText();
    testbed::pei::ClearNativeModules();
    testbed::pei::ClearSecurityVerdicts();
  }
  static std::string Release() { return QOR_RELEASE_OLDER ? "older" : "current"; }
  static testbed::pei::RunOptions Options() {
    testbed::pei::RunOptions Options;
    Options.Older = QOR_RELEASE_OLDER != 0;
    return Options;
  }
};

// The real foundation's services for the native tests of modules: the host-compiled foundation of
// the test's release (EarlyloaderLib) run by the early-phase host from an empty boot volume into
// the DXE IPL stand-in (testbed::pei::StartFoundation). Its first pass's services table, PPI
// database, HOB list and temporary-RAM heap stay live for the test, and the services slot below
// SEC's IDT names them, so that a module's libraries reach the same table. Host test code; link
// TestbedCore (which brings the early-phase host).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/StatusCode.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>

#include "../PeiMain.h"

class FoundationModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    std::string Error;
    ASSERT_TRUE(testbed::pei::MapLowMemory(256ull << 20, Error)) << Error;
  }
  void SetUp() override { StartFoundation(); }

  // A fresh foundation: a new run, so that nothing an earlier start left in its PPI database or
  // HOB list remains.
  void StartFoundation() {
    testbed::pei::RunOptions Options;
    Options.Older = QOR_RELEASE_OLDER != 0;
    std::string Error;
    Services_ = testbed::pei::StartFoundation(Options, PeiFoundationImageEntry, Error);
    ASSERT_NE(Services_, nullptr) << Error;
  }

  CONST EFI_PEI_SERVICES **Services() const { return Services_; }

  // The GUID HOBs named Guid, in list order.
  std::vector<EFI_HOB_GUID_TYPE *> GuidHobs(const EFI_GUID &Guid) {
    std::vector<EFI_HOB_GUID_TYPE *> Found;
    for (auto *Hob = static_cast<EFI_HOB_GUID_TYPE *>(FindFirstGuidHob(&Guid)); Hob != nullptr;
         Hob = static_cast<EFI_HOB_GUID_TYPE *>(FindNextGuidHob(&Guid, GET_NEXT_HOB(Hob)))) {
      Found.push_back(Hob);
    }
    return Found;
  }

 private:
  CONST EFI_PEI_SERVICES **Services_ = nullptr;
};

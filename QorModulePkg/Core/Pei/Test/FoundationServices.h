// The real foundation's services for the native tests of modules: the host-compiled foundation of
// the test's release (EarlyloaderLib) run by the early-phase host into the DXE IPL stand-in
// (testbed::pei::StartFoundation), from an empty boot volume or, when the test asks for
// permanent memory, from one whose native module installs it at 0x2000000 (the foundation then
// moves there before it ends). What the run leaves (services table, PPI database, HOB list,
// heap) stays live for the test, and the services slot below SEC's IDT names it, so that a
// module's libraries reach the same table. Host test code; link TestbedCore (which brings the
// early-phase host) and FvBuilderLib, with Tools/FvBuilder among the include directories.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/StatusCode.h>
#include <Testbed/Machine.h>
#include <Testbed/NativeModuleFile.h>
#include <Testbed/Pei.h>

#include "Volume.h"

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

  static constexpr uint64_t kPermanentBase = 0x2000000;

  // A fresh foundation: a new run, so that nothing an earlier start left in its PPI database or
  // HOB list remains; with PermanentBytes, permanent memory of that size at kPermanentBase.
  void StartFoundation(uint64_t PermanentBytes = 0) {
    testbed::pei::RunOptions Options;
    Options.Older = QOR_RELEASE_OLDER != 0;
    if (PermanentBytes != 0) {
      PermanentBytes_ = PermanentBytes;
      testbed::pei::ClearNativeModules();
      testbed::pei::RegisterNativeModule("earlyloader", reinterpret_cast<const void *>(PeiFoundationImageEntry));
      testbed::pei::RegisterNativeModule("permanent-memory", reinterpret_cast<const void *>(InstallPermanentMemory));
      Options.BootVolume = MemoryBootVolume();
      Options.NativeLoadFile = true;
    }
    std::string Error;
    Services_ = testbed::pei::StartFoundation(Options, PeiFoundationImageEntry, Error);
    ASSERT_NE(Services_, nullptr) << Error;
  }

  CONST EFI_PEI_SERVICES **Services() const { return Services_; }

  PEI_PRIVATE_DATA *Private() const { return PeiPrivateFromServices(Services_); }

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
  static inline uint64_t PermanentBytes_ = 0;

  static EFI_STATUS EFIAPI InstallPermanentMemory(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
    return (*PeiServices)->InstallPeiMemory(PeiServices, kPermanentBase, PermanentBytes_);
  }

  // The foundation's own file (for its shadowed pass) and the module that installs memory, both
  // native.
  static std::vector<uint8_t> MemoryBootVolume() {
    qor::fvbuild::Volume Volume;
    Volume.Label = "boot";
    Volume.Base = testbed::pei::kBootVolumeBase;
    Volume.Size = 0x10000;
    const std::pair<uint8_t, const char *> Files[] = {{EFI_FV_FILETYPE_PEI_CORE, "earlyloader"},
                                                      {EFI_FV_FILETYPE_PEIM, "permanent-memory"}};
    for (const auto &[Type, Name] : Files) {
      Volume.Files.push_back(testbed::pei::NativeModuleFile(
          {0x3B7C0E15, 0x9A42, 0x4E0D, {0x8F, 0x61, 0x2C, 0x95, 0xD4, 0x07, 0xB3, Type}}, Type, Name));
    }
    qor::fvbuild::BuildOutput Out;
    std::string Error;
    EXPECT_TRUE(qor::fvbuild::BuildVolume(Volume, Out, Error)) << Error;
    return Out.Image;
  }

  CONST EFI_PEI_SERVICES **Services_ = nullptr;
};

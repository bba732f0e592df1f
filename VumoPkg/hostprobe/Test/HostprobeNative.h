// hostprobe natively: the host-compiled foundation of the test's release dispatches knobseed (its
// database in the file's first raw section) and hostprobe as native modules, from a boot volume
// built here, into the DXE IPL stand-in; a test may add native modules of its own after them. Host test code; link EarlyloaderLib, PcdPeimLib,
// PlatformPeiLib and FvBuilderLib.
#pragma once

#include "HostprobeMachine.h"
#include "Volume.h"

#include <Testbed/NativeModuleFile.h>

#include "../Platform.h"
#include "PcdPeim.h"
#include "PeiMain.h"

namespace hostprobetest {

// hostprobe as its image starts it: the configuration client's constructor, then the entry; the
// module state is as the image loads it.
inline EFI_STATUS EFIAPI NativeHostprobeEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  ResetPlatformState();
  FwCfgInit(FileHandle, Services);
  return PlatformEarlyInit(FileHandle, Services);
}

// The boot volume: the foundation, knobseed and hostprobe, then the native modules named in More
// (each registered by the test).
inline std::vector<uint8_t> NativeBootVolume(const std::vector<std::string> &More = {}) {
  namespace fv = qor::fvbuild;
  fv::Volume Volume;
  Volume.Label = "boot";
  Volume.Base = testbed::pei::kBootVolumeBase;
  Volume.Size = 0x20000;
  const std::string Database = ReadText(HOSTPROBE_EARLY_DATABASE);
  EXPECT_FALSE(Database.empty()) << HOSTPROBE_EARLY_DATABASE;
  struct Member {
    uint8_t Type;
    const char *Name;
    EFI_GUID File;
  };
  std::vector<Member> Members = {
      {EFI_FV_FILETYPE_PEI_CORE, "earlyloader", {0x52c0a7f3, 0x8e14, 0x4b6d, {0xa1, 0x39, 0x7f, 0x2e, 0x05, 0xd9, 0xc4, 0xb8}}},
      {EFI_FV_FILETYPE_PEIM, "knobseed", gPcdPeimFileGuid},
      {EFI_FV_FILETYPE_PEIM, "hostprobe", {0xb9ed5ad8, 0x678b, 0x4356, {0x93, 0xea, 0x9d, 0xd7, 0x7d, 0x2c, 0x34, 0x18}}},
  };
  uint8_t Number = 0;
  for (const std::string &Name : More) {
    Members.push_back(
        {EFI_FV_FILETYPE_PEIM, Name.c_str(), {0x3f0c9b62, 0x4e1a, 0x47d5, {0x9b, 0x08, 0x61, 0xc2, 0x7a, 0x3e, 0xd4, Number++}}});
  }
  for (const Member &M : Members) {
    fv::File File = testbed::pei::NativeModuleFile(M.File, M.Type, M.Name);
    File.Label = M.Name;
    if (std::string(M.Name) == "knobseed") {
      // The configuration database's section before the marker.
      fv::Section Data;
      Data.Kind = fv::SectionKind::Raw;
      Data.Data.assign(Database.begin(), Database.end());
      File.Sections.insert(File.Sections.begin(), Data);
    }
    Volume.Files.push_back(File);
  }
  fv::BuildOutput Out;
  std::string Error;
  EXPECT_TRUE(fv::BuildVolume(Volume, Out, Error)) << Error;
  return std::vector<uint8_t>(Out.Image.begin(), Out.Image.end());
}

inline testbed::pei::RunOptions NativeOptions(const std::vector<std::string> &More = {}) {
  testbed::pei::ClearNativeModules();
  testbed::pei::RegisterNativeModule("earlyloader", reinterpret_cast<const void *>(PeiFoundationImageEntry));
  testbed::pei::RegisterNativeModule("knobseed", reinterpret_cast<const void *>(PcdPeimInit));
  testbed::pei::RegisterNativeModule("hostprobe", reinterpret_cast<const void *>(NativeHostprobeEntry));
  testbed::pei::RunOptions Options;
  Options.Older = QOR_RELEASE_OLDER != 0;
  Options.BootVolume = NativeBootVolume(More);
  // What SEC copies to 0x900000: the DXE volume hostprobe publishes (empty here).
  static const std::vector<uint8_t> DxeVolume = testbed::pei::EmptyBootVolume(testbed::pei::DxeVolumeSize(QOR_RELEASE_OLDER));
  Options.DxeVolume = DxeVolume;
  Options.NativeLoadFile = true;
  Options.DxeIplStandIn = 1;
  Options.DumpHobList = false;
  return Options;
}

// One dispatch on the current machine (CreateMachine first).
inline testbed::pei::RunEnd RunNative() {
  return testbed::pei::Run(NativeOptions(), PeiFoundationImageEntry);
}

}  // namespace hostprobetest

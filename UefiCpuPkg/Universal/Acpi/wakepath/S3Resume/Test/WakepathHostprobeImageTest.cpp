// The S3 round trip of the platform module and the resume path, on the real images of each release
// in the testbed's image mode: an early volume of the release's knobseed, hostprobe, (apwaker,)
// wakepath (and phaselift) over the emulator ROM's DXE volume, whose DXE stand-in a configuration
// file makes the DXE phase before a suspend. The normal boot ends in its S3 request on PM1a
// control (at the power-management base hostprobe gave the chipset); the resume in the same
// memory starts with CMOS 0x0F = 0xFE, from which hostprobe sets the S3 boot mode and installs
// the resume's permanent memory (the S3 area below the top of low RAM in the current release,
// [0x818000, +0x8000) in the older), and wakepath runs on it to the waking vector, which the
// executor stand-in's transfer routine reports ("WAKE VECTOR 9A000", with the stack it was called
// on). On each host bridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Pi/PiHob.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/HostFileBytes.h>
#include <Testbed/Machine.h>
#include <Testbed/PciHostBridge.h>
#include <Testbed/PmTimer.h>
#include <Testbed/Pei.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

#include "ResumeLog.h"

namespace {

namespace dev = testbed::devices;
namespace pei = testbed::pei;

const std::string kRelease = WAKEPATH_RELEASE;
const bool kOlder = kRelease == "older";
constexpr uint64_t kMemory = 512ull << 20;
constexpr int kPassExit = (0x10 << 1) | 1;

// The early volume in the ROM's order, hostprobe (as the testbed's configuration interface
// answers it) in the memory test module's place. The current release's loader of the DXE phase is
// the early-phase host's own DXE IPL stand-in, as in the program's image mode.
std::vector<std::string> EarlyModules() {
  if (kOlder) return {"knobseed", "hostprobe", "wakepath", "phaselift"};
  return {"knobseed", "hostprobe", "apwaker", "wakepath"};
}

struct Resumed {
  pei::RunEnd Boot, Resume;
  std::string BootLog, ResumeLog;
};

Resumed SuspendAndResume(uint16_t Bridge) {
  Resumed Out;
  testbed::MachineConfig Config;
  Config.MemoryBytes = kMemory;
  Config.ArenaBytes = 64ull << 20;
  Config.HostBridgeDeviceId = Bridge;
  // One processor: the application processors of the model need host processors of their own
  // (the emulator runs have several).
  Config.Processors = 1;
  Config.S3 = true;
  Config.FwCfgItems.push_back({"opt/qor/s3-writer", "", "1"});
  // An image that stops in its own dead loop spins: the file shows where.
  Config.DebugLogFile = ::testing::TempDir() + "wakepath-hostprobe-" + kRelease + "-debug.log";
  std::string Error;
  EXPECT_TRUE(pei::MapLowMemory(testbed::LowRamTopOf(Config), Error)) << Error;
  EXPECT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  dev::SetPciHostBridge(Bridge, false);  // at power-on: the platform module programs it
  dev::ClearDebugPortText();

  pei::RunOptions Options;
  Options.Older = kOlder;
  Options.EnterDxeCore = !kOlder;
  EXPECT_TRUE(pei::BuildEarlyBootVolume(testbed::test::ImagesDirectory(kRelease) + "/images.txt", EarlyModules(),
                                        Options.BootVolume, Error))
      << Error;
  EXPECT_TRUE(testbed::ReadHostFileBytes(testbed::test::ImagePath(kRelease, "EmulatorDxe.fv"), Options.DxeVolume));
  std::memcpy(reinterpret_cast<void *>(pei::kBootVolumeBase), Options.BootVolume.data(), Options.BootVolume.size());
  pei::EarlyEntry Entry = nullptr;
  EXPECT_TRUE(pei::FindFoundationEntry(pei::kBootVolumeBase, Entry, Error)) << Error;
  if (Entry == nullptr || ::testing::Test::HasFailure()) return Out;
  testbed::NoteImageRange(pei::kBootVolumeBase, pei::kBootVolumeSize, "early volume");

  Out.Boot = pei::Run(Options, Entry);
  Out.BootLog = testbed::test::UnixLineEnds(dev::DebugPortText());
  if (Out.Boot.Kind != pei::EndKind::Sleep || Out.Boot.ExitCode != 1) return Out;
  // S3: memory kept, SEC again without copying the DXE volume.
  Options.DxeVolume.clear();
  dev::ClearDebugPortText();
  Out.Resume = pei::RerunS3(Options, Entry);
  Out.ResumeLog = testbed::test::UnixLineEnds(dev::DebugPortText());
  return Out;
}

// The HOB list the resume left: the services table's, through the slot below the IDT that the
// resume path restored before its transfer.
const EFI_HOB_HANDOFF_INFO_TABLE *ResumeHobList() {
  auto Services = *reinterpret_cast<CONST EFI_PEI_SERVICES ***>(dev::Idtr().Base - sizeof(VOID *));
  VOID *List = nullptr;
  if (Services == nullptr || EFI_ERROR((*Services)->GetHobList(Services, &List))) return nullptr;
  return static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
}

TEST(WakepathHostprobeImage, TheResumeRunsOnThePlatformModulesPermanentMemory) {
  struct Case {
    uint16_t Bridge;
    uint16_t PmBase;  // what hostprobe gives the power-management function
  };
  const Case Cases[] = {{0x1237, 0xB000}, {0x29C0, static_cast<uint16_t>(kOlder ? 0xB000 : 0x600)}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "host bridge 0x" << C.Bridge);
    Resumed Run = SuspendAndResume(C.Bridge);
    ASSERT_EQ(Run.Boot.Kind, pei::EndKind::Sleep) << Run.Boot.Text << Run.BootLog;
    EXPECT_EQ(Run.Boot.ExitCode, 1) << "sleep type";
    EXPECT_NE(Run.BootLog.find("S3 SUSPEND\n"), std::string::npos) << Run.BootLog;
    // The suspend went through the base hostprobe programmed, not the stand-in's own fallback.
    EXPECT_EQ(dev::PmTimerPort(), C.PmBase + 8);
    EXPECT_EQ(Run.BootLog.find("S3 WRITER: NO PM BASE"), std::string::npos) << Run.BootLog;

    ASSERT_EQ(Run.Resume.Kind, pei::EndKind::DebugExit) << Run.Resume.Text << Run.ResumeLog;
    EXPECT_EQ(Run.Resume.ExitCode, kPassExit) << Run.ResumeLog;
    EXPECT_NE(Run.ResumeLog.find("WAKE VECTOR 9A000\n"), std::string::npos) << Run.ResumeLog;
    EXPECT_EQ(Run.ResumeLog.find("ASSERT"), std::string::npos) << Run.ResumeLog;
    EXPECT_EQ(dev::CmosByte(0x0F), 0) << "hostprobe takes the S3 mark";

    // Permanent memory on the resume: the S3 area the boot kept.
    const uint64_t AreaSize = kOlder ? 0x8000 : 0x8000 + 0x80000;  // one processor's stack and the rest
    const uint64_t AreaBase = kOlder ? pei::kS3AreaBase : kMemory - AreaSize;
    const EFI_HOB_HANDOFF_INFO_TABLE *HandOff = ResumeHobList();
    ASSERT_NE(HandOff, nullptr);
    EXPECT_EQ(HandOff->BootMode, static_cast<EFI_BOOT_MODE>(BOOT_ON_S3_RESUME));
    EXPECT_EQ(HandOff->EfiMemoryBottom, AreaBase);
    EXPECT_EQ(HandOff->EfiMemoryTop, AreaBase + AreaSize);
    // And wakepath ran on it: the stack it called the transfer routine from.
    const uint64_t Stack = wakepathtest::HexAfter(Run.ResumeLog, "RESUME STACK ");
    EXPECT_GE(Stack, AreaBase) << Run.ResumeLog;
    EXPECT_LT(Stack, AreaBase + AreaSize) << Run.ResumeLog;
    // No volumes and no address space: memory below 640 KiB at most (the current release).
    std::vector<std::string> Built;
    for (auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HandOff);
         Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(Hob) + Hob->HobLength)) {
      if (Hob->HobType == EFI_HOB_TYPE_FV || Hob->HobType == EFI_HOB_TYPE_FV2 || Hob->HobType == EFI_HOB_TYPE_FV3) {
        Built.push_back("volume");
      } else if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
        auto *R = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
        char Text[64];
        std::snprintf(Text, sizeof(Text), "resource %u 0x%llx 0x%llx", R->ResourceType,
                      static_cast<unsigned long long>(R->PhysicalStart), static_cast<unsigned long long>(R->ResourceLength));
        Built.push_back(Text);
      }
    }
    EXPECT_EQ(Built, kOlder ? std::vector<std::string>{} : std::vector<std::string>{"resource 0 0x0 0xa0000"});

    if (!kOlder) {  // the older release prints nothing
      char Memory[96];
      std::snprintf(Memory, sizeof(Memory), "PeiInstallPeiMemory MemoryBegin 0x%llX, MemoryLength 0x%llX",
                    static_cast<unsigned long long>(AreaBase), static_cast<unsigned long long>(AreaSize));
      std::string Missing;
      EXPECT_TRUE(wakepathtest::InOrder(Run.ResumeLog,
                                         {"Platform PEIM Loaded\n", Memory, "AP Loop Mode is 1", "Enter S3 PEIM\n",
                                          "S3ResumeExecuteBootScript()\n", "Transfer to 16bit OS waking vector - 9A000\n",
                                          "WAKE VECTOR 9A000\n"},
                                         Missing))
          << Missing << "\n" << Run.ResumeLog;
      // apwaker counts the processors again, once.
      EXPECT_EQ(testbed::test::CountOf(Run.ResumeLog, "AP Loop Mode is 1"), 1u) << Run.ResumeLog;
      EXPECT_FALSE(testbed::test::Has(Run.ResumeLog, "Platform PEI Firmware Volume")) << Run.ResumeLog;
    }
  }
}

}  // namespace

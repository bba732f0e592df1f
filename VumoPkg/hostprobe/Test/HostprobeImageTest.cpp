// The real hostprobe image of each release, dispatched after the real knobseed by the real
// earlyloader of that release from the machine's early volume (the testbed's platform step gives
// way to it), on each host bridge at power-on: the HOB list it leaves, as the dump shows it, for
// 512 MiB and 4 GiB with S3 offered or not; the chipset and the values it set; the S3 resume in
// the same memory. CPUID is the host's here.
#include "HostprobeMachine.h"

#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace hostprobetest;
using testbed::pei::EndKind;

const std::string kRelease = HOSTPROBE_RELEASE;

testbed::MachineConfig EarlyPhaseOf(const MachineSpec &Spec) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = Spec.Memory;
  Config.HostBridgeDeviceId = Spec.Bridge;
  Config.S3 = Spec.S3;
  Config.Processors = Spec.Processors;
  Config.ImageList = testbed::test::ImagesDirectory(kRelease) + "/images.txt";
  Config.EarlyImages = {"knobseed", "hostprobe"};
  return Config;
}

bool RunImages(const MachineSpec &Spec, testbed::pei::RunEnd &End, std::string &Error) {
  CreateMachine(Spec);
  return testbed::pei::RunMachineEarlyPhase(EarlyPhaseOf(Spec), kRelease == "older", End, Error);
}

TEST(HostprobeImage, GoldenHobDumps) {
  ForEachGoldenMachine([](const MachineSpec &Spec, const std::string &Name) {
    testbed::pei::RunEnd End;
    std::string Error;
    ASSERT_TRUE(RunImages(Spec, End, Error)) << Error << testbed::devices::DebugPortText();
    EXPECT_EQ(testbed::devices::DebugPortText().find("ASSERT"), std::string::npos) << testbed::devices::DebugPortText();
    EXPECT_TRANSCRIPT(Golden("image-" + kRelease + "-" + Name, End.Dump), End.Dump);
  });
}

TEST(HostprobeImage, TheChipsetAndTheValuesItSets) {
  for (uint16_t Bridge : {0x1237, 0x29C0}) {
    SCOPED_TRACE(Bridge);
    MachineSpec Spec;
    Spec.Bridge = Bridge;
    Spec.Processors = 3;
    testbed::pei::RunEnd End;
    std::string Error;
    ASSERT_TRUE(RunImages(Spec, End, Error)) << Error << testbed::devices::DebugPortText();
    PCD_PPI *Pcd = PcdOf(End);
    ASSERT_NE(Pcd, nullptr);
    EXPECT_EQ(Pcd->Get16(PcdToken(PcdHostBridgeDevId)), Bridge);
    const bool Older = kRelease == "older";
    EXPECT_EQ(Pcd->Get32(PcdToken(PcdMaxLogicalProcessors)), Older ? 64u : 3u);
    EXPECT_NE(Pcd->Get64(PcdToken(PcdEmuVariableStoreBase)), 0u);
    if (Bridge == 0x1237) {
      EXPECT_EQ(testbed::devices::PciConfigRead(0, 1, 3, 0x40, 4) & 0xFFFF, 0xB001u);
    } else {
      EXPECT_EQ(testbed::devices::PciConfigRead(0, 0x1F, 0, 0x40, 4) & 0xFFFF, Older ? 0xB001u : 0x601u);
      EXPECT_EQ(testbed::devices::PciConfigRead(0, 0x1F, 0, 0xF0, 4), 0xFED1C001u);
      EXPECT_EQ(testbed::devices::PciConfigRead(0, 0, 0, 0x60, 4), Older ? 0u : 0x80000001u);
    }
    EXPECT_EQ(testbed::devices::SystemControlPortA() & 2, 2);
    // The MTRRs' first settings: write-back by default, the fixed ranges enabled.
    EXPECT_EQ(testbed::devices::ReadMsr(0x2FF), 0xC06u);
    EXPECT_TRUE(testbed::devices::MtrrFaults().empty());
  }
}

// The S3 round trip on the real images: the resume (CMOS 0x0F = 0xFE) installs the S3 area the
// boot kept as permanent memory and builds no volume, address-space or variable-store HOBs.
TEST(HostprobeImage, TheS3RoundTrip) {
  MachineSpec Spec;
  Spec.S3 = true;
  Spec.Processors = 2;
  testbed::pei::RunEnd Boot;
  std::string Error;
  ASSERT_TRUE(RunImages(Spec, Boot, Error)) << Error << testbed::devices::DebugPortText();
  // The wake: the processor back at power-on, CMOS saying S3, the memory kept.
  testbed::devices::ResetProcessor();
  testbed::devices::SetCmosByte(0x0F, 0xFE);
  testbed::devices::ClearDebugPortText();
  testbed::pei::RunEnd Resume;
  testbed::pei::RunMachineEarlyPhase(EarlyPhaseOf(Spec), kRelease == "older", Resume, Error);
  EXPECT_EQ(Resume.Kind, EndKind::S3Resume) << Resume.Text << testbed::devices::DebugPortText();
  EXPECT_EQ(testbed::devices::CmosByte(0x0F), 0);
  const bool Older = kRelease == "older";
  const uint64_t AreaSize = 2 * 0x8000 + 0x80000;
  const uint64_t AreaBase = Older ? 0x818000 : 512 * kMiB - AreaSize;
  if (!Older) {
    char Memory[96];
    std::snprintf(Memory, sizeof(Memory), "PeiInstallPeiMemory MemoryBegin 0x%llX, MemoryLength 0x%llX",
                  static_cast<unsigned long long>(AreaBase), static_cast<unsigned long long>(AreaSize));
    EXPECT_TRUE(testbed::test::Has(testbed::devices::DebugPortText(), Memory)) << testbed::devices::DebugPortText();
    EXPECT_FALSE(testbed::test::Has(testbed::devices::DebugPortText(), "Platform PEI Firmware Volume"));
  }
  ExpectNoAddressSpaceOnResume(Resume, AreaBase, Older);
}

}  // namespace

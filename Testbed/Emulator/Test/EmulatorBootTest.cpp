// The real images of one release start in the x86 system emulator from our ROM alone and run into
// the DXE stand-in, whose HOB check passes: on each host bridge (1 processor, 512 MiB), with SEC
// leaving out the temporary-RAM support PPI, and a SEC that faults fails through its own IDT
// handler; a SEC that spins ends on the runner's time limit. The monitor's ROM list shows nothing but our ROM mapped into guest memory. The same
// volumes boot in the testbed's image mode, where the host plays SEC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <TestSupport/EmulatorRun.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

namespace {

using testbed::test::EmulatorRun;

const std::string kRelease = QOR_TEST_RELEASE;
const bool kOlder = kRelease == "older";

std::string Image(const std::string &Name) { return testbed::test::ImagePath(kRelease, Name); }
std::string Scratch(const std::string &Name) { return ::testing::TempDir() + Name; }

EmulatorRun Boot(const std::string &Rom, const std::string &Machine) {
  testbed::test::EmulatorOptions Options;
  Options.Rom = Image(Rom);
  Options.Machine = Machine;
  Options.Base = Scratch(Rom + "." + Machine);
  return testbed::test::RunEmulator(Options);
}

// The lines must appear in the log in this order.
void ExpectInOrder(const std::string &Log, const std::vector<std::string> &Lines) {
  size_t At = 0;
  for (const std::string &Line : Lines) {
    size_t Found = Log.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "\"" << Line << "\" missing after offset " << At << ":\n" << Log;
    At = Found + Line.size();
  }
}

void ExpectPassed(const EmulatorRun &Run) {
  ASSERT_TRUE(Run.Started) << Run.Error << Run.Err;
  EXPECT_EQ(Run.ExitStatus, testbed::test::kEmulatorPassStatus) << Run.EndedOn << "\n" << Run.Err << Run.Log;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
  ASSERT_TRUE(Run.Dump.Complete) << Run.Dump.Error << "\n" << Run.Log;
  EXPECT_TRUE(Run.Dump.Ok) << Run.Dump.Reason << "\n" << Run.Log;
  // Only the current release prints; its foundation, platform and DXE IPL lines come in order.
  // The ROM's platform module is built with the emulator's signature, so its client library (a
  // constructor) finds the configuration interface.
  if (!kOlder) {
    ExpectInOrder(Run.Log, {"ToviFwCfg interface (", "Platform PEIM Loaded", "PublishPeiMemory: mPhysMemAddressWidth=",
                            "DXE IPL Entry"});
  }
}

class EmulatorBoot : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testbed::test::EmulatorInstalled()); }
};

TEST_F(EmulatorBoot, BothHostBridgesRunIntoTheDxeStandIn) {
  // The two runs go side by side; each ends at once on the dump's end line.
  auto Pc = std::async(std::launch::async, [] { return Boot("emulator.rom", "pc"); });
  auto Q35 = std::async(std::launch::async, [] { return Boot("emulator.rom", "q35"); });
  for (auto [Bridge, Run] : {std::pair{"0x1237", Pc.get()}, std::pair{"0x29C0", Q35.get()}}) {
    SCOPED_TRACE(Bridge);
    ExpectPassed(Run);
    std::printf("emulator boot (%s, host bridge %s): %.2f s to the end line\n", kRelease.c_str(), Bridge, Run.Seconds);
    // Nothing but our ROM is mapped into guest memory, and no option ROM is offered.
    std::vector<std::string> Mapped = testbed::test::MappedRoms(Run.RomList);
    ASSERT_EQ(Mapped.size(), 1u) << Run.RomList;
    EXPECT_NE(Mapped[0].find("addr=00000000ffe00000 size=0x200000 mem=rom"), std::string::npos) << Run.RomList;
    EXPECT_NE(Mapped[0].find("emulator.rom"), std::string::npos) << Run.RomList;
    EXPECT_EQ(Run.RomList.find("genroms/"), std::string::npos) << Run.RomList;
  }
}

TEST_F(EmulatorBoot, WithoutTemporaryRamSupportTheFoundationMovesItself) {
  EmulatorRun Run = Boot("emulator-no-temporary-ram-support.rom", "pc");
  ExpectPassed(Run);
}

TEST_F(EmulatorBoot, AFaultInSecEndsInItsIdtHandler) {
  EmulatorRun Run = Boot("emulator-sec-fault.rom", "pc");
  ASSERT_TRUE(Run.Started) << Run.Error;
  // ud2 is vector 6; the handler fails the run through the debug-exit port (0x11).
  EXPECT_NE(Run.Log.find("!!!! X64 Exception Type - 06 (SEC stand-in) !!!!"), std::string::npos) << Run.Log;
  EXPECT_EQ(Run.EndedOn, "exception");
  EXPECT_EQ(Run.ExitStatus, 35) << Run.Err;
  EXPECT_LT(Run.Seconds, 60.0);
  EXPECT_FALSE(Run.Dump.Complete);
}

// A SEC that spins for good (current release): the runner ends the run on its time limit (2 s
// here instead of 60) and kills the emulator, whose process is gone after.
#if !QOR_RELEASE_OLDER
TEST_F(EmulatorBoot, ARunThatNeverEndsStopsOnTheTimeLimit) {
  testbed::test::EmulatorOptions Options;
  Options.Rom = Image("emulator-sec-spin.rom");
  Options.Base = Scratch("emulator-sec-spin");
  Options.TimeLimitSeconds = 2;
  EmulatorRun Run = testbed::test::RunEmulator(Options);
  ASSERT_TRUE(Run.Started) << Run.Error << Run.Err;
  EXPECT_EQ(Run.EndedOn, "time limit") << Run.Log;
  EXPECT_EQ(Run.ExitStatus, -1);
  EXPECT_GE(Run.Seconds, 2.0);
  EXPECT_LT(Run.Seconds, 10.0);
  ASSERT_GT(Run.Pid, 0);
  EXPECT_EQ(::kill(Run.Pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(Run.Dump.Complete);
}
#endif

// The foundation alone installs no memory and asserts (current release; the older one has no
// assertions): the runner ends the run on that line.
#if !QOR_RELEASE_OLDER
TEST_F(EmulatorBoot, AnAssertionEndsTheRun) {
  EmulatorRun Run = Boot("emulator-foundation-only.rom", "pc");
  ASSERT_TRUE(Run.Started) << Run.Error;
  EXPECT_EQ(Run.EndedOn, "ASSERT") << Run.Log;
  EXPECT_NE(Run.Log.find("ASSERT QorModulePkg/Core/Pei/"), std::string::npos) << Run.Log;
  EXPECT_LT(Run.Seconds, 10.0);
}
#endif

// A file header after the early volume's last file whose size runs past the volume: the
// foundation's file walk ends there instead of reading outside (or looping), and the boot goes on.
TEST_F(EmulatorBoot, AFileRunningPastTheVolumeEndsTheWalk) {
  EmulatorRun Run = Boot("emulator-oversized-file.rom", "pc");
  ExpectPassed(Run);
  EXPECT_LT(Run.Seconds, 60.0);
}

// A 32-bit image in the early volume (current release: the ud2 module with machine 0x14C,
// dispatchable at once): the foundation loads it but never runs it, and the boot goes on.
#if !QOR_RELEASE_OLDER
TEST_F(EmulatorBoot, OnlyX64ImagesRun) {
  auto Foreign = std::async(std::launch::async, [] { return Boot("emulator-foreign-image.rom", "pc"); });
  EmulatorRun Plain = Boot("emulator.rom", "pc");
  EmulatorRun Run = Foreign.get();
  ExpectPassed(Run);
  // Loaded (one image more than the plain ROM's), never entered.
  EXPECT_GT(testbed::test::CountOf(Run.Log, "Loading PEIM at "), testbed::test::CountOf(Plain.Log, "Loading PEIM at "))
      << Run.Log;
  EXPECT_EQ(Run.Log.find("EmulatorUd2Test"), std::string::npos) << Run.Log;
  EXPECT_EQ(Run.Serial.find("!!!! X64 Exception"), std::string::npos) << Run.Serial;
}
#endif

// The ROM's volumes on the testbed: the host plays SEC (and, in the current release, the DXE IPL
// stand-in, which enters the volumes' DXE core as ours does); in the older release phaselift
// starts it. The machine's configuration interface answers the emulator's signature, which the
// ROM's platform module is built for. The DXE stand-in from the DXE volume reports through the
// debug-exit port.
TEST(EmulatorVolumes, BootInTheTestbedsImageMode) {
  const std::string Machine = Scratch("image-mode.machine");
  std::ofstream(Machine) << "fw-cfg-signature = QEMU\n";
  std::string Options = "--machine " + Machine + " --early-volume " + Image("EmulatorEarly.fv") + " --dxe-volume " +
                        Image("EmulatorDxe.fv");
  Options += kOlder ? " --early-release older" : " --enter-dxe-core";
  testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch("image-mode"));
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), testbed::test::kEmulatorPassStatus) << Run.Err << Run.Log;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
  testbed::HobDump Dump = testbed::ParseHobDump(Run.Log);
  ASSERT_TRUE(Dump.Complete) << Dump.Error << Run.Log;
  EXPECT_TRUE(Dump.Ok) << Dump.Reason;
  // The platform module found the interface by the machine's signature.
  if (!kOlder) {
    ExpectInOrder(Run.Log, {"FW CFG Signature: 0x554D4551", "ToviFwCfg interface (", "Platform PEIM Loaded",
                            "PublishPeiMemory: mPhysMemAddressWidth=", "DXE IPL Entry"});
  }
}

}  // namespace

// The S3 round trip in the x86 system emulator, in both releases, from our ROM alone: the DXE
// stand-in writes the lock box, puts the executor stand-in and its stack at 0x3000000 and a real
// transfer routine and waking stubs in the low page 0x8000, leaves a pattern at 0x900000 and
// suspends through PM1a control. The runner sees the monitor's suspend event and the run state
// "suspended", wakes the machine with system_wakeup; the emulator replays the reset path with
// CMOS 0x0F = 0xFE and wakepath resumes: with a FACS of the 16-bit vector only, the transfer
// routine leaves long mode for real mode and jumps to it; with an extended 32-bit vector, the
// resume path enters it in flat 32-bit protected mode. Either stub prints "S3 WAKE OK" and passes
// the run. Both host bridges, 1 processor on one and 4 on the other, with both vector forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <TestSupport/EmulatorRun.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

#include "S3AreaCheck.h"

namespace {

const std::string kRelease = WAKEPATH_RELEASE;
const bool kOlder = kRelease == "older";

struct WakeCase {
  const char *Machine;
  unsigned Processors;
  char Form;           // the s3-writer form: '1' the 16-bit vector, '3' the extended 32-bit one
  const char *Vector;  // wakepath's line for it (current release)
};

constexpr WakeCase kCases[] = {
    {"pc", 1, '1', "Transfer to 16bit OS waking vector - 80C0\r\n"},
    {"pc", 1, '3', "Transfer to 32bit OS waking vector - 8"},
    {"q35", 4, '1', "Transfer to 16bit OS waking vector - 80C0\r\n"},
    {"q35", 4, '3', "Transfer to 32bit OS waking vector - 8"},
};

testbed::test::EmulatorRun Wake(const WakeCase &Case) {
  testbed::test::EmulatorOptions Options;
  Options.Rom = testbed::test::ImagePath(kRelease, "emulator.rom");
  Options.Machine = Case.Machine;
  Options.Processors = Case.Processors;
  Options.Base = ::testing::TempDir() + "wakepath-emulator-" + kRelease + "-" + Case.Machine + "-" + Case.Form;
  Options.S3Form = Case.Form;
  return testbed::test::RunEmulator(Options);
}

TEST(WakepathEmulator, SuspendAndWakeReachBothWakingVectorForms) {
  ASSERT_TRUE(testbed::test::EmulatorInstalled());
  // The runs go side by side; each takes about a second.
  std::vector<std::future<testbed::test::EmulatorRun>> Runs;
  for (const WakeCase &Case : kCases) {
    Runs.push_back(std::async(std::launch::async, [&Case] { return Wake(Case); }));
  }
  for (size_t Index = 0; Index < Runs.size(); Index++) {
    const WakeCase &Case = kCases[Index];
    SCOPED_TRACE(std::string(Case.Machine) + ", " + std::to_string(Case.Processors) + " processor(s), form " +
                 Case.Form);
    testbed::test::EmulatorRun Run = Runs[Index].get();
    ASSERT_TRUE(Run.Started) << Run.Error << Run.Err;
    EXPECT_EQ(Run.ExitStatus, testbed::test::kEmulatorPassStatus) << Run.EndedOn << "\n" << Run.Err << Run.Log;
    EXPECT_EQ(Run.EndedOn, "s3 wake ok") << Run.Log;
    EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
    // The monitor's view of the suspend.
    EXPECT_TRUE(Run.SuspendEvent);
    EXPECT_EQ(Run.SuspendedStatus, "suspended");
    EXPECT_TRUE(Run.WakeupEvent);

    // The normal boot's passing HOB check, the suspend, the resume, the wake.
    ASSERT_TRUE(Run.Dump.Complete) << Run.Dump.Error << "\n" << Run.Log;
    EXPECT_TRUE(Run.Dump.Ok) << Run.Dump.Reason;
    const size_t Suspend = Run.Log.find("S3 SUSPEND\n");
    ASSERT_NE(Suspend, std::string::npos) << Run.Log;
    const std::string Resume = Run.Log.substr(Suspend);
    // The platform module gave the power-management function its base; the S3 writer's fallback
    // stayed a guard.
    EXPECT_EQ(Run.Log.find("S3 WRITER: NO PM BASE"), std::string::npos) << Run.Log;
    if (!kOlder) {  // the older release prints nothing
      wakepathtest::ExpectS3AreaAsPermanentMemory(Run.Dump, Resume);
      // apwaker counts the processors again on the way.
      EXPECT_EQ(testbed::test::CountOf(Resume, "AP Loop Mode is 1"), 1u) << Resume;
      EXPECT_NE(Resume.find("Enter S3 PEIM\r\n"), std::string::npos) << Resume;
      EXPECT_NE(Resume.find(Case.Vector), std::string::npos) << Resume;
    }
    // SEC left the DXE volume's RAM alone, and the stub ran.
    EXPECT_NE(Resume.find("DXE PATTERN KEPT\nS3 WAKE OK\n"), std::string::npos) << Resume;
    // One HOB dump, the normal boot's: the resume never reached a DXE foundation.
    EXPECT_EQ(testbed::test::CountOf(Run.Log, "HOBDUMP BEGIN"), 1u) << Run.Log;
  }
}

}  // namespace

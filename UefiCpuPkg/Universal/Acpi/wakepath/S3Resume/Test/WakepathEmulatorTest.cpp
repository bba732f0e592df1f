// The S3 round trip in the x86 system emulator, in both releases, from our ROM alone: the DXE
// stand-in writes the lock box, puts the executor stand-in and its stack at 0x3000000 and a real
// transfer routine and waking stub in the low page 0x8000, leaves a pattern at 0x900000 and
// suspends through PM1a control. The runner sees the monitor's suspend event and the run state
// "suspended", wakes the machine with system_wakeup; the emulator replays the reset path with
// CMOS 0x0F = 0xFE, wakepath resumes, the transfer routine leaves long mode for real mode and
// jumps to the 16-bit vector, whose stub prints "S3 WAKE OK" and passes the run.
#include <gtest/gtest.h>

#include <string>

#include <TestSupport/EmulatorRun.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

namespace {

const std::string kRelease = WAKEPATH_RELEASE;
const bool kOlder = kRelease == "older";

TEST(WakepathEmulator, SuspendAndWakeReachTheRealModeWakingVector) {
  ASSERT_TRUE(testbed::test::EmulatorInstalled());
  testbed::test::EmulatorOptions Options;
  Options.Rom = testbed::test::ImagePath(kRelease, "emulator.rom");
  Options.Machine = "pc";
  Options.Base = ::testing::TempDir() + "wakepath-emulator-" + kRelease;
  Options.S3Wake = true;
  testbed::test::EmulatorRun Run = testbed::test::RunEmulator(Options);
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
  if (!kOlder) {  // the older release prints nothing
    EXPECT_NE(Resume.find("TestbedEmulatorMemory: S3 resume"), std::string::npos) << Resume;
    // apwaker counts the processors again on the way.
    EXPECT_EQ(testbed::test::CountOf(Resume, "AP Loop Mode is 1"), 1u) << Resume;
    EXPECT_NE(Resume.find("Enter S3 PEIM\r\n"), std::string::npos) << Resume;
    EXPECT_NE(Resume.find("Transfer to 16bit OS waking vector - 8"), std::string::npos) << Resume;
  }
  // SEC left the DXE volume's RAM alone, and the stub ran in real mode.
  EXPECT_NE(Resume.find("DXE PATTERN KEPT\nS3 WAKE OK\n"), std::string::npos) << Resume;
  // One HOB dump, the normal boot's: the resume never reached a DXE foundation.
  EXPECT_EQ(testbed::test::CountOf(Run.Log, "HOBDUMP BEGIN"), 1u) << Run.Log;
}

}  // namespace

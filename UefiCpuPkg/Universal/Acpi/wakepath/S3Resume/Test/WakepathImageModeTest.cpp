// The S3 round trip in the testbed's image mode, in both releases: the emulator ROM's volumes boot
// into the DXE stand-in, which a configuration file makes the DXE phase before a suspend (the
// lock box, the S3 context, an executor stand-in) and which then asks PM1a control for S3; the
// testbed keeps memory, sets CMOS 0x0F = 0xFE and replays SEC without the DXE volume; the early
// phase resumes through wakepath, the executor stand-in comes back, and its transfer routine
// reports the 16-bit waking vector (16-bit code cannot run here) and passes the run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

#include "ResumeLog.h"
#include "S3AreaCheck.h"

namespace {

const std::string kRelease = WAKEPATH_RELEASE;
const bool kOlder = kRelease == "older";

std::string Image(const std::string &Name) { return testbed::test::ImagePath(kRelease, Name); }
std::string Scratch(const std::string &Name) { return ::testing::TempDir() + "wakepath-" + kRelease + "-" + Name; }

TEST(WakepathImageMode, SuspendAndResumeReachTheWakingVector) {
  const std::string Machine = Scratch("s3.machine");
  // The emulator's signature, which the ROM's platform module is built for, and S3 offered.
  std::ofstream(Machine) << "fw-cfg-signature = QEMU\ns3 = yes\nfw-cfg = opt/qor/s3-writer=string:1\n";
  std::string Options = "--machine " + Machine + " --early-volume " + Image("EmulatorEarly.fv") + " --dxe-volume " +
                        Image("EmulatorDxe.fv");
  Options += kOlder ? " --early-release older" : " --enter-dxe-core";
  testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch("s3"));
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 33) << Run.Err << Run.Log;
  EXPECT_NE(Run.Err.find("early phase ended in sleep: sleep type 1"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find("S3 resume ended in debug exit"), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;

  // The normal boot's HOB check, the suspend, the resume without the DXE volume, the wake.
  const size_t Suspend = Run.Log.find("S3 SUSPEND\n");
  ASSERT_NE(Suspend, std::string::npos) << Run.Log;
  const std::string Resume = Run.Log.substr(Suspend);
  // The platform module gave the power-management function its base; the S3 writer's fallback
  // stayed a guard.
  EXPECT_EQ(Run.Log.find("S3 WRITER: NO PM BASE"), std::string::npos) << Run.Log;
  if (!kOlder) {  // the older release prints nothing
    wakepathtest::ExpectS3AreaAsPermanentMemory(testbed::ParseHobDump(Run.Log), Resume);
    // apwaker counts the processors again on the way.
    EXPECT_EQ(testbed::test::CountOf(Resume, "AP Loop Mode is 1"), 1u) << Resume;
    EXPECT_NE(Resume.find("Enter S3 PEIM\r\n"), std::string::npos) << Resume;
    EXPECT_NE(Resume.find("Transfer to 16bit OS waking vector - 9A000\r\n"), std::string::npos) << Resume;
  }
  EXPECT_NE(Resume.find("WAKE VECTOR 9A000\n"), std::string::npos) << Resume;
  // The resume path ran on the resume's permanent memory (the older release's fixed S3 area).
  const uint64_t Base = kOlder ? 0x818000 : wakepathtest::HexAfter(Resume, "PeiInstallPeiMemory MemoryBegin 0x");
  const uint64_t Length = kOlder ? 0x8000 : wakepathtest::HexAfter(Resume, ", MemoryLength 0x");
  const uint64_t Stack = wakepathtest::HexAfter(Resume, "RESUME STACK ");
  EXPECT_NE(Length, 0u) << Resume;
  EXPECT_GE(Stack, Base) << Resume;
  EXPECT_LT(Stack, Base + Length) << Resume;
  // One HOB dump, the normal boot's: the resume never reached a DXE foundation.
  EXPECT_EQ(testbed::test::CountOf(Run.Log, "HOBDUMP BEGIN"), 1u) << Run.Log;
}

}  // namespace

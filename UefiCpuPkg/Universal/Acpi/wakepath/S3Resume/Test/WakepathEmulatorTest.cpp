// The S3 round trip in the x86 system emulator, in both releases, from our ROM alone: the DXE
// stand-in writes the lock box, puts the executor stand-in and its stack at 0x3000000 and a real
// transfer routine and waking stubs in the low page 0x8000, leaves a pattern at 0x900000 and
// suspends through PM1a control. The runner sees the monitor's suspend event and the run state
// "suspended", wakes the machine with system_wakeup; the emulator replays the reset path with
// CMOS 0x0F = 0xFE and wakepath resumes: with a FACS of the 16-bit vector only, the transfer
// routine leaves long mode for real mode and jumps to it; with an extended 32-bit vector, the
// resume path enters it in flat 32-bit protected mode. Either stub says the mode it runs in,
// prints "S3 WAKE OK" and passes the run; the stack the resume path entered it from lies in the
// permanent memory hostprobe installs on S3 (the S3 area below the top of low RAM, sized for the
// processors, or [0x818000, +0x8000) in the older release). Both host bridges, 1 processor on
// one and 4 on the other, with both vector forms. In the current release a version-2 FACS asking
// for the 64-bit vector stops the resume at its assertion instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <TestSupport/EmulatorRun.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

#include "ResumeLog.h"
#include "S3AreaCheck.h"

namespace {

const std::string kRelease = WAKEPATH_RELEASE;
const bool kOlder = kRelease == "older";

struct WakeCase {
  const char *Machine;
  unsigned Processors;
  char Form;           // the s3-writer form: '1' the 16-bit vector, '3' the extended 32-bit one
  const char *Vector;  // wakepath's line for it (current release)
  const char *Wake;    // the end of the log: the stubs' verdicts in their order
};

constexpr char kReal[] = "DXE PATTERN KEPT\nWAKE MODE REAL\nS3 WAKE OK\n";
constexpr char kFlat32[] = "WAKE MODE FLAT32\nDXE PATTERN KEPT\nS3 WAKE OK\n";
constexpr WakeCase kCases[] = {
    {"pc", 1, '1', "Transfer to 16bit OS waking vector - 8", kReal},
    {"pc", 1, '3', "Transfer to 32bit OS waking vector - 8", kFlat32},
    {"q35", 4, '1', "Transfer to 16bit OS waking vector - 8", kReal},
    {"q35", 4, '3', "Transfer to 32bit OS waking vector - 8", kFlat32},
};
// The refused form: a version-2 FACS with flags 3 (current release; the older one has no
// assertions and would spin in its dead loop).
constexpr WakeCase kRefused = {"pc", 1, '4', "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\n", ""};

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
  std::future<testbed::test::EmulatorRun> Refused;
  if (!kOlder) Refused = std::async(std::launch::async, [] { return Wake(kRefused); });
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
    const std::string Resume = testbed::test::UnixLineEnds(Run.Log.substr(Suspend));
    // The platform module gave the power-management function its base; the S3 writer's fallback
    // stayed a guard.
    EXPECT_EQ(Run.Log.find("S3 WRITER: NO PM BASE"), std::string::npos) << Run.Log;
    // The resume's permanent memory, and the resume path on it.
    const uint64_t AreaSize = kOlder ? 0x8000 : 0x8000ull * Case.Processors + 0x80000;
    const uint64_t AreaBase = kOlder ? 0x818000 : 512ull * 1024 * 1024 - AreaSize;
    const uint64_t Stack = wakepathtest::HexAfter(Resume, "RESUME STACK ");
    EXPECT_GE(Stack, AreaBase) << Resume;
    EXPECT_LT(Stack, AreaBase + AreaSize) << Resume;
    if (!kOlder) {  // the older release prints nothing
      wakepathtest::ExpectS3AreaAsPermanentMemory(Run.Dump, Resume);
      char Memory[96];
      std::snprintf(Memory, sizeof(Memory), "PeiInstallPeiMemory MemoryBegin 0x%llX, MemoryLength 0x%llX\n",
                    static_cast<unsigned long long>(AreaBase), static_cast<unsigned long long>(AreaSize));
      std::string Missing;
      // hostprobe takes the S3 mark and installs the S3 area; apwaker counts the processors again.
      EXPECT_TRUE(wakepathtest::InOrder(Resume, {"Platform PEIM Loaded\n", Memory, "AP Loop Mode is 1", "Enter S3 PEIM\n",
                                                 Case.Vector},
                                        Missing))
          << Missing << "\n" << Resume;
      EXPECT_EQ(testbed::test::CountOf(Resume, "AP Loop Mode is 1"), 1u) << Resume;
    }
    // The stub ran in the mode its vector's form asks for, and SEC left the DXE volume's RAM alone.
    EXPECT_TRUE(Resume.size() >= std::strlen(Case.Wake) &&
                Resume.compare(Resume.size() - std::strlen(Case.Wake), std::string::npos, Case.Wake) == 0)
        << Resume;
    // One HOB dump, the normal boot's: the resume never reached a DXE foundation.
    EXPECT_EQ(testbed::test::CountOf(Run.Log, "HOBDUMP BEGIN"), 1u) << Run.Log;
  }
  if (kOlder) return;

  SCOPED_TRACE("the refused 64-bit vector");
  testbed::test::EmulatorRun Run = Refused.get();
  ASSERT_TRUE(Run.Started) << Run.Error << Run.Err;
  EXPECT_TRUE(Run.WakeupEvent);
  EXPECT_EQ(Run.EndedOn, "ASSERT") << Run.Log;
  const std::string Resume = testbed::test::UnixLineEnds(Run.Log.substr(std::min(Run.Log.find("S3 SUSPEND\n"), Run.Log.size())));
  std::string Missing;
  EXPECT_TRUE(wakepathtest::InOrder(Resume, {"Enter S3 PEIM\n", "Transfer to 64bit OS waking vector - 8", kRefused.Vector, "ASSERT"},
                                    Missing))
      << Missing << "\n" << Resume;
  EXPECT_EQ(Resume.find("S3 WAKE OK"), std::string::npos) << Resume;
  EXPECT_EQ(Resume.find("RESUME STACK"), std::string::npos) << Resume;
}

}  // namespace

// apwaker in the emulator ROM of the current release, on four emulated processors: the real
// start-up code wakes the APs from the wake-up buffer in real mode, takes them to long mode and
// into the count; the boot goes on into the DXE stand-in, whose HOB check passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <TestSupport/EmulatorRun.h>
#include <TestSupport/ImageRun.h>

namespace {

TEST(ApwakerEmulator, CountsFourProcessorsWithTheRealStartupCode) {
  ASSERT_TRUE(testbed::test::EmulatorInstalled());
  testbed::test::EmulatorOptions Options;
  Options.Rom = testbed::test::ImagePath("current", "emulator.rom");
  Options.Machine = "q35";
  Options.Processors = 4;
  Options.Base = ::testing::TempDir() + "four-processors";
  testbed::test::EmulatorRun Run = testbed::test::RunEmulator(Options);
  ASSERT_TRUE(Run.Started) << Run.Error << Run.Err;
  EXPECT_EQ(Run.ExitStatus, testbed::test::kEmulatorPassStatus) << Run.EndedOn << "\n" << Run.Err << Run.Log;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
  EXPECT_TRUE(Run.Dump.Complete && Run.Dump.Ok) << Run.Dump.Error << Run.Dump.Reason;
  // The lines of the count and of the BIST record, in this order; every AP passed its self-test.
  size_t At = 0;
  for (const std::string &Line :
       std::vector<std::string>{"AP Loop Mode is 1", "WakeupBufferStart = ", "APIC MODE is 1",
                                "MpInitLib: Find 4 processors in system.", "  APICID - 0x00000000, BIST - 0x00000000",
                                "  APICID - 0x00000001, BIST - 0x00000000", "  APICID - 0x00000002, BIST - 0x00000000",
                                "  APICID - 0x00000003, BIST - 0x00000000"}) {
    size_t Found = Run.Log.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "\"" << Line << "\" missing after offset " << At << ":\n" << Run.Log;
    At = Found + Line.size();
  }
}

}  // namespace

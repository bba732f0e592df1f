// Runs the print-engine test image of each release on the testbed and compares its debug log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <TestSupport/ImageRun.h>

namespace {

// Each release's image runs in the testbed program as its own process, and the DXE part of the
// debug log is compared as one string, so a missing, extra or reordered line fails the test. The
// parameter selects the image and also keeps the two runs' output files apart.
class PrintEngineImage : public ::testing::TestWithParam<std::string> {};

TEST_P(PrintEngineImage, FormatsInsideTheImageAsNatively) {
  std::string Base = testing::TempDir() + "/print-engine-" + GetParam();
  // A log left by an earlier run must not satisfy the comparison.
  std::remove((Base + ".log").c_str());
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, testbed::test::ImagePath(GetParam(), "PrintEngineImage.efi"), "", Base);
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << Run.Err;
  EXPECT_EQ(testbed::test::DxePhaseLog(Run.Log),
            "numbers -42    42 7    | -0042 1,234,567 FF FFFFFFFFFFFFFFFF 4294967295\r\n"
            "texts ascii wide ab    ab| Z 12345678-9ABC-DEF0-0123-456789ABCDEF 03/09/2024  07:05\r\n"
            "status Success Not Found 00000064\r\n"
            "unicode 12-x-0000BEEF\r\n"
            "value -00012\r\n"
            "info level\r\n");
}

INSTANTIATE_TEST_SUITE_P(Releases, PrintEngineImage, ::testing::Values("current", "older"));

}  // namespace

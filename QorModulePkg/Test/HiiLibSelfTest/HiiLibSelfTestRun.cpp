// Runs the HII library's self-test image of both releases on the testbed program: every check
// holds, the image returns success and no assertion fires.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>

namespace {

class HiiLibSelfTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HiiLibSelfTest, EveryCheckHoldsInsideTheImage) {
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/HiiLibSelfTest.efi";
  if (!std::ifstream(Image).good()) {
    FAIL() << "image not built: " << Image;
  }
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, Image, "", testing::TempDir() + "/hiilib-selftest-" + GetParam());
  int Status = Run.Status;
  const std::string &Out = Run.Out, &Err = Run.Err;
  ASSERT_TRUE(WIFEXITED(Status)) << Err;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Out << Err;
  EXPECT_NE(Out.find("HiiLibSelfTest: HII library self-test"), std::string::npos) << Out << Err;
  EXPECT_NE(Out.find("HiiLibSelfTest: 17 checks, 0 failed"), std::string::npos) << Out << Err;
  EXPECT_NE(Err.find("HiiLibSelfTest.efi returned EFI_SUCCESS"), std::string::npos) << Err;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
}

INSTANTIATE_TEST_SUITE_P(Releases, HiiLibSelfTest, ::testing::Values("current", "older"));

}  // namespace

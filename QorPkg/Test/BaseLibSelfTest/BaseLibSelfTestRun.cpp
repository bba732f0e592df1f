// Runs the base libraries' self-test image of both releases on the testbed program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>

namespace {

class BaseLibSelfTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BaseLibSelfTest, EveryCheckHoldsInsideTheImage) {
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/BaseLibSelfTest.efi";
  if (!std::ifstream(Image).good()) {
    FAIL() << "image not built: " << Image;
  }
  // A broken timer would make the delay spin forever: the run is bounded.
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, Image, "", testing::TempDir() + "/baselib-selftest-" + GetParam());
  int Status = Run.Status;
  const std::string &Out = Run.Out, &Err = Run.Err;
  ASSERT_TRUE(WIFEXITED(Status)) << Err;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Out << Err;
  EXPECT_NE(Out.find("BaseLibSelfTest: 9 checks, 0 failed"), std::string::npos) << Out << Err;
  EXPECT_NE(Err.find("BaseLibSelfTest.efi returned EFI_SUCCESS"), std::string::npos) << Err;
  // No assertion fired on the way.
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
}

INSTANTIATE_TEST_SUITE_P(Releases, BaseLibSelfTest, ::testing::Values("current", "older"));

}  // namespace

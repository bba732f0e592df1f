// Runs the handle-parsing library's self-test image of both releases on the testbed program:
// every check holds, the image returns success and no assertion fires.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>

namespace {

// The parameter is the release name; it picks the image directory and keeps the output paths
// apart.
class HandleParsingSelfTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HandleParsingSelfTest, EveryCheckHoldsInsideTheImage) {
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/HandleParsingSelfTest.efi";
  // A missing image fails here with its path, before the testbed program is started.
  if (!std::ifstream(Image).good()) {
    FAIL() << "image not built: " << Image;
  }
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, Image, "", testing::TempDir() + "/handleparsing-selftest-" + GetParam());
  int Status = Run.Status;
  const std::string &Out = Run.Out, &Err = Run.Err;
  // The exit status means something only after a normal exit, so a crash has to stop the test
  // here.
  ASSERT_TRUE(WIFEXITED(Status)) << Err;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Out << Err;
  EXPECT_NE(Out.find("HandleParsingSelfTest: start"), std::string::npos) << Out << Err;
  // The exact count also catches checks that were silently skipped: 6 on names, 6 on handles and 2
  // on dumps make 14.
  EXPECT_NE(Out.find("HandleParsingSelfTest: 14 checks, 0 failed"), std::string::npos) << Out << Err;
  EXPECT_NE(Err.find("HandleParsingSelfTest.efi returned EFI_SUCCESS"), std::string::npos) << Err;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
}

INSTANTIATE_TEST_SUITE_P(Releases, HandleParsingSelfTest, ::testing::Values("current", "older"));

}  // namespace

// Runs the shell core library's self-test image of both releases on the testbed program:
// every check holds, the image returns success and no assertion fires.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>

namespace {

class ShellCoreSelfTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ShellCoreSelfTest, EveryCheckHoldsInsideTheImage) {
  // Only "older" picks the older directory; any other parameter silently runs the current image,
  // so a new release needs its own case here.
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/ShellCoreSelfTest.efi";
  if (!std::ifstream(Image).good()) {
    FAIL() << "image not built: " << Image;
  }
  // The parameter ends the path, as in shellcore-selftest-older, so the two releases don't share
  // one.
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, Image, "", testing::TempDir() + "/shellcore-selftest-" + GetParam());
  int Status = Run.Status;
  const std::string &Out = Run.Out, &Err = Run.Err;
  // WEXITSTATUS means something only after a normal exit, so a run killed by a signal stops here.
  ASSERT_TRUE(WIFEXITED(Status)) << Err;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Out << Err;
  EXPECT_NE(Out.find("ShellCoreSelfTest: start"), std::string::npos) << Out << Err;
  // The count is literal: an eleventh check in the image fails this until the text changes.
  EXPECT_NE(Out.find("ShellCoreSelfTest: 10 checks, 0 failed"), std::string::npos) << Out << Err;
  // The leading newline rejects any character left between the line's start and the name.
  EXPECT_NE(Out.find("\nShellCoreSelfTest: console"), std::string::npos) << "the mark is dropped: " << Out;
  EXPECT_NE(Err.find("ShellCoreSelfTest.efi returned EFI_SUCCESS"), std::string::npos) << Err;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
}

INSTANTIATE_TEST_SUITE_P(Releases, ShellCoreSelfTest, ::testing::Values("current", "older"));

}  // namespace

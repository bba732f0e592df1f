// Runs the form-browser self-test image of both releases on the testbed program: a form set
// built by formpkg goes through the platform's SendForm and back through configuration routing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>

namespace {

class FormBrowserSelfTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FormBrowserSelfTest, AToolBuiltFormSetRunsThroughSendForm) {
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/FormBrowserSelfTest.efi";
  ASSERT_TRUE(std::ifstream(Image).good()) << "image not built: " << Image;
  testbed::test::ProgramRun Run =
      testbed::test::RunImage(TESTBED_PROGRAM, Image, "", testing::TempDir() + "/formbrowser-selftest-" + GetParam());
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << Run.Out << Run.Err;
  EXPECT_NE(Run.Out.find("FormBrowserSelfTest: 15 checks, 0 failed"), std::string::npos) << Run.Out << Run.Err;
  EXPECT_NE(Run.Err.find("FormBrowserSelfTest.efi returned EFI_SUCCESS"), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
}

INSTANTIATE_TEST_SUITE_P(Releases, FormBrowserSelfTest, ::testing::Values("current", "older"));

}  // namespace

// Runs the shell core library's self-test image of both releases on the testbed program:
// every check holds, the image returns success and no assertion fires.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class ShellCoreSelfTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ShellCoreSelfTest, EveryCheckHoldsInsideTheImage) {
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/ShellCoreSelfTest.efi";
  if (!std::ifstream(Image).good()) {
    GTEST_SKIP() << "image not built: " << Image;
  }
  std::string Base = testing::TempDir() + "/shellcore-selftest-" + GetParam();
  std::string Command = "timeout 60 " + std::string(TESTBED_PROGRAM) + " --debug-log " + Base + ".log " + Image +
                        " >" + Base + ".out 2>" + Base + ".err </dev/null";
  int Status = std::system(Command.c_str());
  std::string Out = ReadAll(Base + ".out");
  std::string Err = ReadAll(Base + ".err");
  ASSERT_TRUE(WIFEXITED(Status)) << Err;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Out << Err;
  EXPECT_NE(Out.find("ShellCoreSelfTest: start"), std::string::npos) << Out << Err;
  EXPECT_NE(Out.find("ShellCoreSelfTest: 10 checks, 0 failed"), std::string::npos) << Out << Err;
  EXPECT_NE(Out.find("\nShellCoreSelfTest: console"), std::string::npos) << "the mark is dropped: " << Out;
  EXPECT_NE(Err.find("ShellCoreSelfTest.efi returned EFI_SUCCESS"), std::string::npos) << Err;
  EXPECT_EQ(ReadAll(Base + ".log").find("ASSERT"), std::string::npos) << ReadAll(Base + ".log");
}

INSTANTIATE_TEST_SUITE_P(Releases, ShellCoreSelfTest, ::testing::Values("current", "older"));

}  // namespace

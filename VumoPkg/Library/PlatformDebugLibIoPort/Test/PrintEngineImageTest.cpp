// Runs the print-engine test image of each release on the testbed and compares its debug log.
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

class PrintEngineImage : public ::testing::TestWithParam<std::string> {};

TEST_P(PrintEngineImage, FormatsInsideTheImageAsNatively) {
  std::string Image = std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) +
                      "/PrintEngineImage.efi";
  if (!std::ifstream(Image).good()) {
    FAIL() << "image not built: " << Image;
  }
  std::string Base = testing::TempDir() + "/print-engine-" + GetParam();
  std::remove((Base + ".log").c_str());
  std::string Command = std::string(TESTBED_PROGRAM) + " --debug-log " + Base + ".log " + Image + " >" + Base +
                        ".out 2>" + Base + ".err </dev/null";
  int Status = std::system(Command.c_str());
  ASSERT_TRUE(WIFEXITED(Status)) << ReadAll(Base + ".err");
  EXPECT_EQ(WEXITSTATUS(Status), 0) << ReadAll(Base + ".err");
  EXPECT_EQ(ReadAll(Base + ".log"),
            "numbers -42    42 7    | -0042 1,234,567 FF FFFFFFFFFFFFFFFF 4294967295\r\n"
            "texts ascii wide ab    ab| Z 12345678-9ABC-DEF0-0123-456789ABCDEF 03/09/2024  07:05\r\n"
            "status Success Not Found 00000064\r\n"
            "unicode 12-x-0000BEEF\r\n"
            "value -00012\r\n"
            "info level\r\n");
}

INSTANTIATE_TEST_SUITE_P(Releases, PrintEngineImage, ::testing::Values("current", "older"));

}  // namespace

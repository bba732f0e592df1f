// The parameter image of both releases on the `testbed` program: its words come from the
// command line as load options, and its report of the package goes to the console.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include <TestSupport/ImageRun.h>

namespace {

class ParamImageTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs the image with Arguments; returns the program's exit code and its output.
  int Run(const std::string &Arguments, std::string &Output) {
    std::string Base = testing::TempDir() + "/paramimage-" + GetParam();
    testbed::test::ProgramRun Run = testbed::test::RunImage(
        TESTBED_PROGRAM, testbed::test::ImagePath(GetParam(), "VevaDarovParamImage.efi") + " " + Arguments, "", Base);
    Output = Run.Out + Run.Err;
    return WIFEXITED(Run.Status) ? WEXITSTATUS(Run.Status) : -1;
  }
};

TEST_P(ParamImageTest, ParsesItsLoadOptions) {
  std::string Output;
  ASSERT_EQ(Run("-n -5 -s -08:00 -AHS ^-a 0x1F -- -sfo", Output), 0) << Output;
  for (const char *Line : {"flag -n = -5", "flag -s = -08:00", "flag -a = HS", "flag -sfo = (none)",
                           "arg 1 -a: Invalid Parameter 0", "arg 2 0x1F: Success 1F"}) {
    EXPECT_NE(Output.find(Line), std::string::npos) << Line << "\n" << Output;
  }
  // "--" is a signed number (the empty rest) only for the number check, and positional.
  EXPECT_NE(Output.find("arg 3 --: Invalid Parameter 0"), std::string::npos) << Output;
}

TEST_P(ParamImageTest, RefusesAnUnknownFlag) {
  std::string Output;
  EXPECT_EQ(Run("x -q", Output), 1);
  EXPECT_NE(Output.find("unknown flag '-q'"), std::string::npos) << Output;
}

INSTANTIATE_TEST_SUITE_P(Releases, ParamImageTest, ::testing::Values("current", "older"),
                         [](const ::testing::TestParamInfo<std::string> &Info) { return Info.param; });

}  // namespace

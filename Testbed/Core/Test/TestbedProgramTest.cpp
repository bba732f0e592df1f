// The `testbed` program on the test images of both releases: console output on the terminal and
// on the screen grid, debug output and a failed assertion in the debug log (exactly), Exit from
// deep inside an image with exit data, and an image that loads and starts others from buffers.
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

std::string WithoutCarriageReturns(std::string Text) {
  std::string Out;
  for (char C : Text) {
    if (C != '\r') {
      Out.push_back(C);
    }
  }
  return Out;
}

struct RunResult {
  int ExitCode = -1;
  std::string Out, Err, Log;
};

class TestbedProgramTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string ImagePath(const std::string &Name) {
    return std::string(GetParam() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) + "/" + Name + ".efi";
  }
  // Runs the program with Options, the image and Arguments; collects its output and debug log.
  RunResult Start(const std::string &Image, const std::string &Options = "", const std::string &Arguments = "") {
    std::string Base = testing::TempDir() + "/core-" + GetParam() + "-" + Image;
    RunResult Result;
    // No core file from the run that faults on purpose.
    std::string Command = "ulimit -c 0; " + std::string(TESTBED_PROGRAM) + " --debug-log " + Base + ".log " + Options + " " +
                          ImagePath(Image) + " " + Arguments + " >" + Base + ".out 2>" + Base + ".err </dev/null";
    std::remove((Base + ".log").c_str());
    int Status = std::system(Command.c_str());
    Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    Result.Out = ReadAll(Base + ".out");
    Result.Err = ReadAll(Base + ".err");
    // The print engine may end lines as CR LF on the port; compare lines, not line ends.
    Result.Log = WithoutCarriageReturns(ReadAll(Base + ".log"));
    return Result;
  }
  bool Older() const { return GetParam() == "older"; }
};

TEST_P(TestbedProgramTest, ConsoleOutputAndLoadOptionsReachTheTerminal) {
  RunResult R = Start("TestbedHelloImage", "", "first \"second word\"");
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Out.find("Hello from the testbed's test image."), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("Load options: TestbedHelloImage.efi first \"second word\""), std::string::npos) << R.Out;
  EXPECT_NE(R.Err.find("TestbedHelloImage.efi returned EFI_SUCCESS"), std::string::npos) << R.Err;
  // 'TestbedHelloImage.efi first "second word"': 41 characters and the terminator, in UCS-2.
  EXPECT_EQ(R.Log, Older() ? "" : "HelloImage: 84 bytes of load options\n");
}

TEST_P(TestbedProgramTest, ResetSystemEndsTheRunWithItsStatus) {
  std::string Screen = testing::TempDir() + "/core-" + GetParam() + "-reset.screen";
  std::remove(Screen.c_str());
  for (const std::string &Options : {std::string(), "--grid 60x10 --screen " + Screen}) {
    SCOPED_TRACE(Options);
    RunResult R = Start("TestbedHelloImage", Options, "reset");
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_NE(R.Err.find("testbed: ResetSystem warm, status 0x8000000000000007"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find("returned"), std::string::npos) << R.Err;
  }
  // The grid is written before the run ends.
  EXPECT_EQ(ReadAll(Screen).rfind("Hello from the testbed's test image.", 0), 0u);
}

TEST_P(TestbedProgramTest, AFaultInTheImageIsReportedAgainstIt) {
  RunResult R = Start("TestbedHelloImage", "", "fault");
  EXPECT_EQ(R.ExitCode, 128 + 11);  // the default action of SIGSEGV ends the run
  EXPECT_NE(R.Err.find("testbed: fault in image code at RIP 0x"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find(", TestbedHelloImage.efi+0x"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("(address 0x10)"), std::string::npos) << R.Err;
}

TEST_P(TestbedProgramTest, AnImageOnAFileSystemIsLoadedThroughIt) {
  std::string Directory = ImagePath("TestbedHelloImage");
  Directory.resize(Directory.rfind('/'));
  RunResult R = Start("TestbedHelloImage", "--fs " + Directory + ",ro");
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Out.find("Loaded from a file system."), std::string::npos) << R.Out;
  RunResult Plain = Start("TestbedHelloImage");
  EXPECT_EQ(Plain.Out.find("Loaded from a file system."), std::string::npos) << Plain.Out;
}

TEST_P(TestbedProgramTest, ConsoleOutputReachesTheScreenGrid) {
  std::string Screen = testing::TempDir() + "/core-" + GetParam() + "-hello.screen";
  std::remove(Screen.c_str());
  RunResult R = Start("TestbedHelloImage", "--grid 60x10 --screen " + Screen, "x");
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  std::string Text = ReadAll(Screen);
  ASSERT_FALSE(Text.empty()) << "no screen written";
  EXPECT_EQ(Text.rfind("Hello from the testbed's test image.\nLoad options: TestbedHelloImage.efi x\n", 0), 0u)
      << Text;
}

TEST_P(TestbedProgramTest, FailedAssertionEndsTheRunAfterItsLineIsLogged) {
  RunResult R = Start("TestbedAssertImage");
  if (Older()) {
    // Built without assertions and debug output: the image runs on and nothing is logged.
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Log, "");
    EXPECT_NE(R.Out.find("AssertImage: after the assertion"), std::string::npos);
    return;
  }
  // The assertion's line number is the ASSERT in AssertImage.cpp.
  const std::string Assertion = "ASSERT Testbed/TestImages/AssertImage.cpp(12): mAnswer == 42";
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_EQ(R.Log, "AssertImage: the answer is 41\n" + Assertion + "\n");
  EXPECT_NE(R.Err.find("testbed: stopped at " + Assertion + "\n"), std::string::npos) << R.Err;
  EXPECT_EQ(R.Out.find("after the assertion"), std::string::npos) << R.Out;
}

TEST_P(TestbedProgramTest, ExitFromDeepInsideTheImageReturnsItsExitData) {
  RunResult R = Start("TestbedExitImage");
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_NE(R.Out.find("ExitImage: going down"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("Exit returned"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("back at the entry"), std::string::npos) << R.Out;
  EXPECT_NE(R.Err.find("testbed: exit data: Exit from depth 5\n"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("TestbedExitImage.efi returned EFI_ABORTED"), std::string::npos) << R.Err;
}

TEST_P(TestbedProgramTest, AnImageLoadsAndStartsOthersFromBuffers) {
  RunResult R = Start("TestbedLoaderImage");
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("LoaderImage: the exit image is a relocatable x64 application"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("LoaderImage: child exited with: Exit from depth 5"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("LoaderImage: driver loaded, bound and unloaded"), std::string::npos) << R.Out;
}

TEST_P(TestbedProgramTest, AnImageFindsItsHiiResourcesOnItsHandle) {
  std::string Screen = testing::TempDir() + "/core-" + GetParam() + "-hii.screen";
  std::remove(Screen.c_str());
  RunResult R = Start("HiiSelfTest", "--grid 40x5 --screen " + Screen);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  std::string Text = ReadAll(Screen);
  EXPECT_EQ(Text.substr(0, Text.find("\n---")), "HII self-test\nAutotest HII\n\n\n") << Text;
}

TEST_P(TestbedProgramTest, RefusesWhatItCannotRun) {
  std::string NotAnImage = testing::TempDir() + "/core-not-an-image.efi";
  std::ofstream(NotAnImage) << "plain text, not a PE32+ image";
  std::string Command = std::string(TESTBED_PROGRAM) + " " + NotAnImage + " >/dev/null 2>&1";
  int Status = std::system(Command.c_str());
  EXPECT_EQ(WEXITSTATUS(Status), 1);
  Status = std::system((std::string(TESTBED_PROGRAM) + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(Status), 2);  // no image: usage
}

INSTANTIATE_TEST_SUITE_P(Releases, TestbedProgramTest, ::testing::Values("current", "older"));

}  // namespace

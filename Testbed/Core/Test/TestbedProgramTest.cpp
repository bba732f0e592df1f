// The `testbed` program on the test images of both releases: console output on the terminal and
// on the screen grid, debug output and a failed assertion in the debug log (exactly), Exit from
// deep inside an image with exit data, an image that loads and starts others from buffers, HII
// resources on the image handle, timers and TPLs, the host bridge's configuration value, and the
// terminal given back on every way out.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <TestSupport/ImageRun.h>

namespace {

using testbed::test::ReadFile;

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
    Result.Out = ReadFile(Base + ".out");
    Result.Err = ReadFile(Base + ".err");
    // The print engine may end lines as CR LF on the port; compare lines, not line ends.
    Result.Log = WithoutCarriageReturns(testbed::test::DxePhaseLog(ReadFile(Base + ".log")));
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
  EXPECT_EQ(ReadFile(Screen).rfind("Hello from the testbed's test image.", 0), 0u);
}

TEST_P(TestbedProgramTest, AFaultInTheImageIsReportedAgainstIt) {
  RunResult R = Start("TestbedHelloImage", "", "fault");
  EXPECT_EQ(R.ExitCode, 128 + 11);  // the default action of SIGSEGV ends the run
  EXPECT_NE(R.Err.find("testbed: fault in image code at RIP 0x"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find(", TestbedHelloImage.efi+0x"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("(address 0x10)"), std::string::npos) << R.Err;
  // An invalid opcode is reported the same way, and its signal ends the run.
  R = Start("TestbedHelloImage", "", "invalid");
  EXPECT_EQ(R.ExitCode, 128 + SIGILL);
  EXPECT_NE(R.Err.find("testbed: fault in image code at RIP 0x"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find(", TestbedHelloImage.efi+0x"), std::string::npos) << R.Err;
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
  std::string Text = ReadFile(Screen);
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
  std::string Text = ReadFile(Screen);
  EXPECT_EQ(Text.substr(0, Text.find("\n---")), "HII self-test\nAutotest HII\n\n\n") << Text;
}

bool IsCooked(const termios &Mode) { return (Mode.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG); }

// Runs the program on a pseudo-terminal (standard input, output and error), draining what it
// draws; once Trigger appears in the output, checks that the console put the terminal in raw mode
// and sends Signal (0: none). Returns the wait status; Cooked tells whether the terminal was
// given back.
int RunOnTerminal(const std::string &Arguments, const std::string &Trigger, int Signal, bool *SawRaw, bool *Cooked) {
  int Master = -1, Slave = -1;
  winsize Size = {};
  Size.ws_col = 80;
  Size.ws_row = 25;
  if (openpty(&Master, &Slave, nullptr, nullptr, &Size) != 0) {
    return -1;
  }
  pid_t Child = fork();
  if (Child == 0) {
    setsid();
    dup2(Slave, 0);
    dup2(Slave, 1);
    dup2(Slave, 2);
    close(Master);
    execl("/bin/sh", "sh", "-c", ("ulimit -c 0; exec " + Arguments).c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string Output;
  int Status = -1;
  bool Signalled = false;
  *SawRaw = false;
  // The terminal draws only the cells that change: words arrive apart.
  for (int Round = 0;; Round++) {
    if (Round == 1000) {
      kill(Child, SIGKILL);  // 20 s: the run hangs
    }
    pollfd Poll = {Master, POLLIN, 0};
    if (poll(&Poll, 1, 20) > 0) {
      char Buffer[4096];
      ssize_t Got = read(Master, Buffer, sizeof Buffer);
      if (Got > 0) {
        Output.append(Buffer, static_cast<size_t>(Got));
      }
    }
    if (!Signalled && !Trigger.empty() && Output.find(Trigger) != std::string::npos) {
      termios Mode{};
      *SawRaw = tcgetattr(Slave, &Mode) == 0 && !IsCooked(Mode);
      if (Signal != 0) {
        kill(Child, Signal);
      }
      Signalled = true;
    }
    if (waitpid(Child, &Status, WNOHANG) == Child) {
      break;
    }
  }
  termios After{};
  *Cooked = tcgetattr(Slave, &After) == 0 && IsCooked(After);
  close(Master);
  close(Slave);
  return Status;
}

TEST_P(TestbedProgramTest, TheTerminalIsGivenBackOnEveryWayOut) {
  const std::string Program = std::string(TESTBED_PROGRAM) + " --virtual-clock --debug-log /dev/null ";
  const struct {
    const char *What;
    std::string Command;
    std::string Trigger;  // output that shows the image is running
    int Signal;           // sent once it is
    int Exit;             // exit code, or 128 + the signal that ends it
  } kWays[] = {
      {"returns", Program + ImagePath("TestbedHelloImage"), "", 0, 0},
      {"faults", Program + ImagePath("TestbedHelloImage") + " fault", "", 0, 128 + SIGSEGV},
      {"executes an invalid opcode", Program + ImagePath("TestbedHelloImage") + " invalid", "", 0, 128 + SIGILL},
      {"resets", Program + ImagePath("TestbedHelloImage") + " reset", "", 0, 1},
      {"fails an assertion", Program + ImagePath("TestbedAssertImage"), "", 0, Older() ? 0 : 1},
      {"is terminated", Program + ImagePath("TestbedHelloImage") + " wait", "Waiting", SIGTERM,
       128 + SIGTERM},
      {"is hung up on", Program + ImagePath("TestbedHelloImage") + " wait", "Waiting", SIGHUP,
       128 + SIGHUP},
  };
  for (const auto &Way : kWays) {
    SCOPED_TRACE(Way.What);
    bool SawRaw = false, Cooked = false;
    int Status = RunOnTerminal(Way.Command, Way.Trigger.empty() ? "Hello" : Way.Trigger, Way.Signal, &SawRaw, &Cooked);
    int Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : WIFSIGNALED(Status) ? 128 + WTERMSIG(Status) : -1;
    EXPECT_EQ(Exit, Way.Exit);
    EXPECT_TRUE(Cooked);
    if (Way.Signal != 0) {
      EXPECT_TRUE(SawRaw) << "the console did not take the terminal";
    }
  }
}

TEST_P(TestbedProgramTest, TimersAndTaskPriorityLevelsOnTheVirtualClock) {
  // Notify functions queued while the TPL is raised run when it drops: TPL_NOTIFY ones first,
  // each level in signal order, a function signalled twice once.
  const std::string kTrace = R"(relative 30 ms: after 20 ms EFI_NOT_READY, after 30 ms EFI_SUCCESS, then EFI_NOT_READY
periodic 10 ms, stall 35 ms:
periodic tick ran at TPL 8
periodic tick ran at TPL 8
periodic tick ran at TPL 8
cancelled, 50 ms later: 3 ticks
at TPL_NOTIFY: signalled callback 1, notify 1, callback 2, notify 2, callback 1
restoring TPL 4
notify 1 ran at TPL 16
notify 2 ran at TPL 16
callback 1 ran at TPL 8
callback 2 ran at TPL 8
at TPL_CALLBACK: signal callback 1
at TPL_CALLBACK: signal notify 1
notify 1 ran at TPL 16
restoring TPL 4
callback 1 ran at TPL 8
at TPL_NOTIFY: timer due 10 ms ago, ran 0 times
timer callback ran at TPL 8
back at TPL 4
wait for 250 ms timer: EFI_SUCCESS, index 0, 10 ms ticks meanwhile 25
wait for 40 ms and 20 ms timers: EFI_SUCCESS, index 1
wait again: EFI_SUCCESS, index 0
wait at TPL_CALLBACK: EFI_UNSUPPORTED
wait for a notify-signal event: EFI_INVALID_PARAMETER
)";
  RunResult R = Start("TestbedTimerImage", "--virtual-clock");
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(WithoutCarriageReturns(R.Out), kTrace);
}

TEST_P(TestbedProgramTest, TheHostBridgeConfigurationValueChoosesThePciMechanism) {
  const struct {
    const char *HostBridge;
    std::string Out;
  } kMachines[] = {
      {"0x1237", "PcdHostBridgeDevId 0x1237, host bridge register 0x1237\nPCI configuration through the ports\n"},
      {"0x29C0", "PcdHostBridgeDevId 0x29C0, host bridge register 0x29C0\n"
                 "register 0x200 of 0:1F.0 reads back 0x0000600D: PCI configuration memory-mapped\n"},
  };
  for (const auto &Machine : kMachines) {
    SCOPED_TRACE(Machine.HostBridge);
    std::string File = testing::TempDir() + "/core-" + GetParam() + "-" + Machine.HostBridge + ".machine";
    std::ofstream(File) << "host-bridge = " << Machine.HostBridge << "\n";
    RunResult R = Start("TestbedPcdImage", "--machine " + File);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(WithoutCarriageReturns(R.Out), Machine.Out);
  }
}

// The machine's early phase and drivers: by default knobseed and knobvault (the value above comes
// through them); "none" leaves them out, and a module the image list lacks, or one that is not an
// early-phase image, is a misdescribed machine.
TEST_P(TestbedProgramTest, EarlyLinesChooseTheEarlyModules) {
  struct {
    const char *Options;
    int ExitCode;
    std::string Err;  // a line standard error holds
  } const Cases[] = {
      {"", 0, "TestbedHelloImage.efi returned EFI_SUCCESS"},
      {"--early none --driver none", 0, "TestbedHelloImage.efi returned EFI_SUCCESS"},
      {"--early NoSuchModule", 2, "testbed: early module NoSuchModule is not an early-phase image of the list "},
      {"--early knobvault", 2, "testbed: early module knobvault is not an early-phase image of the list "},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Options);
    RunResult R = Start("TestbedHelloImage", Case.Options);
    EXPECT_EQ(R.ExitCode, Case.ExitCode) << R.Err;
    EXPECT_NE(R.Err.find(Case.Err), std::string::npos) << R.Err;
  }
  // Without an early phase the log holds the image's lines only.
  Start("TestbedHelloImage", "--early none --driver none");
  std::string Log = ReadFile(testing::TempDir() + "/core-" + GetParam() + "-TestbedHelloImage.log");
  EXPECT_EQ(Log.find("PPI"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("DXE IPL"), std::string::npos) << Log;
}

TEST_P(TestbedProgramTest, RefusesWhatItCannotRun) {
  std::string Dir = testing::TempDir() + "/core-refusals-" + GetParam();
  mkdir(Dir.c_str(), 0755);
  std::ofstream(Dir + "/not-an-image.efi") << "plain text, not a PE32+ image";
  std::ofstream(Dir + "/empty.efi").close();
  std::string Image = ImagePath("TestbedHelloImage");
  struct Case {
    const char *What;
    std::string Arguments;
    int ExitCode;
    std::string Err;  // what standard error holds, in full
  } const Cases[] = {
      {"not an image", Dir + "/not-an-image.efi", 1, ""},
      {"no image", "", 2, "testbed: no image given (testbed --help shows the usage)\n"},
      {"a directory", Dir, 2, "testbed: the image " + Dir + " is a directory (testbed --help shows the usage)\n"},
      {"an empty file", Dir + "/empty.efi", 2,
       "testbed: the image " + Dir + "/empty.efi is empty (testbed --help shows the usage)\n"},
      {"a missing file", Dir + "/missing.efi", 2,
       "testbed: cannot read the image " + Dir + "/missing.efi: No such file or directory (testbed --help shows the "
       "usage)\n"},
      {"a state directory", "--state " + Dir + " " + Image, 2,
       "testbed: the state file " + Dir + " is a directory (testbed --help shows the usage)\n"},
      {"an option without its value", "--state", 2,
       "testbed: option --state needs a value (testbed --help shows the usage)\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::string Command = std::string(TESTBED_PROGRAM) + " " + C.Arguments + " >/dev/null 2>" + Dir + "/err";
    int Status = std::system(Command.c_str());
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), C.ExitCode);
    if (!C.Err.empty()) {
      EXPECT_EQ(ReadFile(Dir + "/err"), C.Err);
    }
  }
  struct stat Info;
  ASSERT_EQ(stat(Dir.c_str(), &Info), 0);
  EXPECT_TRUE(S_ISDIR(Info.st_mode)) << "the directory given as state file is left as it was";

  for (const char *Help : {"--help", "-h"}) {
    std::string Command = std::string(TESTBED_PROGRAM) + " " + Help + " >" + Dir + "/out 2>" + Dir + "/err";
    int Status = std::system(Command.c_str());
    EXPECT_EQ(WEXITSTATUS(Status), 0) << Help;
    EXPECT_EQ(ReadFile(Dir + "/out").rfind("usage: testbed [--machine FILE] [options] IMAGE [ARGS]\n", 0), 0u) << Help;
    EXPECT_EQ(ReadFile(Dir + "/err"), "") << Help;
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, TestbedProgramTest, ::testing::Values("current", "older"));

}  // namespace

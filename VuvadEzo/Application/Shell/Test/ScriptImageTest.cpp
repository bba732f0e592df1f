// Scripts in the real shell: positional parameters, comments and labels, '@' and echo, line
// numbers of errors, the refusal of over-long lines, nested scripts, and (with the flow-control
// commands) exit /b, exit, shift past ten arguments and goto.
#include "ProbeRun.h"

#include <vector>

namespace shellcore::test {
namespace {

using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

// The message a failing script line gets, with its line number.
std::string ScriptError(const std::string &Status, int LineNumber) {
  if (IsOlderRelease()) return "Command Error Status: " + Status;
  return "Script Error Status: " + Status + " (line number " + std::to_string(LineNumber) + ")";
}

TEST(ScriptImageTest, PositionalParameters) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  WriteTextFile(Folder + "/args.nsh", "@probe -n [%0] [%1] [%2] [%3] [%9] ^%1\r\n");
  struct Case {
    const char *Command, *Expected;
  };
  const std::vector<Case> Cases = {
      {"fs0:\\args.nsh one", "probe [fs0:\\args.nsh] [one] [] [] [] one none []"},
      {"fs0:\\args.nsh one \"two words\"", "probe [fs0:\\args.nsh] [one] [two words] [] [] one none []"},
      {"fs0:\\args.nsh", "probe [fs0:\\args.nsh] [] [] [] [] none []"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunInProbeFolder(Folder, C.Command);
    EXPECT_TRUE(Has(Run, C.Expected)) << C.Command << "\n" << Run.Out << Run.Err;
  }
}

TEST(ScriptImageTest, CommentsLabelsAtAndEcho) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "# a comment\r\n"
                                        ":label\r\n"
                                        "probe -n A # not an argument\r\n"
                                        "  # only a comment\r\n"
                                        "\r\n"
                                        "@probe -n B\r\n"
                                        "probe -n C ^# sharp\r\n"
                                        "probe -n D^:E\r\n");
  for (const char *Line : {"probe A none []", "probe B none []", "probe C # sharp none []", "probe D:E none []"}) {
    EXPECT_TRUE(Has(Run, Line)) << Line << "\n" << Run.Out;
  }
  EXPECT_TRUE(Has(Run, "> probe -n A")) << "echo shows the prompt and the line\n" << Run.Out;
  EXPECT_FALSE(Has(Run, "probe -n B")) << "'@' lines are not echoed\n" << Run.Out;
  EXPECT_FALSE(Has(Run, "label")) << Run.Out;
  EXPECT_FALSE(Has(Run, "not recognized")) << Run.Out;
}

TEST(ScriptImageTest, EchoOffLastsUntilTheOutermostScriptEnds) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  WriteTextFile(Folder + "/inner.nsh", "@echo -off\r\nprobe -n inner\r\n");
  ShellRunResult Run = RunInProbeFolder(Folder, "", "fs0:\\inner.nsh\r\nprobe -n outer\r\n");
  EXPECT_TRUE(Has(Run, "probe inner none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe outer none []")) << Run.Out;
  EXPECT_FALSE(Has(Run, "probe -n inner")) << Run.Out;
  EXPECT_FALSE(Has(Run, "probe -n outer")) << "the inner script's echo -off stays\n" << Run.Out;
  EXPECT_TRUE(Has(Run, "> fs0:\\inner.nsh")) << Run.Out;
}

TEST(ScriptImageTest, EchoComesBackWhenTheOutermostScriptEnds) {
  REQUIRE_WORKING_SHELL();
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  WriteTextFile(Request.Folder + "/quiet.nsh", "@echo -off\r\nprobe -n quiet\r\n");
  WriteTextFile(Request.Folder + "/loud.nsh", "probe -n loud\r\n");
  Request.Keys = "fs0:\\quiet.nsh{ENTER}fs0:\\loud.nsh{ENTER}exit{ENTER}";
  ShellRunResult Run = testbed::test::RunShell(Request);
  EXPECT_TRUE(Has(Run, "probe quiet none []")) << Run.Out;
  EXPECT_FALSE(Has(Run, "> probe -n quiet")) << Run.Out;
  EXPECT_TRUE(Has(Run, "> probe -n loud")) << "the echo state from before the first script\n" << Run.Out;
}

TEST(ScriptImageTest, NestedScriptsTakeTheirOwnArguments) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  WriteTextFile(Folder + "/inner.nsh", "@probe -n inner %0 %1\r\n");
  ShellRunResult Run = RunInProbeFolder(Folder, "fs0:\\test.nsh outerarg",
                                        "@fs0:\\inner.nsh innerarg\r\n@probe -n outer %1\r\n");
  EXPECT_TRUE(Has(Run, "probe inner fs0:\\inner.nsh innerarg none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe outer outerarg none []")) << Run.Out;
}

TEST(ScriptImageTest, AFailingLineEndsTheScriptWithItsLineNumber) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "# line 1 is a comment\r\n"
                                        "\r\n"
                                        "@probe -n x > a.txt > b.txt\r\n"
                                        "@probe -n after\r\n");
  EXPECT_TRUE(Has(Run, "Redundant redirection specified.")) << Run.Out;
  EXPECT_TRUE(Has(Run, ScriptError("Not Found", 3))) << Run.Out;
  EXPECT_FALSE(Has(Run, "probe after")) << Run.Out;
}

TEST(ScriptImageTest, OverLongLinesAreRefusedNotCut) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  std::string Fits = "@probe -n " + std::string(7999 - 10, 'x');
  std::string TooLong = "@probe -n " + std::string(7999 - 9, 'y');
  ASSERT_EQ(Fits.size(), 7999u);
  ShellRunResult Run = RunInProbeFolder(Folder, "", Fits + "\r\n" + TooLong + "\r\n@probe -n after\r\n");
  EXPECT_TRUE(Has(Run, "probe xxxxxxxx")) << "a line of 7999 characters runs";
  EXPECT_FALSE(Has(Run, "probe yyyy")) << "the longer line must not run in part";
  EXPECT_TRUE(Has(Run, ScriptError("Bad Buffer Size", 2))) << Run.Out.substr(Run.Out.size() > 300 ? Run.Out.size() - 300 : 0);
  EXPECT_FALSE(Has(Run, "probe after"));
}

TEST(ScriptImageTest, ExitFromANestedScript) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  WriteTextFile(Folder + "/scriptonly.nsh", "@exit /b 3\r\n@probe -n notreached\r\n");
  WriteTextFile(Folder + "/whole.nsh", "@exit 5\r\n@probe -n notreached\r\n");
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "@fs0:\\scriptonly.nsh\r\n"
                                        "@probe -n code %lasterror%\r\n"
                                        "@fs0:\\whole.nsh\r\n"
                                        "@probe -n notreached\r\n");
  REQUIRE_COMMAND(Run, "exit");
  EXPECT_TRUE(Has(Run, "probe code 0x3 none []")) << Run.Out;
  EXPECT_FALSE(Has(Run, "notreached")) << "exit ends every script\n" << Run.Out;
}

TEST(ScriptImageTest, ShiftMovesEveryArgumentDown) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  ShellRunResult Run = RunInProbeFolder(Folder, "fs0:\\test.nsh 1 2 3 4 5 6 7 8 9 10 11 12",
                                        "@probe -n [%0] [%1] [%9]\r\n"
                                        "@shift\r\n"
                                        "@probe -n [%0] [%1] [%9]\r\n"
                                        "@shift\r\n"
                                        "@shift\r\n"
                                        "@probe -n [%0] [%1] [%9]\r\n");
  REQUIRE_COMMAND(Run, "shift");
  EXPECT_TRUE(Has(Run, "probe [fs0:\\test.nsh] [1] [9] none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe [1] [2] [10] none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe [3] [4] [12] none []")) << Run.Out;
  EXPECT_EQ(Run.Status, 0) << Run.Err;
}

TEST(ScriptImageTest, CtrlCEndsTheScriptAndTheScriptsAroundIt) {
  REQUIRE_WORKING_SHELL();
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  Request.Script = "@fs0:\\inner.nsh\r\n@probe -n outer-after\r\n";
  Request.Keys = "{WAIT 500}{CTRL-C}";
  // The key comes during the first stall; the testbed hands it over by the end of the second.
  WriteTextFile(Request.Folder + "/inner.nsh", "@stall 1000000\r\n@stall 1000000\r\n@probe -n inner-after\r\n");
  ShellRunResult Run = testbed::test::RunShell(Request);
  REQUIRE_COMMAND(Run, "stall");
  EXPECT_FALSE(Has(Run, "inner-after")) << Run.Out;
  EXPECT_FALSE(Has(Run, "outer-after")) << "the break ends the enclosing script too\n" << Run.Out;
}

TEST(ScriptImageTest, GotoSkipsTheLabelLine) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "@goto there\r\n"
                                        "@probe -n skipped\r\n"
                                        ":there\r\n"
                                        "@probe -n reached\r\n");
  REQUIRE_COMMAND(Run, "goto");
  EXPECT_TRUE(Has(Run, "probe reached none []")) << Run.Out;
  EXPECT_FALSE(Has(Run, "skipped")) << Run.Out;
}

// Nesting is bounded by the fixed depth (200): a script that calls itself is refused at that depth
// with one message naming the line, the script that asked ends, the 199 around it go on with
// "lasterror" telling them (0x15, aborted), and the shell is still there afterwards. Pipes nest
// the same way: 50 stages run, 210 are refused.
TEST(ScriptImageTest, NestingDeeperThanTheFixedDepthIsRefused) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  WriteTextFile(Folder + "/self.nsh", "@fs0:\\self.nsh\r\n@echo after [%lasterror%]\r\n");
  ShellRunResult Run = RunInProbeFolder(Folder, "", "@fs0:\\self.nsh\r\n@echo still here\r\n");
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  const std::string Refusal =
      "Nesting too deep: 'fs0:\\self.nsh' would run more than 200 levels of scripts, pipes or commands inside "
      "one another.";
  size_t First = Run.Out.find(Refusal);
  ASSERT_NE(First, std::string::npos) << Run.Out.substr(0, 500);
  EXPECT_EQ(Run.Out.find(Refusal, First + 1), std::string::npos) << "refused once";
  size_t Afters = 0;
  for (size_t At = Run.Out.find("after [0x15]"); At != std::string::npos; At = Run.Out.find("after [0x15]", At + 1)) {
    Afters++;
  }
  EXPECT_EQ(Afters, 198u) << "every script between the outer one and the refused line goes on";
  EXPECT_TRUE(Has(Run, "still here")) << Run.Out.substr(Run.Out.size() > 300 ? Run.Out.size() - 300 : 0);

  auto Pipe = [](int Stages) {
    std::string Line = "@echo one";
    for (int Stage = 1; Stage < Stages; Stage++) Line += " | echo s" + std::to_string(Stage);
    return Line + "\r\n";
  };
  Run = RunInProbeFolder(Folder, "", Pipe(50) + "@echo fifty [%lasterror%]\r\n" + Pipe(210) + "@echo not reached\r\n");
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(Has(Run, "s49")) << Run.Out.substr(0, 500);
  EXPECT_TRUE(Has(Run, "fifty [")) << Run.Out.substr(0, 500);
  EXPECT_TRUE(Has(Run, "Nesting too deep: 'echo s")) << Run.Out.substr(0, 500);
  EXPECT_FALSE(Has(Run, "not reached")) << "a refused pipe ends the script";
}

}  // namespace
}  // namespace shellcore::test

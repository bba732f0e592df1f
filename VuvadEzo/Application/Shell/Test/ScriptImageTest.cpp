// Scripts in the real shell: positional parameters, comments and labels, '@' and echo, line
// numbers of errors, the refusal of over-long lines, nested scripts, and (with the flow-control
// commands) exit /b, exit, shift past ten arguments and goto. What a run prints is compared
// whole, after the start-up mapping table.
#include "ProbeRun.h"

#include <vector>

namespace shellcore::test {
namespace {

using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

// Runs small scripts through the shell and compares its console output with the expected
// transcript. A test gets a folder from ProbeFolder, writes helper scripts into it, and reaches
// them in the shell as fs0:. RunInProbeFolder takes that folder, a command and optionally the text
// of fs0:\test.nsh; two tests fill a ShellRunRequest themselves because they need keystrokes. The
// probe command prints the arguments it received, so a transcript shows both which lines ran and
// how they were expanded. Helper files must be written before the run starts.
const std::string kMap = testbed::test::kOneFolderMappingTable;

TEST(ScriptImageTest, PositionalParameters) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // The brackets make an empty replacement visible: a parameter that was not given becomes
  // nothing, so [%9] prints as []. The last word has no brackets and a caret before the percent
  // sign. The caret does not stop the replacement: with "one" as argument it prints one, and
  // without arguments the word vanishes altogether.
  WriteTextFile(Folder + "/args.nsh", "@probe -n [%0] [%1] [%2] [%3] [%9] ^%1\r\n");
  struct Case {
    const char *Command;
    std::string Printed;
  };
  // In the second row the quotes group two words into one parameter and are gone when probe prints
  // it: %2 gives [two words], and %3 stays empty.
  const std::vector<Case> Cases = {
      {"fs0:\\args.nsh one", kMap + "probe [fs0:\\args.nsh] [one] [] [] [] one none []\n"},
      {"fs0:\\args.nsh one \"two words\"", kMap + "probe [fs0:\\args.nsh] [one] [two words] [] [] one none []\n"},
      {"fs0:\\args.nsh", kMap + "probe [fs0:\\args.nsh] [] [] [] [] none []\n"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunInProbeFolder(Folder, C.Command);
    EXPECT_TRANSCRIPT(C.Printed, Run.Out) << C.Command << "\n" << Run.Err;
  }
}

TEST(ScriptImageTest, CommentsLabelsAtAndEcho) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // The echoed text shows how far a line has been processed by then. The comment after A is
  // already cut, but the blank before it stays, hence the trailing space in the expected echo. The
  // escape in D^:E is already resolved, while ^# is still echoed with its caret and loses it only
  // in what probe receives.
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "# a comment\r\n"
                                        ":label\r\n"
                                        "probe -n A # not an argument\r\n"
                                        "  # only a comment\r\n"
                                        "\r\n"
                                        "@probe -n B\r\n"
                                        "probe -n C ^# sharp\r\n"
                                        "probe -n D^:E\r\n");
  // Echo shows the prompt and the line; '@' lines are not echoed, labels and comments not run.
  EXPECT_TRANSCRIPT(kMap +
                        "Shell> probe -n A \n"
                        "probe A none []\n"
                        "probe B none []\n"
                        "Shell> probe -n C ^# sharp\n"
                        "probe C # sharp none []\n"
                        "Shell> probe -n D:E\n"
                        "probe D:E none []\n", Run.Out);
}

TEST(ScriptImageTest, EchoOffLastsUntilTheOutermostScriptEnds) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // The '@' keeps the echo command itself out of the transcript, since echo is still on when that
  // line is read.
  WriteTextFile(Folder + "/inner.nsh", "@echo -off\r\nprobe -n inner\r\n");
  ShellRunResult Run = RunInProbeFolder(Folder, "", "fs0:\\inner.nsh\r\nprobe -n outer\r\n");
  // The inner script's echo -off stays for the rest of the outer one.
  EXPECT_TRANSCRIPT(kMap + "Shell> fs0:\\inner.nsh\nprobe inner none []\nprobe outer none []\n", Run.Out);
}

TEST(ScriptImageTest, EchoComesBackWhenTheOutermostScriptEnds) {
  REQUIRE_WORKING_SHELL();
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  WriteTextFile(Request.Folder + "/quiet.nsh", "@echo -off\r\nprobe -n quiet\r\n");
  WriteTextFile(Request.Folder + "/loud.nsh", "probe -n loud\r\n");
  // Two scripts are started from one prompt so that each is an outermost script in the same shell
  // session. Starting them from a common script would nest them and keep echo off for the second.
  Request.Keys = "fs0:\\quiet.nsh{ENTER}fs0:\\loud.nsh{ENTER}exit{ENTER}";
  ShellRunResult Run = testbed::test::RunShell(Request);
  // loud.nsh has the echo state from before the first script.
  EXPECT_TRANSCRIPT(kMap +
                        "Shell> fs0:\\quiet.nsh\n"
                        "probe quiet none []\n"
                        "Shell> fs0:\\loud.nsh\n"
                        "Shell> probe -n loud\n"
                        "probe loud none []\n"
                        "Shell> exit\n", Run.Out);
}

TEST(ScriptImageTest, NestedScriptsTakeTheirOwnArguments) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  WriteTextFile(Folder + "/inner.nsh", "@probe -n inner %0 %1\r\n");
  // The command names fs0:\test.nsh explicitly to hand it an argument. Its second line runs after
  // inner.nsh has returned and must see outerarg in %1 again, not innerarg.
  ShellRunResult Run = RunInProbeFolder(Folder, "fs0:\\test.nsh outerarg",
                                        "@fs0:\\inner.nsh innerarg\r\n@probe -n outer %1\r\n");
  EXPECT_TRANSCRIPT(kMap + "probe inner fs0:\\inner.nsh innerarg none []\nprobe outer outerarg none []\n", Run.Out);
}

TEST(ScriptImageTest, AFailingLineEndsTheScriptWithItsLineNumber) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "# line 1 is a comment\r\n"
                                        "\r\n"
                                        "@probe -n x > a.txt > b.txt\r\n"
                                        "@probe -n after\r\n");
  EXPECT_TRANSCRIPT(kMap + "Redundant redirection specified.\n" + ScriptError("Not Found", 3) + "\n", Run.Out);
}

TEST(ScriptImageTest, OverLongLinesAreRefusedNotCut) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // The prefix "@probe -n " has 10 characters, so this line has 10 + 7989 = 7999 and the next one
  // 10 + 7990 = 8000. The pair sits on both sides of the limit.
  std::string Fits = "@probe -n " + std::string(7999 - 10, 'x');
  std::string TooLong = "@probe -n " + std::string(7999 - 9, 'y');
  // Both lengths rely on the prefix being 10 characters long; if the prefix is changed without the
  // numbers, this stops the test before it checks the wrong boundary.
  ASSERT_EQ(Fits.size(), 7999u);
  ShellRunResult Run = RunInProbeFolder(Folder, "", Fits + "\r\n" + TooLong + "\r\n@probe -n after\r\n");
  EXPECT_TRUE(Has(Run, "probe xxxxxxxx")) << "a line of 7999 characters runs";
  EXPECT_FALSE(Has(Run, "probe yyyy")) << "the longer line must not run in part";
  // The output holds a line of nearly 8000 characters, so a failure shows only the last 300. The
  // size test is needed because the unsigned subtraction would wrap on shorter output and substr
  // would throw.
  EXPECT_TRUE(Has(Run, ScriptError("Bad Buffer Size", 2))) << Run.Out.substr(Run.Out.size() > 300 ? Run.Out.size() - 300 : 0);
  EXPECT_FALSE(Has(Run, "probe after"));
}

TEST(ScriptImageTest, ExitFromANestedScript) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // The code given to exit /b comes back as the caller's "lasterror": 3 is printed as 0x3 and the
  // caller goes on with its next line.
  WriteTextFile(Folder + "/scriptonly.nsh", "@exit /b 3\r\n@probe -n notreached\r\n");
  WriteTextFile(Folder + "/whole.nsh", "@exit 5\r\n@probe -n notreached\r\n");
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "@fs0:\\scriptonly.nsh\r\n"
                                        "@probe -n code %lasterror%\r\n"
                                        "@fs0:\\whole.nsh\r\n"
                                        "@probe -n notreached\r\n");
  REQUIRE_COMMAND(Run, "exit");
  // exit /b ends its script with the code; exit ends every script.
  EXPECT_TRANSCRIPT(kMap + "probe code 0x3 none []\n", Run.Out);
}

TEST(ScriptImageTest, ShiftMovesEveryArgumentDown) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // Twelve arguments, but only %0 to %9 can be named. Shift moves %0 too: after one shift %0 is 1
  // and %9 is 10, after three %0 is 3 and %9 is 12. Arguments beyond the ninth must therefore be
  // kept, not dropped when the script starts.
  ShellRunResult Run = RunInProbeFolder(Folder, "fs0:\\test.nsh 1 2 3 4 5 6 7 8 9 10 11 12",
                                        "@probe -n [%0] [%1] [%9]\r\n"
                                        "@shift\r\n"
                                        "@probe -n [%0] [%1] [%9]\r\n"
                                        "@shift\r\n"
                                        "@shift\r\n"
                                        "@probe -n [%0] [%1] [%9]\r\n");
  REQUIRE_COMMAND(Run, "shift");
  EXPECT_TRANSCRIPT(kMap +
                        "probe [fs0:\\test.nsh] [1] [9] none []\n"
                        "probe [1] [2] [10] none []\n"
                        "probe [3] [4] [12] none []\n", Run.Out);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
}

TEST(ScriptImageTest, CtrlCEndsTheScriptAndTheScriptsAroundIt) {
  REQUIRE_WORKING_SHELL();
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  // Each script has a probe line after the point of the break, so a script that wrongly went on
  // would show up as inner-after or outer-after.
  Request.Script = "@fs0:\\inner.nsh\r\n@probe -n outer-after\r\n";
  Request.Keys = "{WAIT 500}{CTRL-C}";
  // The key comes during the first stall; the testbed hands it over by the end of the second.
  WriteTextFile(Request.Folder + "/inner.nsh", "@stall 1000000\r\n@stall 1000000\r\n@probe -n inner-after\r\n");
  ShellRunResult Run = testbed::test::RunShell(Request);
  REQUIRE_COMMAND(Run, "stall");
  // The break ends the enclosing script too.
  EXPECT_TRANSCRIPT(kMap, Run.Out);
}

TEST(ScriptImageTest, GotoSkipsTheLabelLine) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // The label is written with its colon and named without it in goto. The transcript holds neither
  // "skipped" nor any message from the label line.
  ShellRunResult Run = RunInProbeFolder(Folder, "",
                                        "@goto there\r\n"
                                        "@probe -n skipped\r\n"
                                        ":there\r\n"
                                        "@probe -n reached\r\n");
  REQUIRE_COMMAND(Run, "goto");
  EXPECT_TRANSCRIPT(kMap + "probe reached none []\n", Run.Out);
}

// Nesting is bounded by the fixed depth (200): a script that calls itself is refused at that depth
// with one message naming the line, the script that asked ends, the 199 around it go on with
// "lasterror" telling them (0x15, aborted), and the shell is still there afterwards. Pipes nest
// the same way: 50 stages run, 210 are refused.
TEST(ScriptImageTest, NestingDeeperThanTheFixedDepthIsRefused) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // The echo runs only once the nested call has returned, so its lines appear while the nesting
  // unwinds, innermost first.
  WriteTextFile(Folder + "/self.nsh", "@fs0:\\self.nsh\r\n@echo after [%lasterror%]\r\n");
  ShellRunResult Run = RunInProbeFolder(Folder, "", "@fs0:\\self.nsh\r\n@echo still here\r\n");
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  const std::string Refusal =
      "Nesting too deep: 'fs0:\\self.nsh' would run more than 200 levels of scripts, pipes or commands inside "
      "one another.";
  size_t First = Run.Out.find(Refusal);
  // This must stop the test when nothing was found: First + 1 would wrap to 0 and the next search
  // would start from the beginning.
  ASSERT_NE(First, std::string::npos) << Run.Out.substr(0, 500);
  EXPECT_EQ(Run.Out.find(Refusal, First + 1), std::string::npos) << "refused once";
  size_t Afters = 0;
  for (size_t At = Run.Out.find("after [0x15]"); At != std::string::npos; At = Run.Out.find("after [0x15]", At + 1)) {
    Afters++;
  }
  // test.nsh is level 1 and the copies of self.nsh are levels 2 to 200, which makes 199 copies.
  // The deepest one ends at its refused line, leaving 198 to print. Each must still see 0x15,
  // although the echo in the copy inside it has just succeeded.
  EXPECT_EQ(Afters, 198u) << "every script between the outer one and the refused line goes on";
  EXPECT_TRUE(Has(Run, "still here")) << Run.Out.substr(Run.Out.size() > 300 ? Run.Out.size() - 300 : 0);

  // Builds a line of Stages commands, the first being "echo one" and the rest numbered from 1.
  // Pipe(3) gives "@echo one | echo s1 | echo s2", so the last stage of Pipe(50) is s49.
  auto Pipe = [](int Stages) {
    std::string Line = "@echo one";
    for (int Stage = 1; Stage < Stages; Stage++) Line += " | echo s" + std::to_string(Stage);
    return Line + "\r\n";
  };
  // The accepted pipe comes first because the refused one ends the script.
  Run = RunInProbeFolder(Folder, "", Pipe(50) + "@echo fifty [%lasterror%]\r\n" + Pipe(210) + "@echo not reached\r\n");
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(Has(Run, "s49")) << Run.Out.substr(0, 500);
  EXPECT_TRUE(Has(Run, "fifty [")) << Run.Out.substr(0, 500);
  // The text stops before the stage number, so the test does not fix which stage meets the limit.
  EXPECT_TRUE(Has(Run, "Nesting too deep: 'echo s")) << Run.Out.substr(0, 500);
  EXPECT_FALSE(Has(Run, "not reached")) << "a refused pipe ends the script";
}

}  // namespace
}  // namespace shellcore::test

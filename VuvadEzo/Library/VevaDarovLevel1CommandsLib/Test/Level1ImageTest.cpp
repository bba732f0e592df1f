// The flow-control commands in the real shell image on the testbed, in the release the test is
// built for: scripts in, transcript and "lasterror" out. What a script prints is compared whole,
// after the start-up mapping table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

bool IsOlder() { return std::string(LEVEL_TEST_RELEASE) == "older"; }

const std::string kMap = testbed::test::kOneFolderMappingTable;

// The line a failing script line adds after its message (the older release has only the
// command-error line, without the line number).
std::string ScriptError(const std::string &Status, int LineNumber) {
  if (IsOlder()) return "Command Error Status: " + Status + "\n";
  return "Script Error Status: " + Status + " (line number " + std::to_string(LineNumber) + ")\n";
}

// A message of the script's own, then the line that ends the script (line LineNumber aborted).
std::string Aborted(const std::string &Message, int LineNumber = 2) {
  return Message + "\n" + ScriptError("Aborted", LineNumber);
}

// One line "Prefix Item" for each comma-separated item of Items.
std::string Echoed(const std::string &Prefix, const std::string &Items) {
  // "x,y" with the prefix "item" becomes "item x" and "item y", each ended by a newline. Empty
  // Items give an empty text, which is what a loop with no passes should print. An item cannot
  // itself contain a comma.
  std::string Text;
  for (size_t Start = 0; Start < Items.size();) {
    size_t End = Items.find(',', Start);
    if (End == std::string::npos) End = Items.size();
    Text += Prefix + " " + Items.substr(Start, End - Start) + "\n";
    Start = End + 1;
  }
  return Text;
}

// The old folder is removed first, because files left from an earlier run would change what
// patterns such as *.txt find. The release is part of the name, so builds for different releases
// do not clear each other's files. The path stands in single quotes in the command, so Name must
// not contain one.
std::string NewFolder(const std::string &Name) {
  std::string Folder = testing::TempDir() + "level1-" + LEVEL_TEST_RELEASE + "-" + Name;
  std::string Command = "rm -rf '" + Folder + "' && mkdir -p '" + Folder + "'";
  EXPECT_EQ(std::system(Command.c_str()), 0);
  return Folder;
}

// Runs Script (lines joined with CR LF, echo off) as fs0:\test.nsh with Arguments.
ShellRunResult RunScript(const std::string &Folder, const std::vector<std::string> &Lines,
                         const std::string &Arguments = "") {
  ShellRunRequest Request;
  Request.Release = LEVEL_TEST_RELEASE;
  Request.Folder = Folder;
  // Without this line the shell would also print the script's lines as it runs them, and they
  // would end up in the transcript. The @ keeps the line itself from being shown.
  Request.Script = "@echo -off\r\n";
  for (const std::string &Line : Lines) {
    Request.Script += Line + "\r\n";
  }
  Request.Command = "fs0:\\test.nsh" + (Arguments.empty() ? "" : " " + Arguments);
  return RunShell(Request);
}

TEST(Level1ImageTest, IfExpressions) {
  std::string Folder = NewFolder("if");
  WriteTextFile(Folder + "/there.txt", "x");
  struct Case {
    const char *Expression;
    bool Result;
  };
  // In the row with both or and and, a plain fold from left to right would give (TRUE or FALSE)
  // and FALSE, which is FALSE. The expected result is TRUE, so the first true statement before or
  // settles it. The exist rows rely on there.txt being made above and on missing.txt never being
  // made.
  const Case Cases[] = {
      {"a == a", true},
      {"abc eq ABC", false},
      {"/i abc eq ABC", true},
      {"/i a gt B", true},
      {"-1 lt 2", true},
      {"-1 ult 2", false},
      {"10 gt 9", true},
      {"/s 10 gt 9", false},
      {"0x10 eq 16", true},
      {"5 ge 5", true},
      {"4 uge 5", false},
      {"0x8000000000000008 == efierror(8)", true},
      {"pierror(1) == 0xA000000000000001", true},
      {"oemerror(0x2) == 0xC000000000000002", true},
      {"not a == b", true},
      {"not a == a", false},
      {"a == a or b == c and x == y", true},
      {"a == b or b == b", true},
      {"a == a and b == c", false},
      {"isint(42)", true},
      {"isint(4x2)", false},
      {"exist fs0:\\there.txt", true},
      {"exists(fs0:\\there.txt)", true},
      {"exist fs0:\\missing.txt", false},
      {"exist fs0:\\*.txt", true},
      {"not exist fs0:\\missing.txt", true},
      {"available(fs0:\\there.txt)", true},
      {"profile(NoSuchProfile)", false},
  };
  for (const Case &C : Cases) {
    // Each branch prints its own mark, so a run of both branches or of neither shows up as well as
    // a wrong choice. The END mark shows that control went on past endif.
    ShellRunResult Run = RunScript(Folder, {std::string("if ") + C.Expression + " then", "echo result TRUE", "else",
                                            "echo result FALSE", "endif", "echo result END"});
    EXPECT_TRANSCRIPT(kMap + (C.Result ? "result TRUE\n" : "result FALSE\n") + "result END\n", Run.Out) << C.Expression;
  }
}

TEST(Level1ImageTest, IfSyntaxErrorsStopTheScript) {
  std::string Folder = NewFolder("ifsyntax");
  struct Case {
    const char *Line;
    const char *Message;
  };
  const Case Cases[] = {
      {"if a == b then x", "if: Then cannot be followed by anything"},
      {"if exist a b then", "Syntax after analyzing exist(s)"},
      {"if isint 5 then", "Syntax after analyzing isint"},
      {"if a is b then", "Binary operator not found first in 'is'"},
      {"if nothing == b then", "Syntax after analyzing =="},
      {"if a == b c then", "Syntax after b"},
      {"if efierror8 == 1 then", "Syntax after analyzing efierror"},
      {"if a == b", "No matching 'Then' for 'If' statement found. Line: 2"},
      {"if a == a and", "No matching 'Then' for 'If' statement found. Line: 2"},
      {"if a", "if: Too few arguments"},
  };
  for (const Case &C : Cases) {
    // The script stops at the line.
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo result BODY", "endif", "echo result AFTER"});
    EXPECT_TRANSCRIPT(kMap + Aborted(C.Message), Run.Out) << C.Line;
  }

  // An if without endif evaluates nothing.
  ShellRunResult Run = RunScript(Folder, {"echo result BEFORE", "if a == a then", "echo result BODY"});
  // BEFORE is printed, so the missing endif is noticed when the if line runs and not when the
  // script starts. BODY is not printed although a == a holds.
  EXPECT_TRANSCRIPT(kMap + "result BEFORE\n" + Aborted("No matching 'EndIf' for 'If' statement found. Line: 3", 3),
                    Run.Out);
  Run = RunScript(Folder, {"if a == b then", "else", "else", "endif"});
  EXPECT_TRANSCRIPT(kMap + Aborted("No matching 'If' for 'Else' statement found. Line: 4", 4), Run.Out)
      << "a second else";
  Run = RunScript(Folder, {"echo result A", "endif", "echo result B"});
  EXPECT_TRANSCRIPT(kMap + "result A\n" + Aborted("No matching 'If' for 'EndIf' statement found. Line: 3", 3),
                    Run.Out);
}

TEST(Level1ImageTest, NestedIfJumpsToItsOwnLevel) {
  std::string Folder = NewFolder("ifnest");
  // The outer if is false, so its jump has to pass the inner if, else and endif and stop at the
  // outer else. Stopping at the inner else would print INNERELSE and OUTER.
  ShellRunResult Run =
      RunScript(Folder, {"if a == b then", "  if x == x then", "    echo result INNER", "  else",
                         "    echo result INNERELSE", "  endif", "  echo result OUTER", "else", "  echo result ELSE",
                         "  if y == y then", "    echo result ELSEINNER", "  endif", "endif", "echo result END"});
  EXPECT_TRANSCRIPT(kMap + Echoed("result", "ELSE,ELSEINNER,END"), Run.Out);
}

TEST(Level1ImageTest, ForLoops) {
  std::string Folder = NewFolder("for");
  WriteTextFile(Folder + "/a.txt", "a");
  WriteTextFile(Folder + "/b.txt", "b");
  struct Case {
    const char *Line;
    const char *Items;
  };
  // Without a step the loop counts towards its end, so (3 1) goes down. (1 6 2) stops after 5
  // because 7 is past the end, and (1 3 -1) leads away from the end and makes no pass. A pattern
  // that matches no file is kept as it is written, hence the item *.zzz.
  const Case Cases[] = {
      {"for %a in x y z", "x,y,z"},  {"for %a in \"two words\" z", "two words,z"},
      {"for %a in *.zzz", "*.zzz"},  {"for %a run (1 3)", "1,2,3"},
      {"for %a run (3 1)", "3,2,1"}, {"for %a run (1 6 2)", "1,3,5"},
      {"for %a run (1 3 -1)", ""},   {"for %a run (-2 0)", "-2,-1,0"},
      {"for %a run ( 1 2 )", "1,2"}, {"for %a run (0x1 0x3)", "1,2,3"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo item %a", "endfor", "echo item END %a"});
    // The loop removes its variable.
    EXPECT_TRANSCRIPT(kMap + Echoed("item", C.Items) + "item END %a\n", Run.Out) << C.Line;
  }

  ShellRunResult Run = RunScript(Folder, {"for %f in fs0:\\*.txt", "echo file %f", "endfor"});
  // The items are full paths with the mapping name in capitals, although the script writes fs0: in
  // small letters.
  EXPECT_TRANSCRIPT(kMap + "file FS0:\\a.txt\nfile FS0:\\b.txt\n", Run.Out);

  // The inner loop starts afresh on each outer pass, which gives four pairs.
  Run = RunScript(Folder, {"for %a in 1 2", "  for %b run (1 2)", "    echo pair %a%b", "  endfor", "endfor"});
  EXPECT_TRANSCRIPT(kMap + Echoed("pair", "11,12,21,22"), Run.Out);
}

TEST(Level1ImageTest, ForErrors) {
  std::string Folder = NewFolder("forerr");
  struct Case {
    const char *Line;
    const char *Message;  // NULL: no message, the script just stops
  };
  // %1 is replaced by the script's argument before for sees it, and there is none, so the message
  // shows an empty name. 1234567 has one digit more than a loop number may have, and a step of 0
  // would never reach the end.
  const Case Cases[] = {
      {"for %ab in x", "The script's Indexvar '%ab' is incorrect"},
      {"for %1 in x", "The script's Indexvar '' is incorrect"},
      {"for %a run (1 1234567)", "The argument '(1 1234567)' is incorrect. Line: 2"},
      {"for %a run (1 3 2 )", "The argument '(1 3 2 )' is incorrect. Line: 2"},
      {"for %a run (1 3 0)", "The argument '(1 3 0)' is incorrect. Line: 2"},
      {"for %a over x", "The argument 'over' is incorrect. Line: 2"},
      {"for %a in", "for: Too few arguments"},
      {"for %a run (1 3) x", nullptr},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo item BODY", "endfor", "echo item AFTER"});
    std::string Printed = C.Message != nullptr ? Aborted(C.Message) : ScriptError("Aborted", 2);
    EXPECT_TRANSCRIPT(kMap + Printed, Run.Out) << C.Line;
  }
  ShellRunResult Run = RunScript(Folder, {"for %a in x", "echo item %a"});
  EXPECT_TRANSCRIPT(kMap + Aborted("No matching 'EndFor' for 'For' statement found. Line: 2"), Run.Out);
  Run = RunScript(Folder, {"echo item A", "endfor", "echo item B"});
  EXPECT_TRANSCRIPT(kMap + "item A\n" + Aborted("No matching 'For' for 'EndFor' statement found. Line: 3", 3),
                    Run.Out);
}

TEST(Level1ImageTest, GotoAndShift) {
  std::string Folder = NewFolder("goto");
  struct Case {
    const char *What;
    std::vector<std::string> Lines;
    const char *Arguments;
    const char *Marks;
  };
  // In the wrapping row %1 is x at first; shift makes %0 x, so goto runs and the search has to
  // continue from the top of the script to find :again. The second pass prints y, shift makes %0
  // y, and the script falls through to END. The first row also shows that Skip finds :skip without
  // regard to case.
  const Case Cases[] = {
      {"forward", {"goto Skip", "echo at WRONG", ":skip", "echo at RIGHT"}, "", "RIGHT"},
      {"backward by wrapping around, with shift",
       {":again", "echo at %1", "shift", "if %0 == x then", "  goto again", "endif", "echo at END"},
       "x y",
       "x,y,END"},
      {"out of a loop",
       {"for %a run (1 5)", "  if %a == 3 then", "    goto out", "  endif", "  echo at %a", "endfor", ":out",
        "echo at OUT"},
       "",
       "1,2,OUT"},
      {"to a label inside the loop it runs in",
       {"for %a in 1 2", "  goto inside", "  echo at WRONG", "  :inside", "  echo at %a", "endfor"},
       "",
       "1,2"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, C.Lines, C.Arguments);
    EXPECT_TRANSCRIPT(kMap + Echoed("at", C.Marks), Run.Out) << C.What;
  }

  // A label inside a loop on the path is not found.
  ShellRunResult Run = RunScript(Folder, {"goto inner", "for %a in 1", ":inner", "endfor", "echo at AFTER"});
  EXPECT_TRANSCRIPT(kMap + Aborted("No matching ':inner' for 'Goto' statement found. Line: 2"), Run.Out);
  Run = RunScript(Folder, {"goto", "echo at AFTER"});
  EXPECT_TRANSCRIPT(kMap + Aborted("goto: Too few arguments"), Run.Out);
  Run = RunScript(Folder, {"goto a b", "echo at AFTER"});
  EXPECT_TRANSCRIPT(kMap + Aborted("goto: Too many arguments"), Run.Out);

  // A failing shift does not stop the script.
  Run = RunScript(Folder, {"echo at %0 %1", "shift", "echo at %0", "shift", "echo at AFTER"}, "one");
  // The first shift drops the script's path, so "one" becomes %0. The second finds only that one
  // argument left and fails, with a message but no script error line.
  EXPECT_TRANSCRIPT(kMap + "at fs0:\\test.nsh one\nat one\nshift: Too few arguments\nat AFTER\n", Run.Out);
}

TEST(Level1ImageTest, ExitAndStall) {
  std::string Folder = NewFolder("exit");
  WriteTextFile(Folder + "/inner.nsh", "@echo -off\r\necho at INNER\r\nexit /b 5\r\necho at WRONG\r\n");
  ShellRunResult Run = RunScript(Folder, {"fs0:\\inner.nsh", "echo at %lasterror%"});
  // The code given to exit /b reaches the calling script as lasterror, and that script goes on
  // with its next line.
  EXPECT_TRANSCRIPT(kMap + "at INNER\nat 0x5\n", Run.Out) << "exit /b ends only that script";
  EXPECT_EQ(Run.Status, 0);

  Run = RunScript(Folder, {"exit /b 0x10", "echo at WRONG"});
  EXPECT_TRANSCRIPT(kMap, Run.Out);

  // This replaces the inner script written above; without /b its exit also ends the script that
  // called it.
  WriteTextFile(Folder + "/inner.nsh", "exit 3\r\n");
  Run = RunScript(Folder, {"fs0:\\inner.nsh", "echo at WRONG"});
  EXPECT_TRANSCRIPT(kMap, Run.Out) << "exit ends every script and the shell";
  EXPECT_NE(Run.Err.find("returned EFI_WARN_WRITE_FAILURE"), std::string::npos) << "the shell returns the code 3\n"
                                                                                << Run.Err;

  Run = RunScript(Folder, {"exit zz", "echo at %lasterror%"});
  // A refused exit ends nothing: the next line still runs and sees 0x2 as lasterror.
  EXPECT_TRANSCRIPT(kMap + "exit: Invalid argument - 'zz'\nat 0x2\n", Run.Out);
  Run = RunScript(Folder, {"exit -x", "echo at %lasterror%"});
  EXPECT_TRANSCRIPT(kMap + "exit: Unknown flag - '-x'\nat 0x2\n", Run.Out);

  ShellRunRequest Request;
  Request.Release = LEVEL_TEST_RELEASE;
  Request.Folder = Folder;
  // No script is set here, so exit is the shell's own command line and its code becomes the
  // shell's result.
  Request.Command = "exit 0";
  EXPECT_EQ(RunShell(Request).Status, 0);
  Request.Command = "exit 0x10";
  ShellRunResult Exit = RunShell(Request);
  EXPECT_NE(Exit.Err.find("returned EFI_STATUS 0x10"), std::string::npos) << Exit.Err;

  // On the virtual clock (which starts at midnight) the machine's time moves by exactly the stall.
  Run = RunScript(Folder, {"time", "stall 65000000", "time", "echo at DONE"});
  // stall counts microseconds, so 65000000 is 65 seconds, or 00:01:05 on the clock.
  EXPECT_TRANSCRIPT(kMap + "00:00:00 (LOCAL)\n00:01:05 (LOCAL)\nat DONE\n", Run.Out);
  struct Case {
    const char *Line;
    const char *Message;
  };
  const Case Cases[] = {
      {"stall", "stall: Too few arguments"},
      {"stall 1 2", "stall: Too many arguments"},
      {"stall zz", "stall: Invalid argument - 'zz'"},
      {"stall -q", "stall: Unknown flag - '-q'"},
  };
  for (const Case &C : Cases) {
    // The script goes on after the failing stall.
    Run = RunScript(Folder, {C.Line, "echo at AFTER"});
    EXPECT_TRANSCRIPT(kMap + C.Message + "\nat AFTER\n", Run.Out) << C.Line;
  }
}

TEST(Level1ImageTest, ScriptOnlyCommandsAreRefusedAtThePrompt) {
  std::string Folder = NewFolder("prompt");
  // The second column is the command's name as the message spells it, which differs from the typed
  // one for else, endif and goto.
  const char *Cases[][2] = {
      {"if a == a then", "if"}, {"else", "Else"},   {"endif", "Endif"}, {"for %a in x", "for"},
      {"endfor", "endfor"},     {"goto x", "Goto"}, {"shift", "shift"},
  };
  for (const auto &C : Cases) {
    ShellRunRequest Request;
    Request.Release = LEVEL_TEST_RELEASE;
    Request.Folder = Folder;
    Request.Command = C[0];
    ShellRunResult Run = RunShell(Request);
    // shift's refusal ends no command line with an error status.
    std::string Status = std::string(C[1]) == "shift" ? "" : "Command Error Status: Aborted\n";
    EXPECT_TRANSCRIPT(kMap + "The command '" + C[1] + "' is incorrect outside of a script\n" + Status, Run.Out)
        << C[0];
  }
}

}  // namespace

// The flow-control commands in the real shell image on the testbed, in the release the test is
// built for: scripts in, transcript and "lasterror" out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::Has;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

bool IsOlder() { return std::string(LEVEL_TEST_RELEASE) == "older"; }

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
  Request.Script = "@echo -off\r\n";
  for (const std::string &Line : Lines) {
    Request.Script += Line + "\r\n";
  }
  Request.Command = "fs0:\\test.nsh" + (Arguments.empty() ? "" : " " + Arguments);
  return RunShell(Request);
}

// The lines of the transcript that start with Prefix, in order, with the prefix removed.
std::vector<std::string> Marked(const ShellRunResult &Run, const std::string &Prefix) {
  std::vector<std::string> Found;
  size_t Start = 0;
  while (Start < Run.Out.size()) {
    size_t End = Run.Out.find('\n', Start);
    if (End == std::string::npos) End = Run.Out.size();
    std::string Line = Run.Out.substr(Start, End - Start);
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) Line.pop_back();
    if (Line.compare(0, Prefix.size(), Prefix) == 0) Found.push_back(Line.substr(Prefix.size()));
    Start = End + 1;
  }
  return Found;
}

std::string Joined(const std::vector<std::string> &Items) {
  std::string Text;
  for (const std::string &Item : Items) Text += (Text.empty() ? "" : ",") + Item;
  return Text;
}

TEST(Level1ImageTest, IfExpressions) {
  std::string Folder = NewFolder("if");
  WriteTextFile(Folder + "/there.txt", "x");
  struct Case {
    const char *Expression;
    bool Result;
  };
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
    ShellRunResult Run = RunScript(Folder, {std::string("if ") + C.Expression + " then", "echo result TRUE", "else",
                                            "echo result FALSE", "endif", "echo result END"});
    EXPECT_EQ(Joined(Marked(Run, "result ")), C.Result ? "TRUE,END" : "FALSE,END") << C.Expression << "\n" << Run.Out;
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
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo result BODY", "endif", "echo result AFTER"});
    EXPECT_TRUE(Has(Run, C.Message)) << C.Line << "\n" << Run.Out;
    EXPECT_TRUE(Marked(Run, "result ").empty()) << C.Line << ": the script must stop\n" << Run.Out;
  }

  ShellRunResult Run = RunScript(Folder, {"echo result BEFORE", "if a == a then", "echo result BODY"});
  EXPECT_TRUE(Has(Run, "No matching 'EndIf' for 'If' statement found. Line: 3")) << Run.Out;
  EXPECT_EQ(Joined(Marked(Run, "result ")), "BEFORE") << "an if without endif evaluates nothing\n" << Run.Out;

  Run = RunScript(Folder, {"if a == b then", "else", "else", "endif"});
  EXPECT_TRUE(Has(Run, "No matching 'If' for 'Else' statement found. Line: 4")) << "a second else\n" << Run.Out;
  Run = RunScript(Folder, {"echo result A", "endif", "echo result B"});
  EXPECT_TRUE(Has(Run, "No matching 'If' for 'EndIf' statement found. Line: 3")) << Run.Out;
  EXPECT_EQ(Joined(Marked(Run, "result ")), "A") << Run.Out;
}

TEST(Level1ImageTest, NestedIfJumpsToItsOwnLevel) {
  std::string Folder = NewFolder("ifnest");
  ShellRunResult Run =
      RunScript(Folder, {"if a == b then", "  if x == x then", "    echo result INNER", "  else",
                         "    echo result INNERELSE", "  endif", "  echo result OUTER", "else", "  echo result ELSE",
                         "  if y == y then", "    echo result ELSEINNER", "  endif", "endif", "echo result END"});
  EXPECT_EQ(Joined(Marked(Run, "result ")), "ELSE,ELSEINNER,END") << Run.Out;
}

TEST(Level1ImageTest, ForLoops) {
  std::string Folder = NewFolder("for");
  WriteTextFile(Folder + "/a.txt", "a");
  WriteTextFile(Folder + "/b.txt", "b");
  struct Case {
    const char *Line;
    const char *Items;
  };
  const Case Cases[] = {
      {"for %a in x y z", "x,y,z"},  {"for %a in \"two words\" z", "two words,z"},
      {"for %a in *.zzz", "*.zzz"},  {"for %a run (1 3)", "1,2,3"},
      {"for %a run (3 1)", "3,2,1"}, {"for %a run (1 6 2)", "1,3,5"},
      {"for %a run (1 3 -1)", ""},   {"for %a run (-2 0)", "-2,-1,0"},
      {"for %a run ( 1 2 )", "1,2"}, {"for %a run (0x1 0x3)", "1,2,3"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo item %a", "endfor", "echo item END %a"});
    std::string Expected = std::string(C.Items) + (C.Items[0] != '\0' ? "," : "") + "END %a";
    EXPECT_EQ(Joined(Marked(Run, "item ")), Expected) << C.Line << ": the loop removes its variable\n" << Run.Out;
  }

  ShellRunResult Run = RunScript(Folder, {"for %f in fs0:\\*.txt", "echo file %f", "endfor"});
  std::vector<std::string> Files = Marked(Run, "file ");
  ASSERT_EQ(Files.size(), 2u) << Run.Out;
  EXPECT_NE(Files[0].find("a.txt"), std::string::npos) << Files[0];
  EXPECT_NE(Files[1].find("b.txt"), std::string::npos) << Files[1];

  Run = RunScript(Folder, {"for %a in 1 2", "  for %b run (1 2)", "    echo pair %a%b", "  endfor", "endfor"});
  EXPECT_EQ(Joined(Marked(Run, "pair ")), "11,12,21,22") << Run.Out;
}

TEST(Level1ImageTest, ForErrors) {
  std::string Folder = NewFolder("forerr");
  struct Case {
    const char *Line;
    const char *Message;  // NULL: no message, the script just stops
  };
  const Case Cases[] = {
      {"for %ab in x", "The script's Indexvar '%ab' is incorrect"},
      {"for %1 in x", "The script's Indexvar"},
      {"for %a run (1 1234567)", "The argument '(1 1234567)' is incorrect. Line: 2"},
      {"for %a run (1 3 2 )", "The argument '(1 3 2 )' is incorrect. Line: 2"},
      {"for %a run (1 3 0)", "The argument '(1 3 0)' is incorrect. Line: 2"},
      {"for %a over x", "The argument 'over' is incorrect. Line: 2"},
      {"for %a in", "for: Too few arguments"},
      {"for %a run (1 3) x", nullptr},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo item BODY", "endfor", "echo item AFTER"});
    if (C.Message != nullptr) {
      EXPECT_TRUE(Has(Run, C.Message)) << C.Line << "\n" << Run.Out;
    }
    EXPECT_TRUE(Marked(Run, "item ").empty()) << C.Line << "\n" << Run.Out;
  }
  ShellRunResult Run = RunScript(Folder, {"for %a in x", "echo item %a"});
  EXPECT_TRUE(Has(Run, "No matching 'EndFor' for 'For' statement found. Line: 2")) << Run.Out;
  Run = RunScript(Folder, {"echo item A", "endfor", "echo item B"});
  EXPECT_TRUE(Has(Run, "No matching 'For' for 'EndFor' statement found. Line: 3")) << Run.Out;
}

TEST(Level1ImageTest, GotoAndShift) {
  std::string Folder = NewFolder("goto");
  struct Case {
    const char *What;
    std::vector<std::string> Lines;
    const char *Arguments;
    const char *Marks;
  };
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
    EXPECT_EQ(Joined(Marked(Run, "at ")), C.Marks) << C.What << "\n" << Run.Out;
  }

  ShellRunResult Run = RunScript(Folder, {"goto inner", "for %a in 1", ":inner", "endfor", "echo at AFTER"});
  EXPECT_TRUE(Has(Run, "No matching ':inner' for 'Goto' statement found. Line: 2")) << Run.Out;
  EXPECT_TRUE(Marked(Run, "at ").empty()) << "a label inside a loop on the path is not found\n" << Run.Out;
  Run = RunScript(Folder, {"goto", "echo at AFTER"});
  EXPECT_TRUE(Has(Run, "goto: Too few arguments")) << Run.Out;
  Run = RunScript(Folder, {"goto a b", "echo at AFTER"});
  EXPECT_TRUE(Has(Run, "goto: Too many arguments")) << Run.Out;

  Run = RunScript(Folder, {"echo at %0 %1", "shift", "echo at %0", "shift", "echo at AFTER"}, "one");
  EXPECT_TRUE(Has(Run, "shift: Too few arguments")) << Run.Out;
  EXPECT_EQ(Joined(Marked(Run, "at ")), "fs0:\\test.nsh one,one,AFTER") << "a failing shift does not stop the script\n"
                                                                        << Run.Out;
}

TEST(Level1ImageTest, ExitAndStall) {
  std::string Folder = NewFolder("exit");
  WriteTextFile(Folder + "/inner.nsh", "@echo -off\r\necho at INNER\r\nexit /b 5\r\necho at WRONG\r\n");
  ShellRunResult Run = RunScript(Folder, {"fs0:\\inner.nsh", "echo at %lasterror%"});
  EXPECT_EQ(Joined(Marked(Run, "at ")), "INNER,0x5") << "exit /b ends only that script\n" << Run.Out;
  EXPECT_EQ(Run.Status, 0);

  Run = RunScript(Folder, {"exit /b 0x10", "echo at WRONG"});
  EXPECT_TRUE(Marked(Run, "at ").empty()) << Run.Out;

  WriteTextFile(Folder + "/inner.nsh", "exit 3\r\n");
  Run = RunScript(Folder, {"fs0:\\inner.nsh", "echo at WRONG"});
  EXPECT_TRUE(Marked(Run, "at ").empty()) << "exit ends every script and the shell\n" << Run.Out;
  EXPECT_NE(Run.Err.find("returned EFI_WARN_WRITE_FAILURE"), std::string::npos) << "the shell returns the code 3\n"
                                                                                << Run.Err;

  Run = RunScript(Folder, {"exit zz", "echo at %lasterror%"});
  EXPECT_TRUE(Has(Run, "exit: Invalid argument - 'zz'")) << Run.Out;
  Run = RunScript(Folder, {"exit -x", "echo at %lasterror%"});
  EXPECT_TRUE(Has(Run, "exit: Unknown flag - '-x'")) << Run.Out;

  ShellRunRequest Request;
  Request.Release = LEVEL_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Command = "exit 0";
  EXPECT_EQ(RunShell(Request).Status, 0);
  Request.Command = "exit 0x10";
  ShellRunResult Exit = RunShell(Request);
  EXPECT_NE(Exit.Err.find("returned EFI_STATUS 0x10"), std::string::npos) << Exit.Err;

  // On the virtual clock the machine's time moves by exactly the stall (time prints HH:MM:SS).
  Run = RunScript(Folder, {"time", "stall 65000000", "time", "echo at DONE"});
  EXPECT_EQ(Joined(Marked(Run, "at ")), "DONE") << Run.Out;
  std::vector<int> Seconds;
  const std::regex Clock(R"((\d\d):(\d\d):(\d\d))");
  for (std::sregex_iterator It(Run.Out.begin(), Run.Out.end(), Clock), End; It != End; ++It) {
    Seconds.push_back(std::stoi((*It)[1]) * 3600 + std::stoi((*It)[2]) * 60 + std::stoi((*It)[3]));
  }
  ASSERT_EQ(Seconds.size(), 2u) << Run.Out;
  EXPECT_EQ(Seconds[1] - Seconds[0], 65) << Run.Out;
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
    Run = RunScript(Folder, {C.Line, "echo at AFTER"});
    EXPECT_TRUE(Has(Run, C.Message)) << C.Line << "\n" << Run.Out;
    EXPECT_EQ(Joined(Marked(Run, "at ")), "AFTER") << "stall is no script-only command\n" << Run.Out;
  }
}

TEST(Level1ImageTest, ScriptOnlyCommandsAreRefusedAtThePrompt) {
  std::string Folder = NewFolder("prompt");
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
    EXPECT_TRUE(Has(Run, std::string("The command '") + C[1] + "' is incorrect outside of a script")) << C[0] << "\n"
                                                                                                      << Run.Out;
  }
}

}  // namespace

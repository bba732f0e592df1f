// The general user commands in the real shell image on the testbed, in the release the test is
// built for: command lines and scripts in, transcript, screen and "lasterror" out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <regex>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::Has;
using testbed::test::CountOf;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

bool IsOlder() { return std::string(LEVEL_TEST_RELEASE) == "older"; }

// The shell protocol's version as "ver -s" reports it ("2.2" in the current release).
std::string Version() {
  static std::string Known;
  if (Known.empty()) {
    ShellRunRequest Run;
    Run.Release = LEVEL_TEST_RELEASE;
    Run.Command = "ver -s";
    std::smatch Match;
    std::string Out = RunShell(Run).Out;
    if (std::regex_search(Out, Match, std::regex(R"((\d+\.\d+)\r\n)"))) Known = Match[1];
    EXPECT_TRUE(IsOlder() || Known == "2.2") << Out;
  }
  return Known;
}

std::string NewFolder(const std::string &Name) {
  std::string Folder = testing::TempDir() + "level3-" + LEVEL_TEST_RELEASE + "-" + Name;
  std::string Command = "rm -rf '" + Folder + "' && mkdir -p '" + Folder + "'";
  EXPECT_EQ(std::system(Command.c_str()), 0);
  return Folder;
}

ShellRunRequest Request(const std::string &Folder) {
  ShellRunRequest Request;
  Request.Release = LEVEL_TEST_RELEASE;
  Request.Folder = Folder;
  return Request;
}

// Runs the lines as fs0:\test.nsh with echo off, in fs0:\; "echo last %lasterror%" shows a status
// (hexadecimal digits in upper case).
ShellRunResult RunScript(const std::string &Folder, const std::vector<std::string> &Lines,
                         const std::string &Keys = "") {
  ShellRunRequest Run = Request(Folder);
  Run.Script = "@echo -off\r\nfs0:\r\n";
  for (const std::string &Line : Lines) {
    Run.Script += Line + "\r\n";
  }
  Run.Keys = Keys;
  return RunShell(Run);
}

// ---- type ----

TEST(Level3ImageTest, TypeShowsAsciiAndUcs2Text) {
  std::string Folder = NewFolder("type");
  WriteTextFile(Folder + "/lines.txt", "first\nsecond\r\nthird");
  WriteTextFile(Folder + "/control.txt", std::string("a\tb\x01") + "c\x7f" + "d\xe9" + "e");
  WriteTextFile(Folder + "/wide.txt", std::string("\xff\xfeh\0i\0\n\0", 8));
  WriteTextFile(Folder + "/percent.txt", "100%Normal %H");
  WriteTextFile(Folder + "/empty.txt", "");
  struct Case {
    const char *Line;
    std::string Expected;
  };
  const Case Cases[] = {
      {"type lines.txt", "first\r\nsecond\r\nthird\r\n"},
      {"type control.txt", "a.b.c.d.e\r\n"},
      {"type wide.txt", "hi\r\n"},
      {"type -a wide.txt", "..h.i.\r\n"},
      {"cat lines.txt", "first\r\nsecond"},
      {"type percent.txt", "100%Normal %H"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {std::string("echo [["), C.Line, "echo ]]"});
    EXPECT_TRUE(Has(Run, C.Expected)) << C.Line << "\n" << Run.Out;
  }
  ShellRunResult Run = RunScript(Folder, {"echo [[", "type empty.txt", "echo ]] %lasterror%"});
  EXPECT_TRUE(Has(Run, "[[\r\n\r\n]] 0x0")) << "an empty file prints a line end only\n" << Run.Out;
}

TEST(Level3ImageTest, TypeReadsWholeChunks) {
  std::string Folder = NewFolder("typebig");
  // 64 lines of 63 characters and a line feed: exactly 4096 bytes; twice that for 8192.
  std::string Block;
  for (int Line = 0; Line < 64; Line++) {
    std::string Text = "line" + std::to_string(Line) + "-";
    Block += Text + std::string(63 - Text.size(), 'x') + "\n";
  }
  ASSERT_EQ(Block.size(), 4096u);
  WriteTextFile(Folder + "/k4.txt", Block);
  WriteTextFile(Folder + "/k8.txt", Block + Block);
  // A CR LF pair split by the 4096-byte boundary stays one line end.
  WriteTextFile(Folder + "/split.txt", std::string(4095, 'y') + "\r\nafter");
  for (const char *Name : {"k4.txt", "k8.txt"}) {
    ShellRunResult Run = RunScript(Folder, {std::string("type ") + Name, "echo last %lasterror%"});
    size_t Copies = std::string(Name) == "k4.txt" ? 1 : 2;
    EXPECT_EQ(CountOf(Run.Out, "line0-x"), Copies) << Name;
    EXPECT_EQ(CountOf(Run.Out, "line63-" + std::string(56, 'x') + "\r\n"), Copies) << Name << "\n" << Run.Out;
    EXPECT_TRUE(Has(Run, "last 0x0")) << Name;
  }
  ShellRunResult Run = RunScript(Folder, {"type split.txt"});
  EXPECT_TRUE(Has(Run, "yyyy\r\nafter")) << Run.Out;
  EXPECT_FALSE(Has(Run, "\r\r\n")) << Run.Out;
}

TEST(Level3ImageTest, TypeErrors) {
  std::string Folder = NewFolder("typeerr");
  mkdir((Folder + "/dir").c_str(), 0755);
  WriteTextFile(Folder + "/a.txt", "alpha");
  struct Case {
    const char *Line;
    const char *Message;
    const char *Status;
  };
  const Case Cases[] = {
      {"type -a -u a.txt", "type: Invalid argument - '-a & -u'", "0x2"},
      {"type", "type: Too few arguments", "0x2"},
      {"type -x a.txt", "type: Unknown flag - '-x'", "0x2"},
      {"type dir", "type: 'dir' is a directory", "0xE"},
      {"type nosuch.txt", "nosuch.txt'", "0xE"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo last %lasterror%"});
    EXPECT_TRUE(Has(Run, C.Message)) << C.Line << "\n" << Run.Out;
    EXPECT_TRUE(Has(Run, std::string("last ") + C.Status)) << C.Line << "\n" << Run.Out;
    EXPECT_FALSE(Has(Run, "alpha")) << C.Line;
  }
}

// ---- touch ----

TEST(Level3ImageTest, TouchUpdatesTimes) {
  std::string Folder = NewFolder("touch");
  mkdir((Folder + "/tree").c_str(), 0755);
  mkdir((Folder + "/tree/sub").c_str(), 0755);
  const std::vector<std::string> Files = {"/one.txt", "/tree/a.txt", "/tree/sub/b.txt"};
  const time_t Old = 1000000000;  // 2001
  for (const std::string &File : Files) {
    WriteTextFile(Folder + File, "x");
  }
  auto SetOld = [&] {
    struct utimbuf Times = {Old, Old};
    for (const std::string &File : Files) utime((Folder + File).c_str(), &Times);
  };
  auto Touched = [&](const std::string &File) {
    struct stat Info = {};
    stat((Folder + File).c_str(), &Info);
    return Info.st_mtime != Old;
  };

  SetOld();
  ShellRunResult Run = RunScript(Folder, {"touch one.txt", "echo last %lasterror%"});
  EXPECT_TRUE(Has(Run, "last 0x0")) << Run.Out;
  EXPECT_TRUE(Touched("/one.txt"));
  EXPECT_FALSE(Touched("/tree/a.txt"));

  SetOld();
  Run = RunScript(Folder, {"touch tree", "echo last %lasterror%"});
  EXPECT_FALSE(Touched("/tree/a.txt")) << "without -r only the directory itself";
  SetOld();
  Run = RunScript(Folder, {"touch -r tree", "echo last %lasterror%"});
  EXPECT_TRUE(Has(Run, "last 0x0")) << Run.Out;
  EXPECT_TRUE(Touched("/tree/a.txt"));
  EXPECT_TRUE(Touched("/tree/sub/b.txt"));
  EXPECT_FALSE(Touched("/one.txt"));

  Run = RunScript(Folder, {"touch", "echo last %lasterror%"});
  EXPECT_TRUE(Has(Run, "touch: Too few arguments")) << Run.Out;
  EXPECT_TRUE(Has(Run, "last 0x2")) << Run.Out;
}

TEST(Level3ImageTest, TouchRefusesReadOnlyFiles) {
  std::string Folder = NewFolder("touchro");
  WriteTextFile(Folder + "/ro.txt", "x");
  chmod((Folder + "/ro.txt").c_str(), 0444);
  struct utimbuf Times = {1000000000, 1000000000};
  utime((Folder + "/ro.txt").c_str(), &Times);
  ShellRunResult Run = RunScript(Folder, {"touch ro.txt", "echo last %lasterror%"});
  EXPECT_EQ(CountOf(Run.Out, "touch: File 'FS0:\\ro.txt' error - Access Denied"), 1u) << Run.Out;
  EXPECT_TRUE(Has(Run, "last 0xF")) << "a read-only file is access denied\n" << Run.Out;
  struct stat Info = {};
  stat((Folder + "/ro.txt").c_str(), &Info);
  EXPECT_EQ(Info.st_mtime, 1000000000);
}

// ---- ver ----

TEST(Level3ImageTest, Ver) {
  std::string Folder = NewFolder("ver");
  struct Case {
    const char *Line;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  const std::vector<Case> Cases = {
      {"ver", {"UEFI Interactive Shell v" + Version(), "MAV II", "UEFI v2.70 (Qor testbed, 0x00010000)"}, {}},
      {"ver -terse", {"UEFI Interactive Shell v" + Version()}, {"MAV II"}},
      {"ver -t", {"UEFI Interactive Shell v" + Version()}, {"MAV II"}},
      {"ver -s", {Version() + "\r\n"}, {"Interactive"}},
      {"ver -_pa", {"MAV II", "64\r\n"}, {}},
      {"ver x", {"ver: Too many arguments"}, {"Interactive"}},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line});
    for (const std::string &Text : C.Present) EXPECT_TRUE(Has(Run, Text)) << C.Line << ": " << Text << "\n" << Run.Out;
    for (const std::string &Text : C.Absent) EXPECT_FALSE(Has(Run, Text)) << C.Line << ": " << Text << "\n" << Run.Out;
  }
  ShellRunResult Run = RunScript(Folder, {"ver -s -t", "echo last %lasterror%"});
  if (IsOlder()) {
    EXPECT_TRUE(Has(Run, Version() + "\r\n")) << "the older release has no conflict check\n" << Run.Out;
    EXPECT_TRUE(Has(Run, "last 0x0")) << Run.Out;
  } else {
    EXPECT_TRUE(Has(Run, "ver: Flags conflict with - '-t or -terse' and '-s'")) << Run.Out;
    EXPECT_TRUE(Has(Run, "last 0x2")) << Run.Out;
  }
}

// ---- alias ----

TEST(Level3ImageTest, Alias) {
  std::string Folder = NewFolder("alias");
  ShellRunResult Run = RunScript(
      Folder, {"alias say echo", "say hello there", "alias say", "alias", "alias -v tmp \"echo quoted\"", "tmp x",
               "alias say type", "echo last %lasterror%", "alias -d say", "echo after %lasterror%", "say gone"});
  EXPECT_TRUE(Has(Run, "hello there")) << Run.Out;
  EXPECT_TRUE(Has(Run, "       say:echo")) << "a row: flag, name in 10 columns, command\n" << Run.Out;
  EXPECT_TRUE(Has(Run, "       cat:type")) << "the built-in alias is listed, not volatile\n" << Run.Out;
  EXPECT_TRUE(Has(Run, "quoted x")) << "the quotes around the command are dropped\n" << Run.Out;
  EXPECT_TRUE(Has(Run, "alias: Access denied.")) << "an existing alias is kept\n" << Run.Out;
  EXPECT_TRUE(Has(Run, "last 0xF")) << Run.Out;
  EXPECT_TRUE(Has(Run, "after 0x0")) << Run.Out;
  EXPECT_TRUE(Has(Run, "'say' is not recognized")) << "deleted\n" << Run.Out;

  // A command that arrives in double quotes (escaped on the line) is stored without them.
  Run = RunScript(Folder, {"alias q2 ^\"echo^\"", "alias", "q2 unquoted"});
  EXPECT_TRUE(Has(Run, "q2:echo\r\n")) << Run.Out;
  EXPECT_TRUE(Has(Run, "\nunquoted")) << Run.Out;

  Run = RunScript(Folder, {"alias -d nosuch", "echo last %lasterror%", "alias nosuch", "echo one %lasterror%",
                           "alias a b c", "echo three %lasterror%"});
  if (IsOlder()) {
    EXPECT_TRUE(Has(Run, "last 0x0")) << "the older release reports nothing for -d\n" << Run.Out;
    EXPECT_TRUE(Has(Run, "alias: Too few arguments")) << Run.Out;
  } else {
    EXPECT_TRUE(Has(Run, "alias: 'nosuch' does not exist.")) << Run.Out;
    EXPECT_TRUE(Has(Run, "last 0xE")) << Run.Out;
    EXPECT_TRUE(Has(Run, "alias: Invalid argument - 'nosuch'")) << Run.Out;
  }
  EXPECT_TRUE(Has(Run, "one 0x2")) << Run.Out;
  EXPECT_TRUE(Has(Run, "alias: Too many arguments")) << Run.Out;
  EXPECT_TRUE(Has(Run, "three 0x2")) << Run.Out;
}

TEST(Level3ImageTest, BuiltInNamesAreRefusedOrNeverHidden) {
  std::string Folder = NewFolder("aliasbuiltin");
  ShellRunResult Run = RunScript(Folder, {"alias echo ver", "echo still echo"});
  EXPECT_TRUE(Has(Run, "still echo")) << "an alias never hides a command\n" << Run.Out;
  EXPECT_FALSE(Has(Run, "Interactive Shell")) << Run.Out;

  // The built-in aliases (cat for type) can be neither replaced nor deleted.
  Run = RunScript(Folder, {"alias cat echo", "echo set %lasterror%", "alias -d cat", "echo deleted %lasterror%",
                           "cat fs0:\\test.nsh"});
  EXPECT_TRUE(Has(Run, "alias: Access denied.")) << Run.Out;
  EXPECT_TRUE(Has(Run, "set 0xF")) << Run.Out;
  EXPECT_TRUE(Has(Run, IsOlder() ? "deleted 0x0" : "deleted 0xF")) << Run.Out;
  EXPECT_TRUE(Has(Run, "@echo -off")) << "cat still types the file\n" << Run.Out;
}

// ---- cls ----

TEST(Level3ImageTest, ClsSetsColours) {
  std::string Folder = NewFolder("cls");
  struct Case {
    const char *Line;
    const char *Attribute;  // the -sfo row afterwards; NULL: refused with id 4
  };
  const Case Cases[] = {
      {"cls 1 15", "ConOutAttribInfo,\"31\",\"15\",\"1\""},
      {"cls 0 15", "ConOutAttribInfo,\"15\",\"15\",\"0\""},
      {"cls 4", "ConOutAttribInfo,\"71\",\"7\",\"4\""},
      {"cls 7 0", "ConOutAttribInfo,\"112\",\"0\",\"7\""},
      {"cls 8", nullptr},
      {"cls 12", nullptr},
      {"cls 1 16", nullptr},
      {"cls x", nullptr},
  };
  for (const Case &C : Cases) {
    ShellRunRequest Run = Request(Folder);
    Run.Grid = "80x25";
    Run.Script = std::string("@echo -off\r\n") + C.Line + "\r\ncls -sfo\r\necho last %lasterror%\r\n";
    ShellRunResult Result = RunShell(Run);
    if (IsOlder()) {
      EXPECT_TRUE(Result.Screen.find("cls: Unknown flag - '-sfo'") != std::string::npos) << Result.Screen;
      continue;
    }
    EXPECT_TRUE(Result.Screen.find("ShellCommand,\"cls\"") != std::string::npos) << C.Line << "\n" << Result.Screen;
    if (C.Attribute != nullptr) {
      EXPECT_TRUE(Result.Screen.find(C.Attribute) != std::string::npos) << C.Line << "\n" << Result.Screen;
    } else {
      EXPECT_TRUE(Result.Screen.find("cls: Invalid argument - ") != std::string::npos) << C.Line << "\n"
                                                                                       << Result.Screen;
      EXPECT_TRUE(Result.Screen.find("ConOutAttribInfo,\"7\",\"7\",\"0\"") != std::string::npos)
          << C.Line << ": the colours stay\n"
          << Result.Screen;
    }
  }
}

TEST(Level3ImageTest, ClsClearsTheScreen) {
  std::string Folder = NewFolder("clsclear");
  ShellRunRequest Run = Request(Folder);
  Run.Grid = "80x25";
  Run.Script = "@echo -off\r\necho before-clear\r\ncls\r\necho after-clear\r\n";
  ShellRunResult Result = RunShell(Run);
  EXPECT_EQ(Result.Screen.find("before-clear"), std::string::npos) << Result.Screen;
  EXPECT_NE(Result.Screen.find("after-clear"), std::string::npos) << Result.Screen;

  Run.Script = "@echo -off\r\ncls 1 2\r\necho last %lasterror%\r\n";
  Result = RunShell(Run);
  if (IsOlder()) {
    EXPECT_NE(Result.Screen.find("cls: Too many arguments"), std::string::npos) << Result.Screen;
  } else {
    EXPECT_NE(Result.Screen.find("last 0x0"), std::string::npos) << Result.Screen;
  }
}

// ---- echo, pause, getmtc ----

TEST(Level3ImageTest, Echo) {
  std::string Folder = NewFolder("echo");
  ShellRunRequest Run = Request(Folder);
  Run.Command = "echo";
  EXPECT_TRUE(Has(RunShell(Run), "Echo is on.")) << "on after start-up";
  struct Case {
    const char *Line;
    const char *Expected;
  };
  const Case Cases[] = {
      {"echo", "Echo is off."},  {"echo [a   b]", "[a b]\r\n"}, {"echo \"[a   b]\"", "[a   b]\r\n"},
      {"echo -5 y", "-5 y\r\n"}, {"echo -on x", "Echo is on."},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Lines = {C.Line};
    if (std::string(C.Line) == "echo -on x") Lines.push_back("echo");
    ShellRunResult Result = RunScript(Folder, Lines);
    EXPECT_TRUE(Has(Result, C.Expected)) << C.Line << "\n" << Result.Out;
  }
}

TEST(Level3ImageTest, PauseWaitsForAKey) {
  std::string Folder = NewFolder("pause");
  ShellRunResult Run = RunScript(Folder, {"pause", "echo went on"}, "x");
  EXPECT_TRUE(Has(Run, "Enter 'q' to quit, any other key to continue:")) << Run.Out;
  EXPECT_TRUE(Has(Run, "went on")) << Run.Out;

  Run = RunScript(Folder, {"pause -q", "echo went on"}, "q");
  EXPECT_FALSE(Has(Run, "Enter 'q'")) << Run.Out;
  EXPECT_FALSE(Has(Run, "went on")) << "q ends the script\n" << Run.Out;

  ShellRunRequest Prompt = Request(Folder);
  Prompt.Command = "pause";
  Run = RunShell(Prompt);
  EXPECT_TRUE(Has(Run, "The command 'pause' is not allowed outside of a script")) << Run.Out;
}

TEST(Level3ImageTest, GetmtcCountsUp) {
  std::string Folder = NewFolder("getmtc");
  ShellRunResult Run = RunScript(Folder, {"getmtc", "getmtc", "getmtc x", "echo last %lasterror%"});
  std::vector<unsigned long long> Counts;
  size_t Start = 0;
  while ((Start = Run.Out.find_first_of("0123456789ABCDEF", Start)) != std::string::npos) {
    size_t End = Run.Out.find_first_not_of("0123456789ABCDEF", Start);
    if (End - Start == 16) Counts.push_back(std::stoull(Run.Out.substr(Start, 16), nullptr, 16));
    Start = End;
  }
  ASSERT_EQ(Counts.size(), 2u) << Run.Out;
  EXPECT_GT(Counts[1], Counts[0]);
  EXPECT_TRUE(Has(Run, "getmtc: Too many arguments")) << Run.Out;
  EXPECT_TRUE(Has(Run, "last 0x2")) << Run.Out;
}

// ---- help ----

TEST(Level3ImageTest, Help) {
  std::string Folder = NewFolder("help");
  ShellRunResult Run = RunScript(Folder, {"help"});
  for (const char *Line :
       {"echo          - display text or control text output", "type          - print a file to StdOut",
        "if            - ", "Help usage:help [cmd|pattern|special]"}) {
    EXPECT_TRUE(Has(Run, Line)) << Line << "\n" << Run.Out;
  }
  // Names start their lines (other commands' texts may hold the same words).
  EXPECT_LT(Run.Out.find("\nalias "), Run.Out.find("\ncls ")) << "names are sorted";
  EXPECT_LT(Run.Out.find("\ncls "), Run.Out.find("\nver "));

  struct Case {
    const char *Line;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  const std::vector<Case> Cases = {
      {"help type",
       {"TYPE [-a|-u] file [file...]", "-a   - Shows the file as ASCII text."},
       {"RETURN VALUES", "Help usage"}},
      {"help cat", {"TYPE [-a|-u] file [file...]"}, {}},
      {"help type -usage", {"TYPE [-a|-u] file [file...]"}, {"Shows the file as ASCII text."}},
      {"help type -section RETURNVALUES", {"SHELL_ABORTED"}, {"TYPE [-a|-u]"}},
      {"help type -verbose", {"TYPE [-a|-u] file [file...]", "SHELL_ABORTED"}, {}},
      {"help e*", {"ECHO [-on|-off]", "EXIT [/b] [exit-code]", "ENDFOR"}, {"TYPE [-a|-u]"}},
      {"help special", {"Character    Description", "Wildcards to specify multiple similar file names."}, {}},
      {"type -?", {"TYPE [-a|-u] file [file...]"}, {}},
  };
  for (const Case &C : Cases) {
    Run = RunScript(Folder, {C.Line, "echo last %lasterror%"});
    for (const std::string &Text : C.Present) EXPECT_TRUE(Has(Run, Text)) << C.Line << ": " << Text << "\n" << Run.Out;
    for (const std::string &Text : C.Absent) EXPECT_FALSE(Has(Run, Text)) << C.Line << ": " << Text << "\n" << Run.Out;
    EXPECT_TRUE(Has(Run, "last 0x0")) << C.Line << "\n" << Run.Out;
  }
  Run = RunScript(Folder, {"help nosuchcmd", "echo last %lasterror%", "help a b", "echo two %lasterror%"});
  EXPECT_TRUE(Has(Run, "No help could be found for command 'nosuchcmd'.")) << Run.Out;
  EXPECT_TRUE(Has(Run, "last 0xE")) << Run.Out;
  EXPECT_TRUE(Has(Run, "help: Too many arguments")) << Run.Out;
  EXPECT_TRUE(Has(Run, "two 0x2")) << Run.Out;
}

}  // namespace

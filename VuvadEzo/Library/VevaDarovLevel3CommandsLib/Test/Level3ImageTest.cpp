// The general user commands in the real shell image on the testbed, in the release the test is
// built for: command lines and scripts in, transcript, screen and "lasterror" out. What a script
// prints is compared whole; substring checks only where the text is other commands' (help's
// list of every command).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::Has;
using testbed::test::kOneFolderMappingTable;
using testbed::test::Lines;
using testbed::test::ReadFile;
using testbed::test::RunShell;
using testbed::test::ScreenText;
using testbed::test::ScriptOutput;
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

// Runs the lines as fs0:\test.nsh with echo off, in fs0:\, after the script marker (ScriptOutput
// is what they print); "echo last %lasterror%" shows a status (hexadecimal digits in upper case).
ShellRunResult RunScript(const std::string &Folder, const std::vector<std::string> &Lines,
                         const std::string &Keys = "") {
  ShellRunRequest Run = Request(Folder);
  Run.Script = std::string("@echo -off\r\nfs0:\r\necho ") + testbed::test::kScriptMarker + "\r\n";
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
    const char *Printed;
  };
  const Case Cases[] = {
      {"type lines.txt", "first\nsecond\nthird\n"},
      {"type control.txt", "a.b.c.d.e\n"},
      {"type wide.txt", "hi\n\n"},
      {"type -a wide.txt", "..h.i.\n.\n"},
      {"cat lines.txt", "first\nsecond\nthird\n"},
      {"type percent.txt", "100%Normal %H\n"},
      {"type empty.txt", "\n"},  // an empty file prints a line end only
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo last %lasterror%"});
    EXPECT_TRANSCRIPT(std::string(C.Printed) + "last 0x0\n", ScriptOutput(Run)) << C.Line;
  }
}

TEST(Level3ImageTest, TypeReadsWholeChunks) {
  std::string Folder = NewFolder("typebig");
  // 64 lines of 63 characters and a line feed: exactly 4096 bytes; twice that for 8192.
  std::string Block;
  std::string Shown;  // the block as type shows it
  for (int Line = 0; Line < 64; Line++) {
    std::string Text = "line" + std::to_string(Line) + "-";
    Text += std::string(63 - Text.size(), 'x');
    Block += Text + "\n";
    Shown += Text + "\r\n";
  }
  ASSERT_EQ(Block.size(), 4096u);
  WriteTextFile(Folder + "/k4.txt", Block);
  WriteTextFile(Folder + "/k8.txt", Block + Block);
  // A CR LF pair split by the 4096-byte boundary stays one line end.
  WriteTextFile(Folder + "/split.txt", std::string(4095, 'y') + "\r\nafter");
  // Around the 32 chunks type reads at once: exactly 32, and 33 and a bit.
  constexpr int kChunksARead = 32;
  std::string OneRead, OneReadShown;
  for (int Chunk = 0; Chunk < kChunksARead; Chunk++) {
    OneRead += Block;
    OneReadShown += Shown;
  }
  WriteTextFile(Folder + "/k128.txt", OneRead);
  WriteTextFile(Folder + "/k134.txt", OneRead + Block + "tail");
  // UCS-2 whose every 4096-byte chunk, the first of the second read too, starts with a byte-order
  // mark: each is skipped, as at the start of the file.
  std::string Marks, MarksShown;
  for (int Chunk = 0; Chunk < kChunksARead + 2; Chunk++) {
    std::string Letters =
        Chunk < kChunksARead + 1 ? std::string(2047, char('a' + Chunk % 26)) : std::string("end");
    Marks += "\xFF\xFE";
    for (char Letter : Letters) {
      Marks += std::string(1, Letter) + '\0';
    }
    MarksShown += Letters;
  }
  WriteTextFile(Folder + "/marks.txt", Marks);
  struct Case {
    const char *Name;
    std::string Printed;
  };
  const Case Cases[] = {
      {"k4.txt", Shown + "\r\n"},
      {"k8.txt", Shown + Shown + "\r\n"},
      {"split.txt", std::string(4095, 'y') + "\r\nafter\r\n"},
      {"k128.txt", OneReadShown + "\r\n"},
      {"k134.txt", OneReadShown + Shown + "tail\r\n"},
      {"marks.txt", MarksShown + "\r\n"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {std::string("type ") + C.Name, "echo last %lasterror%"});
    EXPECT_TRANSCRIPT(C.Printed + "last 0x0\r\n", ScriptOutput(Run)) << C.Name;
  }
}

TEST(Level3ImageTest, TypeErrors) {
  std::string Folder = NewFolder("typeerr");
  mkdir((Folder + "/dir").c_str(), 0755);
  WriteTextFile(Folder + "/a.txt", "alpha");
  struct Case {
    const char *Line;
    const char *Printed;
  };
  const Case Cases[] = {
      {"type -a -u a.txt", "type: Invalid argument - '-a & -u'\nlast 0x2\n"},
      {"type", "type: Too few arguments\nlast 0x2\n"},
      {"type -x a.txt", "type: Unknown flag - '-x'\nlast 0x2\n"},
      {"type dir", "type: 'dir' is a directory\nlast 0xE\n"},
      {"type nosuch.txt", "type: Cannot open file - 'nosuch.txt'\nlast 0xE\n"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line, "echo last %lasterror%"});
    EXPECT_TRANSCRIPT(C.Printed, ScriptOutput(Run)) << C.Line;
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
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(Run));
  EXPECT_TRUE(Touched("/one.txt"));
  EXPECT_FALSE(Touched("/tree/a.txt"));

  SetOld();
  Run = RunScript(Folder, {"touch tree", "echo last %lasterror%"});
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(Run));
  EXPECT_FALSE(Touched("/tree/a.txt")) << "without -r only the directory itself";
  SetOld();
  Run = RunScript(Folder, {"touch -r tree", "echo last %lasterror%"});
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(Run));
  EXPECT_TRUE(Touched("/tree/a.txt"));
  EXPECT_TRUE(Touched("/tree/sub/b.txt"));
  EXPECT_FALSE(Touched("/one.txt"));

  Run = RunScript(Folder, {"touch", "echo last %lasterror%"});
  EXPECT_TRANSCRIPT("touch: Too few arguments\nlast 0x2\n", ScriptOutput(Run));
}

TEST(Level3ImageTest, TouchRefusesReadOnlyFiles) {
  std::string Folder = NewFolder("touchro");
  WriteTextFile(Folder + "/ro.txt", "x");
  chmod((Folder + "/ro.txt").c_str(), 0444);
  struct utimbuf Times = {1000000000, 1000000000};
  utime((Folder + "/ro.txt").c_str(), &Times);
  ShellRunResult Run = RunScript(Folder, {"touch ro.txt", "echo last %lasterror%"});
  // A read-only file is access denied, reported once.
  EXPECT_TRANSCRIPT("touch: File 'FS0:\\ro.txt' error - Access Denied\nlast 0xF\n", ScriptOutput(Run));
  struct stat Info = {};
  stat((Folder + "/ro.txt").c_str(), &Info);
  EXPECT_EQ(Info.st_mtime, 1000000000);
}

// ---- ver ----

TEST(Level3ImageTest, Ver) {
  std::string Folder = NewFolder("ver");
  const std::string Title = "UEFI Interactive Shell v" + Version() + "\n";
  const std::string Full = Title + "MAV II\nUEFI v2.70 (Qor testbed, 0x00010000)\n";
  struct Case {
    const char *Line;
    std::string Printed;
  };
  const Case Cases[] = {
      {"ver", Full},
      {"ver -terse", Title},
      {"ver -t", Title},
      {"ver -s", Version() + "\n"},
      {"ver -_pa", Full + "64\n"},
      {"ver x", "ver: Too many arguments\n"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript(Folder, {C.Line});
    EXPECT_TRANSCRIPT(C.Printed, ScriptOutput(Run)) << C.Line;
  }
  ShellRunResult Run = RunScript(Folder, {"ver -s -t", "echo last %lasterror%"});
  if (IsOlder()) {
    // The older release has no conflict check.
    EXPECT_TRANSCRIPT(Version() + "\nlast 0x0\n", ScriptOutput(Run));
  } else {
    EXPECT_TRANSCRIPT("ver: Flags conflict with - '-t or -terse' and '-s'\nlast 0x2\n", ScriptOutput(Run));
  }
}

// ---- alias ----

// The aliases "alias" lists on a fresh machine, one row each (a row: flag, name in 10 columns,
// command). Other libraries register some of them, so the list is read, not written here.
std::vector<std::string> FreshAliasRows(const std::string &Folder) {
  return Lines(ScriptOutput(RunScript(Folder, {"alias"})));
}

// The fresh rows, then Row: "alias" lists the aliases a script set after the ones there from the
// start.
std::string AliasListing(const std::vector<std::string> &Fresh, const std::string &Row) {
  std::string Listing;
  for (const std::string &Text : Fresh) Listing += Text + "\n";
  return Listing + Row + "\n";
}

TEST(Level3ImageTest, Alias) {
  std::string Folder = NewFolder("alias");
  const std::vector<std::string> Fresh = FreshAliasRows(Folder);
  // The built-in alias is listed, not volatile.
  EXPECT_NE(std::find(Fresh.begin(), Fresh.end(), "         cat:type"), Fresh.end());
  ShellRunResult Run = RunScript(
      Folder, {"alias say echo", "say hello there", "alias say", "alias", "alias -v tmp \"echo quoted\"", "tmp x",
               "alias say type", "echo last %lasterror%", "alias -d say", "echo after %lasterror%", "say gone"});
  // The quotes around tmp's command are dropped; an existing alias is kept; say is deleted.
  EXPECT_TRANSCRIPT("hello there\n" + std::string(IsOlder() ? "alias: Too few arguments\n" : "         say:echo\n") +
                        AliasListing(Fresh, "         say:echo") +
                        "quoted x\n"
                        "alias: Access denied.\n"
                        "last 0xF\n"
                        "after 0x0\n"
                        "'say' is not recognized as an internal or external command, operable program, or script "
                        "file.\n",
                    ScriptOutput(Run));

  // A command that arrives in double quotes (escaped on the line) is stored without them.
  Run = RunScript(Folder, {"alias q2 ^\"echo^\"", "alias", "q2 unquoted"});
  EXPECT_TRANSCRIPT(AliasListing(Fresh, "          q2:echo") + "unquoted\n", ScriptOutput(Run));

  Run = RunScript(Folder, {"alias -d nosuch", "echo last %lasterror%", "alias nosuch", "echo one %lasterror%",
                           "alias a b c", "echo three %lasterror%"});
  const std::string Nosuch = IsOlder()
                                 // The older release reports nothing for -d.
                                 ? "last 0x0\n"
                                   "alias: Too few arguments\n"
                                 : "alias: 'nosuch' does not exist.\n"
                                   "last 0xE\n"
                                   "alias: Invalid argument - 'nosuch'\n";
  EXPECT_TRANSCRIPT(Nosuch + "one 0x2\nalias: Too many arguments\nthree 0x2\n", ScriptOutput(Run));
}

TEST(Level3ImageTest, BuiltInNamesAreRefusedOrNeverHidden) {
  std::string Folder = NewFolder("aliasbuiltin");
  ShellRunResult Run = RunScript(Folder, {"alias echo ver", "echo still echo"});
  EXPECT_TRANSCRIPT("still echo\n", ScriptOutput(Run)) << "an alias never hides a command";

  // The built-in aliases (cat for type) can be neither replaced nor deleted: cat still types the
  // file.
  Run = RunScript(Folder, {"alias cat echo", "echo set %lasterror%", "alias -d cat", "echo deleted %lasterror%",
                           "cat fs0:\\test.nsh"});
  std::string Typed;
  for (const std::string &Line : Lines(ReadFile(Folder + "/test.nsh"))) Typed += Line + "\n";
  EXPECT_TRANSCRIPT(std::string("alias: Access denied.\nset 0xF\n") +
                        (IsOlder() ? "deleted 0x0\n" : "alias: Access denied.\ndeleted 0xF\n") + Typed + "\n",
                    ScriptOutput(Run));
}

// ---- cls ----

TEST(Level3ImageTest, ClsSetsColours) {
  std::string Folder = NewFolder("cls");
  // What the screen shows after the line, "cls -sfo" and "echo last %lasterror%" (the older
  // release has no -sfo).
  const std::string Refused = "ShellCommand,\"cls\"\nConOutAttribInfo,\"7\",\"7\",\"0\"\nlast 0x0\n";
  const std::string NoSfo = "cls: Unknown flag - '-sfo'\nlast 0x2\n";
  struct Case {
    const char *Line;
    std::string Current;
    std::string Older;
  };
  const Case Cases[] = {
      {"cls 1 15", "ShellCommand,\"cls\"\nConOutAttribInfo,\"31\",\"15\",\"1\"\nlast 0x0\n",
       "cls: Too many arguments\n" + NoSfo},
      {"cls 0 15", "ShellCommand,\"cls\"\nConOutAttribInfo,\"15\",\"15\",\"0\"\nlast 0x0\n",
       "cls: Too many arguments\n" + NoSfo},
      {"cls 4", "ShellCommand,\"cls\"\nConOutAttribInfo,\"71\",\"7\",\"4\"\nlast 0x0\n", NoSfo},
      {"cls 7 0", "ShellCommand,\"cls\"\nConOutAttribInfo,\"112\",\"0\",\"7\"\nlast 0x0\n",
       "cls: Too many arguments\n" + NoSfo},
      // Refused with id 4: the colours stay.
      {"cls 8", "cls: Invalid argument - '8'\n" + Refused, "cls: Invalid argument - '8'\n" + NoSfo},
      {"cls 12", "cls: Invalid argument - '12'\n" + Refused, "cls: Invalid argument - '12'\n" + NoSfo},
      {"cls 1 16", "cls: Invalid argument - '16'\n" + Refused, "cls: Too many arguments\n" + NoSfo},
      {"cls x", "cls: Invalid argument - 'x'\n" + Refused, "cls: Invalid argument - 'x'\n" + NoSfo},
  };
  for (const Case &C : Cases) {
    ShellRunRequest Run = Request(Folder);
    Run.Grid = "80x25";
    // A first cls leaves only what the line and the check print on the screen.
    Run.Script = std::string("@echo -off\r\ncls\r\n") + C.Line + "\r\ncls -sfo\r\necho last %lasterror%\r\n";
    EXPECT_TRANSCRIPT(IsOlder() ? C.Older : C.Current, ScreenText(RunShell(Run))) << C.Line;
  }
}

TEST(Level3ImageTest, ClsClearsTheScreen) {
  std::string Folder = NewFolder("clsclear");
  ShellRunRequest Run = Request(Folder);
  Run.Grid = "80x25";
  Run.Script = "@echo -off\r\necho before-clear\r\ncls\r\necho after-clear\r\n";
  EXPECT_TRANSCRIPT("after-clear\n", ScreenText(RunShell(Run)));

  Run.Script = "@echo -off\r\ncls\r\ncls 1 2\r\necho last %lasterror%\r\n";
  EXPECT_TRANSCRIPT(IsOlder() ? "cls: Too many arguments\nlast 0x2\n" : "last 0x0\n", ScreenText(RunShell(Run)));
}

// ---- echo, pause, getmtc ----

TEST(Level3ImageTest, Echo) {
  std::string Folder = NewFolder("echo");
  ShellRunRequest Run = Request(Folder);
  Run.Command = "echo";
  EXPECT_TRANSCRIPT(std::string(kOneFolderMappingTable) + "Echo is on.\n", RunShell(Run).Out) << "on after start-up";
  struct Case {
    std::vector<std::string> Lines;
    const char *Printed;
  };
  const Case Cases[] = {
      {{"echo"}, "Echo is off.\n"},
      {{"echo [a   b]"}, "[a b]\n"},
      {{"echo \"[a   b]\""}, "[a   b]\n"},
      {{"echo -5 y"}, "-5 y\n"},
      {{"echo -on x", "echo"}, "FS0:\\> echo\nEcho is on.\n"},  // the line after -on is shown
  };
  for (const Case &C : Cases) {
    EXPECT_TRANSCRIPT(C.Printed, ScriptOutput(RunScript(Folder, C.Lines))) << C.Lines[0];
  }
}

TEST(Level3ImageTest, PauseWaitsForAKey) {
  std::string Folder = NewFolder("pause");
  ShellRunResult Run = RunScript(Folder, {"pause", "echo went on"}, "x");
  EXPECT_TRANSCRIPT("Enter 'q' to quit, any other key to continue:\n\nwent on\n", ScriptOutput(Run));

  Run = RunScript(Folder, {"pause -q", "echo went on"}, "q");
  EXPECT_TRANSCRIPT("\n", ScriptOutput(Run)) << "no prompt, and q ends the script";

  ShellRunRequest Prompt = Request(Folder);
  Prompt.Command = "pause";
  Run = RunShell(Prompt);
  EXPECT_TRANSCRIPT(std::string(kOneFolderMappingTable) + "The command 'pause' is not allowed outside of a script\n",
                    Run.Out);
}

TEST(Level3ImageTest, GetmtcCountsUp) {
  std::string Folder = NewFolder("getmtc");
  ShellRunResult Run = RunScript(Folder, {"getmtc", "getmtc", "getmtc x", "echo last %lasterror%"});
  std::vector<std::string> Printed = Lines(ScriptOutput(Run));
  ASSERT_EQ(Printed.size(), 4u) << Run.Out;
  // Two counts of 16 hexadecimal digits, the second above the first.
  for (int Index : {0, 1}) {
    EXPECT_EQ(Printed[Index].find_first_not_of("0123456789ABCDEF"), std::string::npos) << Printed[Index];
    EXPECT_EQ(Printed[Index].size(), 16u) << Printed[Index];
  }
  EXPECT_GT(std::stoull(Printed[1], nullptr, 16), std::stoull(Printed[0], nullptr, 16));
  EXPECT_EQ(Printed[2], "getmtc: Too many arguments");
  EXPECT_EQ(Printed[3], "last 0x2");
}

// ---- help ----

// type's help text, as "help type" shows it; -verbose adds the return values.
const std::string kTypeHelpTitle =
    "print a file to StdOut\n"
    "TYPE [-a|-u] file [file...]\n";
const std::string kTypeHelp = kTypeHelpTitle +
                              "  -a   - Shows the file as ASCII text.\n"
                              "  -u   - Shows the file as UCS-2 text.\n"
                              "  file - The file(s) to show; wildcards are allowed.\n"
                              "NOTES:\n"
                              "  1. Without -a or -u, a file that begins with the byte-order mark FF FE is\n"
                              "     shown as UCS-2, any other as ASCII.\n"
                              "  2. Control characters are shown as '.'.\n"
                              "  3. cat is an alias of type.\n"
                              "EXAMPLES:\n"
                              "  * To show a text file:\n"
                              "    fs0:\\> type readme.txt\n"
                              "  * To show every log file as ASCII:\n"
                              "    fs0:\\> type -a *.log\n";
const std::string kTypeReturnValues =
    "RETURN VALUES:\n"
    "  SHELL_SUCCESS             The files were shown.\n"
    "  SHELL_INVALID_PARAMETER   The arguments are wrong or a file could not be read.\n"
    "  SHELL_NOT_FOUND           A file could not be opened or is a directory.\n"
    "  SHELL_ABORTED             The output was interrupted.\n";

TEST(Level3ImageTest, Help) {
  std::string Folder = NewFolder("help");
  // The list names every command of the image (other libraries' too): its rows are looked for.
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
    std::string Printed;
  };
  const Case Cases[] = {
      {"help type", kTypeHelp},
      {"help cat", kTypeHelp},
      {"help type -usage", kTypeHelpTitle},
      {"help type -section RETURNVALUES", kTypeReturnValues},
      {"help type -verbose", kTypeHelp + kTypeReturnValues},
      {"type -?", kTypeHelp},
  };
  for (const Case &C : Cases) {
    Run = RunScript(Folder, {C.Line, "echo last %lasterror%"});
    EXPECT_TRANSCRIPT(C.Printed + "last 0x0\n", ScriptOutput(Run)) << C.Line;
  }
  // Other commands' help texts: looked for.
  struct Found {
    const char *Line;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  const std::vector<Found> Others = {
      {"help e*", {"ECHO [-on|-off]", "EXIT [/b] [exit-code]", "ENDFOR"}, {"TYPE [-a|-u]"}},
      {"help special", {"Character    Description", "Wildcards to specify multiple similar file names."}, {}},
  };
  for (const Found &C : Others) {
    Run = RunScript(Folder, {C.Line, "echo last %lasterror%"});
    for (const std::string &Text : C.Present) EXPECT_TRUE(Has(Run, Text)) << C.Line << ": " << Text << "\n" << Run.Out;
    for (const std::string &Text : C.Absent) EXPECT_FALSE(Has(Run, Text)) << C.Line << ": " << Text << "\n" << Run.Out;
    EXPECT_TRUE(Has(Run, "last 0x0\r\n")) << C.Line << "\n" << Run.Out;
  }
  Run = RunScript(Folder, {"help nosuchcmd", "echo last %lasterror%", "help a b", "echo two %lasterror%"});
  EXPECT_TRANSCRIPT(
      "No help could be found for command 'nosuchcmd'.\nlast 0xE\nhelp: Too many arguments\ntwo 0x2\n",
      ScriptOutput(Run));
}

}  // namespace

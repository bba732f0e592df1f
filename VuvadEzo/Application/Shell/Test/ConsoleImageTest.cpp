// The console in the real shell of each release, driven by key scripts: editing and recalling
// lines, the F7 list, TAB completion over the testbed's FS0, the page break with 'Q' (and output
// back at the next prompt), "-noconsoleout", and a reader of standard input under "-noconsolein".
#include "ProbeRun.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace shellcore::test {
namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

ShellRunResult Interactive(const std::string &Folder, const std::string &Keys, const std::string &Grid = "") {
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Keys = Keys;
  Request.Grid = Grid;
  return RunShell(Request);
}

std::vector<std::string> Rows(const std::string &Screen) {
  std::vector<std::string> Out;
  std::istringstream In(Screen);
  for (std::string Line; std::getline(In, Line);) {
    Line.erase(Line.find_last_not_of(' ') + 1);
    Out.push_back(Line);
  }
  return Out;
}

// The row after the first row from Start on that ends with Typed (the command's first output).
std::string OutputAfter(const std::vector<std::string> &Screen, const std::string &Typed, size_t *Start) {
  for (size_t Row = *Start; Row + 1 < Screen.size(); Row++) {
    const std::string &Line = Screen[Row];
    if (Line.size() >= Typed.size() && Line.compare(Line.size() - Typed.size(), Typed.size(), Typed) == 0) {
      *Start = Row + 2;
      return Screen[Row + 1];
    }
  }
  return "<none>";
}

TEST(ConsoleImageTest, EditingKeysAndRecall) {
  ShellRunResult Run = Interactive(ProbeFolder(),
                                   "echo abc{LEFT}{LEFT}X{ENTER}"
                                   "{INS}echo 12345{HOME}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{RIGHT}Z{ENTER}"
                                   "{UP}{UP}{ENTER}"
                                   "echo gone{ESC}echo kept{ENTER}"
                                   "{INS}exit{ENTER}",
                                   "80x25");
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  std::vector<std::string> Screen = Rows(Run.Screen);
  size_t Start = 0;
  EXPECT_EQ(OutputAfter(Screen, "echo aXbc", &Start), "aXbc") << Run.Screen;
  EXPECT_EQ(OutputAfter(Screen, "echo Z2345", &Start), "Z2345") << "overwrite mode stays for the next line";
  EXPECT_EQ(OutputAfter(Screen, "echo aXbc", &Start), "aXbc") << "Up twice recalls the line before the last";
  EXPECT_EQ(OutputAfter(Screen, "echo kept", &Start), "kept") << "ESC blanked the line";
  EXPECT_EQ(Run.Screen.find("gone"), std::string::npos);
}

TEST(ConsoleImageTest, F7ListsTheLastLinesAndPausesAtAFullScreen) {
  std::string Keys;
  char Line[32];
  for (int Index = 1; Index <= 33; Index++) {
    std::snprintf(Line, sizeof(Line), "echo l%02d{ENTER}", Index);
    Keys += Line;
  }
  Keys += "{F7}{ENTER}exit{ENTER}";
  ShellRunResult Run = Interactive(ProbeFolder(), Keys);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(Has(Run, "Press ENTER to continue:")) << Run.Out;
  if (IsOlderRelease()) {
    EXPECT_TRUE(Has(Run, " 1. echo l01\r\n")) << "the older release keeps every line";
    EXPECT_TRUE(Has(Run, "33. echo l33\r\n"));
  } else {
    EXPECT_TRUE(Has(Run, " 1. echo l02\r\n")) << Run.Out;
    EXPECT_TRUE(Has(Run, "32. echo l33\r\n"));
    EXPECT_FALSE(Has(Run, "33. echo"));
  }
}

TEST(ConsoleImageTest, TabCompletesNamesOfTheVolume) {
  std::string Folder = ProbeFolder();
  std::filesystem::create_directories(Folder + "/subdir");
  for (const char *Name : {"unique.txt", "ab1.txt", "ab2.txt"}) std::ofstream(Folder + "/" + Name) << "x";
  ShellRunResult Run = Interactive(Folder,
                                   "fs0:{ENTER}"
                                   "echo uni{TAB}{ENTER}"
                                   "echo ab{TAB}{ENTER}"
                                   "echo ab{TAB}{TAB}{ENTER}"
                                   "echo ab{TAB}{TAB}{TAB}{ENTER}"
                                   "cd {TAB}{ENTER}"
                                   "echo %cwd%{ENTER}"
                                   "exit{ENTER}",
                                   "80x25");
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  std::vector<std::string> Screen = Rows(Run.Screen);
  size_t Start = 0;
  EXPECT_EQ(OutputAfter(Screen, "echo unique.txt", &Start), "unique.txt") << Run.Screen;
  std::string First = OutputAfter(Screen, ".txt", &Start);
  std::string Second = OutputAfter(Screen, ".txt", &Start);
  std::string Third = OutputAfter(Screen, ".txt", &Start);
  EXPECT_TRUE(First == "ab1.txt" || First == "ab2.txt") << First;
  EXPECT_TRUE(Second == "ab1.txt" || Second == "ab2.txt") << Second;
  EXPECT_NE(First, Second) << "the second TAB shows the other match";
  EXPECT_EQ(Third, First) << "the third TAB wraps around";
  EXPECT_NE(Run.Screen.find("cd subdir"), std::string::npos) << "cd is offered the directory only";
  EXPECT_NE(Run.Screen.find("\\subdir"), std::string::npos);
}

TEST(ConsoleImageTest, QuitAtAPageBreakStopsOnlyThatCommand) {
  std::string Folder = ProbeFolder();
  {
    std::ofstream Long(Folder + "/long.txt", std::ios::binary);
    for (int Index = 1; Index <= 60; Index++) {
      char Line[16];
      std::snprintf(Line, sizeof(Line), "row %02d\r\n", Index);
      Long << Line;
    }
  }
  ShellRunResult Run = Interactive(Folder, "fs0:{ENTER}type -b long.txt{ENTER}{ENTER}qecho after{ENTER}exit{ENTER}");
  REQUIRE_COMMAND(Run, "type");
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(Has(Run, "Press ENTER to continue or 'Q' break:")) << Run.Out;
  EXPECT_TRUE(Has(Run, "row 24"));
  EXPECT_TRUE(Has(Run, "row 47"));
  EXPECT_FALSE(Has(Run, "row 50")) << "'Q' ends the listing";
  EXPECT_TRUE(Has(Run, "\r\nafter\r\n")) << "the next command's output is shown again";
}

TEST(ConsoleImageTest, NoConsoleOutShowsNothing) {
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  Request.Command = "echo hidden";
  Request.ShellOptions = "-nostartup -noversion -noconsoleout";
  ShellRunResult Run = RunShell(Request);
  EXPECT_FALSE(Has(Run, "hidden")) << Run.Out;
}

TEST(ConsoleImageTest, WithoutConsoleInputAReaderOfStandardInputGetsAnEmptyLine) {
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  Request.Command = "fs0:\\probe.efi";
  Request.ShellOptions = "-nostartup -noversion -noconsolein";
  ShellRunResult Run = RunShell(Request);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(Has(Run, "probe none []")) << Run.Out;
}

}  // namespace
}  // namespace shellcore::test

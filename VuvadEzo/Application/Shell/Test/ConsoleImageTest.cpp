// The console in the real shell of each release, driven by key scripts: editing and recalling
// lines, the F7 list, TAB completion over the testbed's FS0, the page break with 'Q' (and output
// back at the next prompt), "-noconsoleout", and a reader of standard input under "-noconsolein".
// The transcript (or the screen) is compared whole.
#include "ProbeRun.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace shellcore::test {
namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

const std::string kMap = testbed::test::kOneFolderMappingTable;
// On an 80-column grid: the third row fills the width, so the cursor wraps to an empty row.
const std::string kMapOnScreen =
    "Mapping table\n"
    "      FS0: Alias(s):HD0a1:;BLK1:\n"
    "          PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\n"
    "\n"
    "     BLK0: Alias(s):\n"
    "          PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)\n";

ShellRunResult Interactive(const std::string &Folder, const std::string &Keys, const std::string &Grid = "") {
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Folder;
  Request.Keys = Keys;
  Request.Grid = Grid;
  return RunShell(Request);
}

// The screen's rows without the blanks at their ends, and without the empty rows at the bottom.
std::string Trimmed(const ShellRunResult &Run) {
  std::string Out;
  for (std::string Row : testbed::test::Lines(Run.Screen)) {
    Row.erase(Row.find_last_not_of(' ') + 1);
    Out += Row + "\n";
  }
  while (Out.size() >= 2 && Out.compare(Out.size() - 2, 2, "\n\n") == 0) Out.pop_back();
  return Out;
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
  // Overwrite mode stays for the next line, Up twice recalls the line before the last and ESC
  // blanks the line.
  EXPECT_TRANSCRIPT(kMapOnScreen +
                        "Shell> echo aXbc\naXbc\n"
                        "Shell> echo Z2345\nZ2345\n"
                        "Shell> echo aXbc\naXbc\n"
                        "Shell> echo kept\nkept\n"
                        "Shell> exit\n",
                    Trimmed(Run));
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
  // The older release keeps every line; the current one the last 32.
  std::string Expected = kMap;
  for (int Index = 1; Index <= 33; Index++) {
    std::snprintf(Line, sizeof(Line), "Shell> echo l%02d\nl%02d\n", Index, Index);
    Expected += Line;
  }
  Expected += "Shell> \n";
  int First = IsOlderRelease() ? 1 : 2;
  for (int Index = First; Index <= 33; Index++) {
    std::snprintf(Line, sizeof(Line), "%2d. echo l%02d\n", Index - First + 1, Index);
    Expected += Line;
    if (Index - First + 1 == 24) Expected += "Press ENTER to continue:\r\r\n";  // the prompt's own CR stays
  }
  EXPECT_TRANSCRIPT(Expected + "Shell> exit\n", Run.Out);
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
  // The two "ab" names come in the host folder's order: the second TAB shows the other match, the
  // third wraps around. cd is offered the directory only.
  std::string Screen = Trimmed(Run);
  std::string First = Screen.find("echo ab1.txt") < Screen.find("echo ab2.txt") ? "ab1.txt" : "ab2.txt";
  std::string Second = First == "ab1.txt" ? "ab2.txt" : "ab1.txt";
  EXPECT_TRANSCRIPT(kMapOnScreen +
                        "Shell> fs0:\n"
                        "FS0:\\> echo unique.txt\nunique.txt\n"
                        "FS0:\\> echo " + First + "\n" + First + "\n"
                        "FS0:\\> echo " + Second + "\n" + Second + "\n"
                        "FS0:\\> echo " + First + "\n" + First + "\n"
                        "FS0:\\> cd subdir\n"
                        "FS0:\\subdir\\> echo %cwd%\nFS0:\\subdir\n"
                        "FS0:\\subdir\\> exit\n",
                    Screen);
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
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  // 'Q' ends the listing at the second break; the next command's output is shown again.
  std::string Expected = kMap + "Shell> fs0:\nFS0:\\> type -b long.txt\n";
  for (int Index = 1; Index <= 48; Index++) {
    char Line[16];
    std::snprintf(Line, sizeof(Line), "row %02d\n", Index);
    Expected += Line;
    if (Index % 24 == 0) Expected += "Press ENTER to continue or 'Q' break:\n";
  }
  EXPECT_TRANSCRIPT(Expected + "FS0:\\> echo after\nafter\nFS0:\\> exit\n", Run.Out);
}

TEST(ConsoleImageTest, NoConsoleOutShowsNothing) {
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  Request.Command = "echo hidden";
  Request.ShellOptions = "-nostartup -noversion -noconsoleout";
  ShellRunResult Run = RunShell(Request);
  EXPECT_TRANSCRIPT("", Run.Out);
}

TEST(ConsoleImageTest, WithoutConsoleInputAReaderOfStandardInputGetsAnEmptyLine) {
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder();
  Request.Command = "fs0:\\probe.efi";
  Request.ShellOptions = "-nostartup -noversion -noconsolein";
  ShellRunResult Run = RunShell(Request);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRANSCRIPT(kMap + "probe none []\n", Run.Out);
}

}  // namespace
}  // namespace shellcore::test

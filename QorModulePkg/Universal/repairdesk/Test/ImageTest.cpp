// repairdesk.efi as a driver of the testbed program, drawn by formpainter under the testbed's
// form browser: the full list on a machine whose drivers publish no driver health is the title
// and nothing else, and Esc leaves it; with RepairdeskHealthDriver (a report of every state) the
// list, the state lines with the driver's messages, repair with its progress, reconnect (and the
// warm reset when the disconnect fails), reboot, the goto to the driver's own form set, the
// configuration view, and the names through either component-name protocol or device paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace testbed::test;

struct FormRun {
  int Status = -1;
  std::string Screen;
  std::string Log;
  std::string Err;
};

// The probe (with ProbeArguments) after knobvault, formpainter, repairdesk and the machine's
// further DriverLines, typing Keys on an 80x25 grid.
FormRun RunForm(const std::string &Keys, const std::string &DriverLines = "", const std::string &ProbeArguments = "") {
  static int Count = 0;
  std::string Base = testing::TempDir() + "repairdesk-" + std::to_string(Count++);
  WriteTextFile(Base + ".keys", Keys);
  WriteTextFile(Base + ".machine", "driver = knobvault\ndriver = formpainter\ndriver = repairdesk\n" + DriverLines);
  std::remove((Base + ".screen").c_str());
  std::string Options = "--machine " + Base + ".machine --virtual-clock --grid 80x25 --screen " + Base +
                        ".screen --keys " + Base + ".keys";
  ProgramRun Program =
      RunImage(TESTBED_PROGRAM, ImagePath("current", "RepairdeskProbe.efi") + " " + ProbeArguments, Options, Base);
  FormRun Result;
  Result.Status = WIFEXITED(Program.Status) ? WEXITSTATUS(Program.Status) : -1;
  Result.Screen = ScreenRows(ReadFile(Base + ".screen"));
  Result.Log = Program.Log;
  Result.Err = Program.Err;
  return Result;
}

TEST(RepairdeskImage, WithoutDriverHealthTheListIsEmpty) {
  FormRun R = RunForm("");
  EXPECT_EQ(R.Status, 3) << R.Err << R.Log;  // waiting for a key when the script ran out
  EXPECT_TRANSCRIPT(
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                            Driver Health Manager                             │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                         F9=Reset to Defaults      F10=Save                   │\n"
      "│                                                   Esc=Exit                   │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n",
      R.Screen);
  FormRun Left = RunForm("{ESC}");
  EXPECT_EQ(Left.Status, 0) << Left.Err << Left.Screen;
  EXPECT_TRUE(Has(Left.Log, "RepairdeskProbe: SendForm Success")) << Left.Log;
}

const std::string kHealthDriver = "driver = RepairdeskHealthDriver\n";

// Rows First.. of the screen's help column (from column 57), trailing blanks and rows dropped.
std::string HelpColumn(const std::string &Screen, size_t First = 4, size_t Last = 19) {
  std::string Out;
  size_t Row = 0;
  for (size_t At = 0; At < Screen.size(); Row++) {
    size_t End = Screen.find('\n', At);
    if (End == std::string::npos) End = Screen.size();
    if (Row >= First && Row <= Last) {
      // Columns count characters, the rows being UTF-8 (the goto's marker takes three bytes).
      std::string Line = Screen.substr(At, End - At);
      size_t Byte = 0;
      for (size_t Column = 0; Column < 57 && Byte < Line.size(); Column++) {
        do Byte++;
        while (Byte < Line.size() && (static_cast<unsigned char>(Line[Byte]) & 0xC0) == 0x80);
      }
      std::string Help = Line.substr(Byte);
      Help.erase(Help.find_last_not_of(' ') + 1);
      Out += Help + "\n";
    }
    At = End + 1;
  }
  Out.erase(Out.find_last_not_of('\n') + 1);
  return Out + "\n";
}

// The manager's own lines of the debug log: the question acted on and the repair's progress.
std::string ManagerLines(const std::string &Log) {
  std::string Lines;
  for (size_t At = 0; At < Log.size();) {
    size_t End = Log.find('\n', At);
    if (End == std::string::npos) End = Log.size();
    std::string Line = Log.substr(At, End - At);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.rfind("QuestionId = ", 0) == 0 || Line.rfind("[DriverHealthManagement]", 0) == 0) Lines += Line + "\n";
    At = End + 1;
  }
  return Lines;
}

const std::string kDown = "{DOWN}";
std::string Down(int Count) {
  std::string Keys;
  for (int I = 0; I < Count; I++) Keys += kDown;
  return Keys;
}

// The records in handle order: the healthy controller, its child, then one controller of each
// other state. Every entry takes the highlight, and its help is its state line and messages.
TEST(RepairdeskImage, TheListShowsEveryReportWithItsStateAndMessages) {
  FormRun R = RunForm(Down(2), kHealthDriver);
  EXPECT_EQ(R.Status, 3) << R.Err << R.Log;
  EXPECT_TRANSCRIPT(
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                            Driver Health Manager                             │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n"
      "   Health Test Driver    Healthy Controller              Repair Required.\n"
      "   Health Test Driver    Healthy Child\n"
      "   Health Test Driver    Repair Controller               Its checksum is bad.\n"
      " ► Health Test Driver    Configure Controller            A repair rewrites it.\n"
      "   Health Test Driver    Failed Controller\n"
      "   Health Test Driver    Reconnect Controller\n"
      "   Health Test Driver    Stuck Controller\n"
      "   Health Test Driver    Reboot Controller\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                         F9=Reset to Defaults      F10=Save                   │\n"
      "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n",
      R.Screen);
  const struct {
    int Downs;
    const char *Help;
  } Entries[] = {
      {0, "Healthy.\n"},
      {1, "Healthy.\n"},
      {3, "Configuration\nRequired.\n\nIts settings are\nmissing.\n"},
      {4, "Failed.\n\nThe controller does\nnot answer.\n"},
      {5, "Reconnect Required.\n"},
      {6, "Reconnect Required.\n"},
      {7, "Reboot Required.\n"},
  };
  for (const auto &Entry : Entries) {
    SCOPED_TRACE(Entry.Downs);
    EXPECT_TRANSCRIPT(Entry.Help, HelpColumn(RunForm(Down(Entry.Downs), kHealthDriver).Screen));
  }
}

// Enter on an action acts on its report and the list is built again: the repair reports its
// progress and leaves the controller healthy, the reconnect starts it again; a controller that
// cannot be disconnected, and a reboot, end in a warm reset.
TEST(RepairdeskImage, ActingOnAReportRepairsReconnectsOrResets) {
  FormRun Repaired = RunForm(Down(2) + "{ENTER}" + Down(2), kHealthDriver);
  EXPECT_EQ(Repaired.Status, 3) << Repaired.Err;
  EXPECT_TRANSCRIPT("QuestionId = 5\n"
                    "[DriverHealthManagement]RepairNotify: 1/2\n"
                    "[DriverHealthManagement]RepairNotify: 2/2\n",
                    ManagerLines(Repaired.Log));
  EXPECT_TRANSCRIPT("Healthy.\n", HelpColumn(Repaired.Screen));

  FormRun Reconnected = RunForm(Down(5) + "{ENTER}" + Down(5), kHealthDriver);
  EXPECT_EQ(Reconnected.Status, 3) << Reconnected.Err;
  EXPECT_TRANSCRIPT("QuestionId = 8\n", ManagerLines(Reconnected.Log));
  EXPECT_TRANSCRIPT("Healthy.\n", HelpColumn(Reconnected.Screen));

  const struct {
    int Downs;
    const char *Question;
  } Resets[] = {{6, "QuestionId = 9\n"}, {7, "QuestionId = A\n"}};
  for (const auto &Reset : Resets) {
    SCOPED_TRACE(Reset.Downs);
    FormRun R = RunForm(Down(Reset.Downs) + "{ENTER}", kHealthDriver);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRANSCRIPT(Reset.Question, ManagerLines(R.Log));
    EXPECT_TRUE(Has(R.Err, "testbed: ResetSystem warm, status 0x0")) << R.Err;
  }
}

// The report that needs configuration is a goto to the driver's form set of the driver-health
// class (found by GUID and the device path of its package list's handle); Esc comes back.
TEST(RepairdeskImage, TheGotoOpensTheDriversOwnFormSet) {
  FormRun Opened = RunForm(Down(3) + "{ENTER}", kHealthDriver);
  EXPECT_EQ(Opened.Status, 3) << Opened.Err;
  EXPECT_TRUE(Has(Opened.Screen, "│                          Health Test Configuration                           │\n"))
      << Opened.Screen;
  EXPECT_TRUE(Has(Opened.Screen, "\n   Nothing to set: the test driver's own form.\n")) << Opened.Screen;
  FormRun Back = RunForm(Down(3) + "{ENTER}{ESC}", kHealthDriver);
  EXPECT_TRUE(Has(Back.Screen, "Driver Health Manager")) << Back.Screen;
  EXPECT_TRUE(Has(Back.Screen, " ► Health Test Driver    Configure Controller")) << Back.Screen;
}

// The view of the reports that need configuration holds that one report alone.
TEST(RepairdeskImage, TheConfigurationViewHoldsOnlyTheReportThatNeedsIt) {
  FormRun R = RunForm("", kHealthDriver, "configure");
  EXPECT_EQ(R.Status, 3) << R.Err << R.Log;
  EXPECT_TRANSCRIPT(
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                            Driver Health Manager                             │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n"
      " ► Health Test Driver    Configure Controller            Configuration\n"
      "                                                         Required.\n"
      "\n"
      "                                                         Its settings are\n"
      "                                                         missing.\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "┌──────────────────────────────────────────────────────────────────────────────┐\n"
      "│                         F9=Reset to Defaults      F10=Save                   │\n"
      "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
      "└──────────────────────────────────────────────────────────────────────────────┘\n"
      "\n",
      R.Screen);
}

// The older component-name protocol names them as the newer does; without either, the driver's
// handle and the controllers are named by their device paths.
TEST(RepairdeskImage, NamesComeFromEitherComponentNameOrTheDevicePaths) {
  FormRun Iso639 = RunForm("", "driver = RepairdeskHealthDriver iso639\n");
  EXPECT_TRUE(Has(Iso639.Screen, "\n   Health Test Driver    Healthy Controller              Healthy.\n"
                                 "   Health Test Driver    Healthy Child\n"))
      << Iso639.Screen;
  FormRun Nameless = RunForm("", "driver = RepairdeskHealthDriver nameless\n");
  EXPECT_TRUE(Has(Nameless.Screen, "\n   VenHw(5E8B2A47-1C3D-4E5F-8697-A8B9CADBEC01,FF)        Healthy.\n"
                                   "   VenHw(5E8B2A47-1C3D-4E5F-8697-A8B9CADBEC01,00)\n"
                                   "   VenHw(5E8B2A47-1C3D-4E5F-8697-A8B9CADBEC01,FF)\n"
                                   "   VenHw(5E8B2A47-1C3D-4E5F-8697-A8B9CADBEC01,10)\n"))
      << Nameless.Screen;
}

}  // namespace

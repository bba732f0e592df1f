// The display console (`console = display`) on the testbed program, in both releases: the grid
// console runs as a driver on the display's first output; a driver line's pcdset gives the video
// resolution the display starts in; the probe's mode switch (SetMode, the video values, the
// text-output handles disconnected and connected again) restarts the console with the text
// modes of the new picture, and its largest mode is the grid the screen file shows.
#include <gtest/gtest.h>

#include <string>

#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace testbed::test;

struct DisplayRun {
  ProgramRun Program;
  std::string Screen;
};

DisplayRun RunProbe(const std::string &Name, const std::string &MachineLines, const std::string &Target) {
  std::string Base = testing::TempDir() + "display-" + std::string(QOR_TEST_RELEASE) + "-" + Name;
  WriteTextFile(Base + ".machine", "console = display\ngraphics-modes = 640x480,800x600,1024x768\nvirtual-clock = yes\n" +
                                       MachineLines);
  std::remove((Base + ".screen").c_str());
  DisplayRun Run;
  Run.Program = RunImage(TESTBED_PROGRAM, ImagePath(QOR_TEST_RELEASE, "TestbedDisplayProbe.efi") + " " + Target,
                         "--machine " + Base + ".machine --screen " + Base + ".screen", Base);
  Run.Screen = ReadFile(Base + ".screen");
  return Run;
}

std::string ProbeLines(const std::string &Log) {
  std::string Lines;
  for (size_t At = Log.find("DisplayProbe"); At != std::string::npos; At = Log.find("DisplayProbe", At + 1)) {
    Lines += Log.substr(At, Log.find('\n', At) + 1 - At);
  }
  return Lines;
}

// The screen file's text rows (before its attribute map).
std::vector<std::string> ScreenTextRows(const std::string &Screen) {
  std::vector<std::string> Rows;
  size_t At = 0;
  while (At < Screen.size()) {
    size_t End = Screen.find('\n', At);
    std::string Row = Screen.substr(At, End - At);
    if (Row == "--- attributes ---") {
      break;
    }
    Rows.push_back(Row);
    At = End == std::string::npos ? Screen.size() : End + 1;
  }
  return Rows;
}

// The same whether the display controller was connected with the machine or only with the
// consoles (display-connect = late).
TEST(DisplayConsoleImage, TheModeSwitchRestartsTheConsoleWithTheModesOfTheNewPicture) {
  for (const char *Connect : {"early", "late"}) {
    SCOPED_TRACE(Connect);
    DisplayRun Run = RunProbe(std::string("switch-") + Connect, std::string("display-connect = ") + Connect + "\n",
                              "1024x768");
    EXPECT_EQ(Run.Program.Status, 0) << Run.Program.Err << Run.Program.Log;
    EXPECT_TRANSCRIPT(
        "DisplayProbe before: graphics 640x480 mode 0 of 3, text mode 0 of 2, 80x25 -; video values 0x0; 1 graphics outputs\n"
        "DisplayProbe after: graphics 1024x768 mode 2 of 3, text mode 0 of 4, 80x25 - 100x31 128x40; video values 1024x768; 1 graphics outputs\n",
        ProbeLines(Run.Program.Log));
    std::vector<std::string> Rows = ScreenTextRows(Run.Screen);
    ASSERT_EQ(Rows.size(), 40u) << Run.Screen;
    EXPECT_EQ(Rows.front(), "display probe");
    EXPECT_EQ(Rows.back(), std::string(126, ' ') + "#");
  }
}

TEST(DisplayConsoleImage, TheDisplayStartsInTheVideoResolutionADriverSet) {
  DisplayRun Run = RunProbe("configured",
                            "display-outputs = 2\ndriver = knobvault\n"
                            "driver = pcdset PcdVideoHorizontalResolution=800 PcdVideoVerticalResolution=600 "
                            "PcdSetupVideoHorizontalResolution=0x280 PcdBootTimeout=70000 Unknown=1\n",
                            "640x480");
  EXPECT_EQ(Run.Program.Status, 0) << Run.Program.Err << Run.Program.Log;
  EXPECT_TRANSCRIPT(
      "pcdset: PcdVideoHorizontalResolution = 800 (Success)\n"
      "pcdset: PcdVideoVerticalResolution = 600 (Success)\n"
      "pcdset: PcdSetupVideoHorizontalResolution = 640 (Success)\n"
      "pcdset: skipped PcdBootTimeout=70000\n"
      "pcdset: skipped Unknown=1\n",
      [&] {
        std::string Lines;
        for (size_t At = Run.Program.Log.find("pcdset:"); At != std::string::npos;
             At = Run.Program.Log.find("pcdset:", At + 1)) {
          Lines += Run.Program.Log.substr(At, Run.Program.Log.find('\n', At) + 1 - At);
        }
        return Lines;
      }());
  EXPECT_TRANSCRIPT(
      "DisplayProbe before: graphics 800x600 mode 1 of 3, text mode 0 of 3, 80x25 - 100x31; video values 800x600; 2 graphics outputs\n"
      "DisplayProbe after: graphics 640x480 mode 0 of 3, text mode 0 of 2, 80x25 -; video values 640x480; 2 graphics outputs\n",
      ProbeLines(Run.Program.Log));
  EXPECT_EQ(ScreenTextRows(Run.Screen).size(), 25u) << Run.Screen;
}

}  // namespace

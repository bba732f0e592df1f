// The Debug-1 commands in the real shell image on the testbed, in the release the test is built
// for: command lines in, transcript (or screen) and "lasterror" out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Testbed/ShellRun.h"

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

ShellRunResult RunScript(const std::string &Name, const std::vector<std::string> &Lines, const std::string &Grid = "") {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = testing::TempDir() + "debug1-" + DEBUG1_TEST_RELEASE + "-" + Name;
  Request.Grid = Grid;
  Request.Script = "@echo -off\r\n";
  for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
  return RunShell(Request);
}

size_t CountOf(const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) Count++;
  return Count;
}

// ---- mode ----

TEST(Debug1ImageTest, ModeListsChecksAndRefuses) {
  struct Case {
    const char *Line;
    std::string Expected;
    const char *Status;
  };
  const Case Cases[] = {
      {"mode", "Available modes for console output device.\r\n  Col    80 Row    25  *\r\n", "0x0"},
      {"mode 80", "mode: Too few arguments.\r\n", "0x2"},
      {"mode 80 25 1", "mode: Too many arguments.\r\n", "0x2"},
      {"mode x 25", "mode: Invalid argument - 'x'\r\nmode: No matching mode found to set\r\n", "0x2"},
      {"mode 80 50", "mode: No matching mode found to set\r\n", "0x2"},  // the terminal has no 50 rows
      {"mode 80 25", "", "0x0"},
      {"mode -z", "mode: Unknown flag - '-z'\r\n", "0x2"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunScript("mode", {"echo [[", C.Line, "echo ]] %lasterror%"});
    std::string Expected = "[[\r\n" + C.Expected + "]] " + C.Status + "\r\n";
    EXPECT_NE(Run.Out.find(Expected), std::string::npos) << C.Line << "\n" << Run.Out;
  }
}

TEST(Debug1ImageTest, ModeSwitchesTheScreen) {
  // A 100 x 31 screen offers 80 x 25 and its own size, and starts in its own.
  ShellRunResult Run = RunScript("modegrid", {"mode"}, "100x31");
  EXPECT_NE(Run.Screen.find("  Col    80 Row    25"), std::string::npos) << Run.Screen;
  EXPECT_EQ(Run.Screen.find("Row    25  *"), std::string::npos) << Run.Screen;
  EXPECT_NE(Run.Screen.find("  Col   100 Row    31  *"), std::string::npos) << Run.Screen;
  EXPECT_EQ(CountOf(Run.Screen, "*"), 1u) << Run.Screen;
  Run = RunScript("modegrid", {"mode 80 25", "mode"}, "100x31");
  EXPECT_NE(Run.Screen.find("  Col    80 Row    25  *"), std::string::npos) << Run.Screen;
  EXPECT_EQ(CountOf(Run.Screen, "*"), 1u) << Run.Screen;
}

}  // namespace

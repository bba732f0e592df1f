// Setup pages in a real image on the testbed: the image run with formpainter as a driver on an
// 80x25 grid driven by a key script, and what the screen showed last. Host test code (header
// only).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>

namespace testbed::test {

struct PageRun {
  std::string Screen;  // the grid's rows at the end of the run
  std::string Log;
  std::string Err;
};

// Runs Image (of the current release, with Arguments) on a machine with knobvault and formpainter,
// the virtual clock, the grid and Keys, and Options added; its scratch files go afterwards.
inline PageRun RunPage(const std::string &Image, const std::string &Arguments, const std::string &Keys,
                       const std::string &Options = "") {
  namespace fs = std::filesystem;
  static int Count = 0;
  fs::path Base = fs::path(::testing::TempDir()) / (Image + "-" + std::to_string(getpid()) + "-" + std::to_string(Count++));
  fs::remove_all(Base);
  fs::create_directories(Base);
  WriteTextFile((Base / "keys").string(), Keys);
  std::string All = "--driver knobvault --driver formpainter --virtual-clock --grid 80x25 --screen " +
                    (Base / "screen").string() + " --keys " + (Base / "keys").string() + " " + Options;
  std::string Command = ImagePath("current", Image + ".efi") + (Arguments.empty() ? "" : " " + Arguments);
  ProgramRun Program = RunImage(TESTBED_PROGRAM, Command, All, (Base / "run").string());
  PageRun Result{ScreenRows(ReadFile((Base / "screen").string())), Program.Log, Program.Err};
  fs::remove_all(Base);
  return Result;
}

// The screen's rows down to the last that is not empty before the key bar.
inline std::string PageTop(const std::string &Screen) { return Screen.substr(0, Screen.find("\n\n\n\n")) + "\n"; }

}  // namespace testbed::test

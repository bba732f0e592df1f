// The real check on a terminal: tmux runs the testbed program in terminal mode with formpainter
// as a driver and the gallery as its image; after each key sent to the pane, what tmux shows
// (capture-pane) equals the grid the testbed dumps for the same keys (box drawing, arrows and
// the rest as UTF-8).
#include <gtest/gtest.h>

#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ScratchFiles.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testbed::test;

const std::string kRelease = QOR_TEST_RELEASE;

// Rows without trailing blanks; the clock's time (which goes on between the runs) as hh:mm:ss.
std::string Trimmed(const std::string &Text) {
  std::vector<std::string> Rows = Lines(Text);
  static const std::regex Clock("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]");
  for (std::string &Row : Rows) {
    while (!Row.empty() && Row.back() == ' ') Row.pop_back();
    Row = std::regex_replace(Row, Clock, "[hh:mm:ss]");
  }
  while (!Rows.empty() && Rows.back().empty()) Rows.pop_back();
  std::string Out;
  for (const std::string &Row : Rows) Out += Row + "\n";
  return Out;
}

std::string Output(const std::string &Command) {
  std::string Text;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Text;
  char Buffer[4096];
  size_t Count;
  while ((Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Text.append(Buffer, Count);
  pclose(Pipe);
  return Text;
}

// The grid after Keys (key-script form), from the testbed's own dump.
std::string GridAfter(const std::string &Keys, int Index) {
  std::string Base = testing::TempDir() + "terminal-grid-" + std::to_string(Index);
  WriteTextFile(Base + ".keys", Keys);
  std::string Options = "--driver knobvault --driver formpainter --virtual-clock --grid 80x25 --screen " + Base + ".screen --keys " + Base + ".keys";
  RunImage(TESTBED_PROGRAM, ImagePath(kRelease, "FormGallery.efi"), Options, Base);
  return Trimmed(ScreenRows(ReadFile(Base + ".screen")));
}

struct Step {
  const char *Script;  // the key in the key-script form
  const char *Tmux;    // the same key for tmux send-keys
};

TEST(FormPainterTerminal, WhatTmuxShowsEqualsTheGridAfterEachKey) {
  ASSERT_TRUE(ToolsInstalled({"tmux"}));
  testbed::test::UseOwnTmuxFolder();
  const Step Steps[] = {{"", nullptr},           {"{DOWN}", "Down"},     {"{DOWN}", "Down"},   {"{ENTER}", "Enter"},
                        {"5", "5"},              {"{ENTER}", "Enter"},   {"{DOWN}", "Down"},   {"{DOWN}", "Down"},
                        {"{DOWN}", "Down"},      {"{ENTER}", "Enter"},   {"{DOWN}", "Down"},   {"{ESC}", "Escape"},
                        {"{F10}", "F10"}};
  std::vector<std::string> Expected;
  std::string Keys;
  for (size_t I = 0; I < sizeof(Steps) / sizeof(Steps[0]); I++) {
    Keys += Steps[I].Script;
    Expected.push_back(GridAfter(Keys, int(I)));
  }

  std::string Socket = "formpainter-" + std::to_string(getpid());
  std::string Tmux = "tmux -L " + Socket + " ";
  std::string Command = std::string(TESTBED_PROGRAM) + " --driver knobvault --driver formpainter --virtual-clock --debug-log " +
                        testing::TempDir() + "terminal.log " + ImagePath(kRelease, "FormGallery.efi");
  ASSERT_EQ(std::system((Tmux + "-f /dev/null new-session -d -x 80 -y 25 " + ShellQuoteForSh(Command)).c_str()), 0);
  std::string Shown;
  for (size_t I = 0; I < Expected.size(); I++) {
    if (Steps[I].Tmux != nullptr) {
      std::system((Tmux + "send-keys -t 0 " + Steps[I].Tmux).c_str());
    }
    // The pane settles once the testbed has drawn the key's effect.
    for (int Try = 0; Try < 100; Try++) {
      Shown = Trimmed(Output(Tmux + "capture-pane -p -t 0"));
      if (Shown == Expected[I]) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRANSCRIPT(Expected[I], Shown) << "after key " << I;
  }
  std::system((Tmux + "kill-server").c_str());
}

}  // namespace

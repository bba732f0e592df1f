// repairdesk.efi as a driver of the testbed program, drawn by formpainter under the testbed's
// form browser: the full list on a machine whose drivers publish no driver health is the title
// and nothing else, and Esc leaves it.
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

FormRun RunForm(const std::string &Keys) {
  static int Count = 0;
  std::string Base = testing::TempDir() + "repairdesk-" + std::to_string(Count++);
  WriteTextFile(Base + ".keys", Keys);
  std::remove((Base + ".screen").c_str());
  std::string Options = "--driver knobvault --driver formpainter --driver repairdesk --virtual-clock --grid 80x25"
                        " --screen " + Base + ".screen --keys " + Base + ".keys";
  ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath("current", "RepairdeskProbe.efi"), Options, Base);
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

}  // namespace

// The console logger's scroll-back in the real shell of each release, on an 80x25 grid: after
// forty echo lines, Page Up and Page Down at the prompt move the view by half a screen, stop at
// the start of the history, and any other key brings the live screen back before it is typed.
// The key script ends while the view is shown; the testbed writes the grid as it is then.
#include "ProbeRun.h"

#include <sstream>
#include <vector>

namespace shellcore::test {
namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

constexpr size_t kRows = 25;
constexpr size_t kHalf = kRows / 2;

std::string Repeat(const std::string &Key, int Count) {
  std::string Out;
  for (int Index = 0; Index < Count; Index++) Out += Key;
  return Out;
}

// The grid's rows (trailing blanks cut) after forty echo lines and then Keys at the prompt.
std::vector<std::string> ScreenAfter(const std::string &Keys) {
  std::string Script;
  for (int Index = 1; Index <= 40; Index++) Script += "echo r" + std::to_string(100 + Index) + "{ENTER}";
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = ProbeFolder("scrollback");
  Request.Keys = Script + Keys;
  Request.Grid = "80x25";
  ShellRunResult Run = RunShell(Request);
  std::vector<std::string> Rows;
  std::istringstream In(Run.Screen);
  for (std::string Line; std::getline(In, Line) && Rows.size() < kRows;) {
    Line.erase(Line.find_last_not_of(' ') + 1);
    Rows.push_back(Line);
  }
  EXPECT_EQ(Rows.size(), kRows) << Run.Status << "\n" << Run.Err;
  Rows.resize(kRows);
  return Rows;
}

std::string Show(const std::vector<std::string> &Rows) {
  std::string Out;
  for (const std::string &Row : Rows) Out += "|" + Row + "\n";
  return Out;
}

// Later's top half-screen rows are Earlier's bottom rows: Earlier is Later scrolled back by half a
// screen.
void ExpectHalfScreenBack(const std::vector<std::string> &Earlier, const std::vector<std::string> &Later) {
  for (size_t Row = 0; Row + kHalf < kRows; Row++) {
    EXPECT_EQ(Earlier[Row + kHalf], Later[Row]) << "row " << Row << "\nback:\n" << Show(Earlier) << "later:\n"
                                                << Show(Later);
  }
}

TEST(ScrollBackImageTest, PageKeysMoveTheViewHalfAScreen) {
  REQUIRE_WORKING_SHELL();
  std::vector<std::string> Live = ScreenAfter("");
  ASSERT_EQ(Live[kRows - 2], "r140") << Show(Live);
  std::vector<std::string> Up1 = ScreenAfter("{PGUP}");
  std::vector<std::string> Up2 = ScreenAfter("{PGUP}{PGUP}");
  ExpectHalfScreenBack(Up1, Live);
  ExpectHalfScreenBack(Up2, Up1);
  EXPECT_EQ(ScreenAfter("{PGUP}{PGUP}{PGDN}"), Up1) << "Page Down moves toward the live screen";
  EXPECT_EQ(ScreenAfter("{PGUP}{PGDN}{PGDN}"), Live) << "Page Down on the live screen does nothing";
}

TEST(ScrollBackImageTest, TheViewStopsAtTheStartOfTheHistory) {
  REQUIRE_WORKING_SHELL();
  // Forty lines and their echoes are more than the history keeps: enough Page Ups reach its start
  // and further ones change nothing.
  std::vector<std::string> Start = ScreenAfter(Repeat("{PGUP}", 12));
  EXPECT_EQ(ScreenAfter(Repeat("{PGUP}", 13)), Start);
  EXPECT_NE(Start, ScreenAfter("{PGUP}")) << Show(Start);
  EXPECT_NE(Show(Start).find("echo r1"), std::string::npos) << "the history's rows are shown\n" << Show(Start);
}

TEST(ScrollBackImageTest, AnyOtherKeyReturnsToTheLiveScreenAndIsTyped) {
  REQUIRE_WORKING_SHELL();
  std::vector<std::string> Live = ScreenAfter("");
  std::vector<std::string> Typed = ScreenAfter("{PGUP}{PGUP}z");
  for (size_t Row = 0; Row + 1 < kRows; Row++) EXPECT_EQ(Typed[Row], Live[Row]) << "row " << Row << "\n" << Show(Typed);
  EXPECT_EQ(Typed[kRows - 1], Live[kRows - 1] + " z") << Show(Typed);
}

}  // namespace
}  // namespace shellcore::test

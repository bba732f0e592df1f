// Pipes in the real shell: what the right side reads (UCS-2 or ASCII memory file), nesting, the
// forms that are no pipe, the refused forms and redirection around a pipe.
#include "ProbeRun.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace shellcore::test {
namespace {

constexpr const char *kInvalidPipe = "Invalid use of pipe (|).";

TEST(PipeImageTest, TheRightSideReadsWhatTheLeftSideWrote) {
  REQUIRE_WORKING_SHELL();
  struct Case {
    const char *Command, *Expected;
  };
  const std::vector<Case> Cases = {
      {"probe -n first | probe second", "probe second ucs2 [probe first none []/]"},
      {"probe -n first |a probe second", "probe second ascii [probe first none []/]"},
      {"probe -n a | probe b | probe c", "probe c ucs2 [probe b ucs2 [probe a none []/]/]"},
      {"probe -n a |a probe b | probe c", "probe c ucs2 [probe b ascii [probe a none []/]/]"},
      {"probe -n a | probe b |a probe c", "probe c ascii [probe b ucs2 [probe a none []/]/]"},
  };
  std::string Folder = ProbeFolder();
  for (const Case &C : Cases) {
    testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, C.Command);
    EXPECT_TRUE(Has(Run, C.Expected)) << C.Command << "\n" << Run.Out << Run.Err;
    EXPECT_FALSE(Has(Run, kInvalidPipe)) << C.Command << "\n" << Run.Out;
    EXPECT_EQ(Run.Status, 0) << C.Command << "\n" << Run.Out << Run.Err;
  }
}

TEST(PipeImageTest, TheLeftSidesOutputGoesIntoThePipe) {
  REQUIRE_WORKING_SHELL();
  testbed::test::ShellRunResult Run = RunInProbeFolder(ProbeFolder(), "echo hidden | echo shown");
  REQUIRE_COMMAND(Run, "echo");
  EXPECT_TRUE(Has(Run, "shown")) << Run.Out;
  EXPECT_FALSE(Has(Run, "hidden")) << Run.Out;
}

TEST(PipeImageTest, AHelpRequestGoesIntoThePipeOnce) {
  REQUIRE_WORKING_SHELL();
  // The whole line becomes "help set -? | probe x"; its left side is expanded again on its own.
  testbed::test::ShellRunResult Run = RunInProbeFolder(ProbeFolder(), "set -? | probe x");
  REQUIRE_COMMAND(Run, "help");
  EXPECT_TRUE(Has(Run, "probe x ucs2 [")) << Run.Out;
  EXPECT_TRUE(Has(Run, "Displays, creates, changes or deletes environment variables.")) << Run.Out;
  EXPECT_FALSE(Has(Run, "Too many arguments")) << Run.Out;
}

TEST(PipeImageTest, QuotedAndEscapedBarsAreNoPipe) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // Scripts keep the quotes that the startup command line would lose.
  testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, "", "@probe -n \"a|b\"\r\n@probe -n x^|y\r\n"
                                                                   "@probe -n \"q|r\" | probe s\r\n");
  EXPECT_TRUE(Has(Run, "probe a|b none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe x|y none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe s ucs2 [probe q|r none []/]")) << "a quoted bar before a real one\n" << Run.Out;
  EXPECT_FALSE(Has(Run, kInvalidPipe)) << Run.Out;
}

TEST(PipeImageTest, RefusedForms) {
  REQUIRE_WORKING_SHELL();
  struct Case {
    const char *Command, *Message;
    bool RightRuns;
  };
  const std::vector<Case> Cases = {
      {"probe -n x |", kInvalidPipe, false},
      {"probe -n x |a", kInvalidPipe, false},
      {"| probe y", kInvalidPipe, false},
      {"nosuch | probe y", "'nosuch' is not recognized as an internal or external command", false},
      {"probe -n x | nosuch", "'nosuch' is not recognized as an internal or external command", false},
      // The left side's output already goes to the pipe.
      {"probe -n x > fs0:\\out.txt | probe y", "Unable to redirect file.", false},
  };
  std::string Folder = ProbeFolder();
  for (const Case &C : Cases) {
    testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, C.Command);
    EXPECT_TRUE(Has(Run, C.Message)) << C.Command << "\n" << Run.Out;
    EXPECT_FALSE(Has(Run, "probe y")) << C.Command << "\n" << Run.Out;
  }
  // A first stage that names nothing: nothing runs, no pipe message, "lasterror" is 0xe, and the
  // failing line ends its script (the caller goes on).
  testbed::test::WriteTextFile(Folder + "/inner.nsh", "@nosuch | probe y\r\n@probe -n inner-after\r\n");
  testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, "", "@fs0:\\inner.nsh\r\n@probe -n %lasterror%\r\n");
  EXPECT_FALSE(Has(Run, "inner-after")) << Run.Out;
  EXPECT_FALSE(Has(Run, kInvalidPipe)) << Run.Out;
  EXPECT_FALSE(Has(Run, "probe y")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe 0xe none []") || Has(Run, "probe 0xE none []")) << Run.Out;
  EXPECT_FALSE(std::filesystem::exists(Folder + "/out.txt"));
}

TEST(PipeImageTest, TheRightSideMayRedirectItsOutput) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, "probe -n x | probe y > fs0:\\out.txt");
  EXPECT_FALSE(Has(Run, "probe y")) << Run.Out;
  std::ifstream In(Folder + "/out.txt", std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::string Expected = "\xFF\xFE";
  for (char C : std::string("probe y ucs2 [probe x none []/]\r\n")) {
    Expected += C;
    Expected += '\0';
  }
  EXPECT_EQ(Bytes, Expected);
}

}  // namespace
}  // namespace shellcore::test

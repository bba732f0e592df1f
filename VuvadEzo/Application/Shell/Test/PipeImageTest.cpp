// Pipes in the real shell: what the right side reads (UCS-2 or ASCII memory file), nesting, the
// forms that are no pipe, the refused forms and redirection around a pipe. What a run prints is
// compared whole, after the start-up mapping table.
#include "ProbeRun.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace shellcore::test {
namespace {

const std::string kMap = testbed::test::kOneFolderMappingTable;
const std::string kInvalidPipe = "Invalid use of pipe (|).\n";
const std::string kNoSuch =
    "'nosuch' is not recognized as an internal or external command, operable program, or script file.\n";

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
    EXPECT_TRANSCRIPT(kMap + C.Expected + "\n", Run.Out) << C.Command << "\n" << Run.Err;
    EXPECT_EQ(Run.Status, 0) << C.Command << "\n" << Run.Out << Run.Err;
  }
}

TEST(PipeImageTest, TheLeftSidesOutputGoesIntoThePipe) {
  REQUIRE_WORKING_SHELL();
  testbed::test::ShellRunResult Run = RunInProbeFolder(ProbeFolder(), "echo hidden | echo shown");
  EXPECT_TRANSCRIPT(kMap + "shown\n", Run.Out);
}

TEST(PipeImageTest, AHelpRequestGoesIntoThePipeOnce) {
  REQUIRE_WORKING_SHELL();
  // The whole line becomes "help set -? | probe x"; its left side is expanded again on its own.
  testbed::test::ShellRunResult Run = RunInProbeFolder(ProbeFolder(), "set -? | probe x");
  // The help page is the Level-2 library's text: the probe's one line holds it, whatever it says.
  std::vector<std::string> Printed = testbed::test::Lines(testbed::test::TextAfter(Run.Out, kMap));
  ASSERT_EQ(Printed.size(), 1u) << Run.Out;
  EXPECT_EQ(Printed[0].rfind("probe x ucs2 [Displays, creates, changes or deletes environment variables./", 0), 0u)
      << Run.Out;
  EXPECT_EQ(Printed[0].back(), ']') << Run.Out;
}

TEST(PipeImageTest, QuotedAndEscapedBarsAreNoPipe) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // Scripts keep the quotes that the startup command line would lose.
  testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, "", "@probe -n \"a|b\"\r\n@probe -n x^|y\r\n"
                                                                   "@probe -n \"q|r\" | probe s\r\n");
  // The last line: a quoted bar before a real one.
  EXPECT_TRANSCRIPT(kMap +
                        "probe a|b none []\n"
                        "probe x|y none []\n"
                        "probe s ucs2 [probe q|r none []/]\n",
                    Run.Out);
}

TEST(PipeImageTest, RefusedForms) {
  REQUIRE_WORKING_SHELL();
  struct Case {
    std::string Command, Printed;
  };
  const std::vector<Case> Cases = {
      {"probe -n x |", kInvalidPipe},
      {"probe -n x |a", kInvalidPipe},
      {"| probe y", kInvalidPipe},
      {"nosuch | probe y", kNoSuch},
      {"probe -n x | nosuch", kNoSuch},
      // The left side's output already goes to the pipe.
      {"probe -n x > fs0:\\out.txt | probe y",
       "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n" + kInvalidPipe},
  };
  std::string Folder = ProbeFolder();
  for (const Case &C : Cases) {
    testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, C.Command);
    EXPECT_TRANSCRIPT(kMap + C.Printed, Run.Out) << C.Command;
  }
  // A first stage that names nothing: nothing runs, no pipe message, "lasterror" is 0xe, and the
  // failing line ends its script (the caller goes on).
  testbed::test::WriteTextFile(Folder + "/inner.nsh", "@nosuch | probe y\r\n@probe -n inner-after\r\n");
  testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, "", "@fs0:\\inner.nsh\r\n@probe -n %lasterror%\r\n");
  EXPECT_TRANSCRIPT(kMap + kNoSuch + "probe 0xE none []\n", Run.Out);
  EXPECT_FALSE(std::filesystem::exists(Folder + "/out.txt"));
}

TEST(PipeImageTest, TheRightSideMayRedirectItsOutput) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  testbed::test::ShellRunResult Run = RunInProbeFolder(Folder, "probe -n x | probe y > fs0:\\out.txt");
  EXPECT_TRANSCRIPT(kMap, Run.Out);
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

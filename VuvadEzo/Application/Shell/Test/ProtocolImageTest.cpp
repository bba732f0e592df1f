// The shell protocol as a program started by the real shell sees it, in each release: GUID names
// both ways, the read-only variables of the start-up, help texts, Execute with an environment
// array (in place and in a nested shell), the "ShellOpt" variable of a nested shell and help from
// a man file at the root of the volume the shell was loaded from. FS0 holds probe.efi and
// protprobe.efi (Probe/ProtocolProbe.cpp, one line per call: "protprobe ..." with hexadecimal
// statuses). What a run prints is compared whole.
#include "ProbeRun.h"

#include <filesystem>
#include <vector>

namespace shellcore::test {
namespace {

namespace fs = std::filesystem;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

const std::string kMap = testbed::test::kOneFolderMappingTable;

std::string Images() { return IsOlderRelease() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR; }
std::string ExitOption() { return IsOlderRelease() ? "-_exit" : "-exit"; }

// ProbeFolder with protprobe.efi (and, when asked, the shell image as Shell.efi) in its root.
std::string Folder(bool WithShell = false) {
  std::string Dir = ProbeFolder();
  fs::copy_file(Images() + "/ShellProtocolProbe.efi", Dir + "/protprobe.efi");
  if (WithShell) fs::copy_file(Images() + "/Shell.efi", Dir + "/Shell.efi");
  return Dir;
}

// Lines run from a script that first makes FS0: current.
ShellRunResult RunLines(const std::string &Dir, const std::string &Lines, const std::string &Options = "") {
  ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Dir;
  Request.Script = "@fs0:\r\n" + Lines;
  if (!Options.empty()) Request.ShellOptions = Options;
  return testbed::test::RunShell(Request);
}

struct LineCase {
  std::string Line, Printed;  // one script line, what it prints after the start-up map
};

void ExpectLines(const std::string &Dir, const std::vector<LineCase> &Cases) {
  for (const LineCase &C : Cases) {
    ShellRunResult Run = RunLines(Dir, "@" + C.Line + "\r\n");
    EXPECT_TRANSCRIPT(kMap + C.Printed, Run.Out) << C.Line << "\n" << Run.Err;
  }
}

// The banner of a nested shell without "-noversion".
std::string Banner() {
  return std::string("UEFI Interactive Shell v") + (IsOlderRelease() ? "2.1" : "2.2") +
         "\nMAV II\nUEFI v2.70 (Qor testbed, 0x00010000)\n";
}

TEST(ProtocolImageTest, GuidNamesBothWays) {
  REQUIRE_WORKING_SHELL();
  ExpectLines(Folder(), {
      // A protocol the handle-parsing library names, and back from its GUID.
      {"protprobe -guid LoadedImage", "protprobe guid=0 5B1B31A1 name=0 LoadedImage\n"},
      {"protprobe -guid NoSuchProtocolName", "protprobe guid=800000000000000E 0\n"},
      // A name registered by the program is found both ways in the same run.
      {"protprobe -reg ProbeThing", "protprobe reg=0 from=0 same=1 name=0 ProbeThing\n"},
      {"protprobe -null", "protprobe null=8000000000000002,8000000000000002,8000000000000002,8000000000000002\n"},
  });
}

// The variables start-up sets for programs to read. "profiles" lists the profiles the command
// libraries registered (Driver1 and Debug1 among them; the registry's profile list is tested
// natively).
TEST(ProtocolImageTest, ReadOnlyVariablesOfTheStartUp) {
  REQUIRE_WORKING_SHELL();
  std::string Version = IsOlderRelease() ? "2.1" : "2.2";
  ExpectLines(Folder(), {
      {"protprobe -show profiles vevadarovsupport vevadarovversion uefiversion",
       "protprobe show profiles=;Driver1;Debug1; vevadarovsupport=3 vevadarovversion=" + Version +
           " uefiversion=2.70\n"},
  });
}

TEST(ProtocolImageTest, HelpTextOfFilesProgramsAndCommands) {
  REQUIRE_WORKING_SHELL();
  std::string Dir = Folder();
  WriteTextFile(Dir + "/foo.man",
                ".TH foo 0 \"Foo tool\"\r\n.SH NAME\r\nfoo - does foo\r\n.SH SYNOPSIS\r\nfoo [x]\r\n");
  ExpectLines(Dir, {
      {"protprobe -help foo NAME", "protprobe help=0 [foo - does foo/]\n"},
      {"protprobe -help foo SYNOPSIS", "protprobe help=0 [foo [x]/]\n"},
      // Without sections: the whole page.
      {"protprobe -help foo", "protprobe help=0 [foo - does foo/foo [x]/]\n"},
      // A program's ".efi" ending, in any case, is dropped before the man-file name is made:
      // probe.efi has no man file, so its string package answers (its title names "probe").
      {"protprobe -help probe.efi SYNOPSIS", "protprobe help=0 [probe [-n] [tag]/]\n"},
      {"protprobe -help probe.EFI SYNOPSIS", "protprobe help=0 [probe [-n] [tag]/]\n"},
      // A help string's title is compared with case.
      {"protprobe -help PROBE SYNOPSIS", "protprobe help=800000000000000E []\n"},
      // A built-in command's help comes from the registry's man file (its strings).
      {"protprobe -help exit SYNOPSIS", "protprobe help=0 [EXIT [/b] [exit-code]/]\n"},
      {"protprobe -help nosuchthing NAME", "protprobe help=800000000000000E []\n"},
  });
}

// Execute with "foo=inner bar=only": the line sees both, the caller's "foo" is back afterwards and
// "bar" is gone again (on the next line too).
constexpr const char *kEnvironmentRun =
    "protprobe show foo=inner bar=only\n"
    "protprobe execute=0 exec=0 after foo=outer bar=(none)\n"
    "protprobe show foo=outer bar=(none)\n";

// The array replaces the whole environment ("path" too), so the line names the program by its
// full path.
constexpr const char *kEnvironmentLines =
    "@set foo outer\r\n"
    "@protprobe -env \"fs0:\\protprobe.efi -show foo bar\" foo=inner bar=only\r\n"
    "@protprobe -show foo bar\r\n";

TEST(ProtocolImageTest, ExecuteWithAnEnvironmentInANestedShell) {
  REQUIRE_WORKING_SHELL();
  // A nested shell starts from the shell's own file: the shell that runs the probe is FS0:\Shell.efi.
  std::string Dir = Folder(true);
  WriteTextFile(Dir + "/env.nsh", kEnvironmentLines);
  ShellRunResult Run = RunLines(Dir, "@Shell.efi -nostartup -noversion -nomap " + ExitOption() + " fs0:\\env.nsh\r\n");
  // The nested shell announces itself: the line ran there.
  EXPECT_TRANSCRIPT(kMap + Banner() + kMap + kEnvironmentRun, Run.Out) << Run.Err;
}

TEST(ProtocolImageTest, ExecuteWithAnEnvironmentInPlace) {
  REQUIRE_WORKING_SHELL();
  ShellRunResult Run = RunLines(Folder(), kEnvironmentLines, "-nostartup -noversion -nonest");
  if (IsOlderRelease()) {
    // The older release has no "-nonest" (it always nests): the shell refuses the option.
    EXPECT_TRANSCRIPT("The argument '-nonest' is incorrect.\n", Run.Out);
    return;
  }
  // No nested shell: no second map, no banner.
  EXPECT_TRANSCRIPT(kMap + kEnvironmentRun, Run.Out) << Run.Err;
}

TEST(ProtocolImageTest, ShellOptVariableGivesANestedShellItsOptions) {
  REQUIRE_WORKING_SHELL();
  std::string Dir = Folder(true);
  struct Case {
    std::string ShellOpt, NestedStart;  // what the nested shell prints before the probe runs
  };
  const std::vector<Case> Cases = {{"", Banner() + kMap}, {"-noversion", kMap}, {"-nomap -noversion", ""}};
  for (const Case &C : Cases) {
    std::string Set = C.ShellOpt.empty() ? "" : "@protprobe -setopt \"" + C.ShellOpt + "\"\r\n";
    ShellRunResult Run = RunLines(Dir, Set + "@Shell.efi -nostartup " + ExitOption() + " probe -n inner\r\n");
    std::string SetPrinted = C.ShellOpt.empty() ? "" : "protprobe setopt=0\n";
    EXPECT_TRANSCRIPT(kMap + SetPrinted + C.NestedStart + "probe inner none []\n", Run.Out)
        << "'" << C.ShellOpt << "'\n" << Run.Err;
  }
  // An option "ShellOpt" does not know stops the nested shell before it runs anything.
  ShellRunResult Run = RunLines(
      Dir, "@protprobe -setopt -nosuchoption\r\n@Shell.efi -nostartup " + ExitOption() + " probe -n inner\r\n");
  EXPECT_TRANSCRIPT(kMap + "protprobe setopt=0\nThe argument '-nosuchoption' is incorrect.\n", Run.Out);
}

TEST(ProtocolImageTest, HelpFromAManFileAtTheRootOfTheShellsVolume) {
  REQUIRE_WORKING_SHELL();
  // FS0 (current, the probe) and FS1 (a shell image and foo.man at its root). The nested shell
  // runs a script that leaves only FS0's root on "path", so FS1 is neither the current directory
  // nor on "path": only a shell loaded from FS1 finds foo.man there.
  std::string Dir = Folder(true);
  WriteTextFile(Dir + "/h.nsh", "@set path fs0:\\\r\n@help foo -section NAME\r\n");
  std::string Other = testing::TempDir() + "probe-" + SHELL_TEST_RELEASE + "-shellvolume";
  fs::remove_all(Other);
  fs::create_directories(Other);
  fs::copy_file(Images() + "/Shell.efi", Other + "/Shell.efi");
  WriteTextFile(Other + "/foo.man", ".TH foo 0 \"Foo tool\"\r\n.SH NAME\r\nfoo - from the shell's volume\r\n");
  struct Case {
    std::string Shell;
    bool Found;
  };
  for (const Case &C : std::vector<Case>{{"fs1:\\Shell.efi", true}, {"fs0:\\Shell.efi", false}}) {
    ShellRunRequest Request;
    Request.Release = SHELL_TEST_RELEASE;
    Request.Folder = Dir;
    Request.TestbedOptions = "--fs " + Other;
    Request.Script = "@fs0:\r\n@" + C.Shell + " -nostartup -noversion " + ExitOption() + " fs0:\\h.nsh\r\n";
    ShellRunResult Run = testbed::test::RunShell(Request);
    // What the nested shell's script printed, after its own mapping table (of two volumes).
    std::vector<std::string> Printed = testbed::test::Lines(Run.Out);
    ASSERT_FALSE(Printed.empty()) << Run.Err;
    EXPECT_EQ(Printed.back(), C.Found ? "foo - from the shell's volume" : "No help could be found for command 'foo'.")
        << C.Shell << "\n" << Run.Out << Run.Err;
    EXPECT_EQ(testbed::test::CountOf(Run.Out, "Mapping table"), 2u) << Run.Out;
  }
}

}  // namespace
}  // namespace shellcore::test

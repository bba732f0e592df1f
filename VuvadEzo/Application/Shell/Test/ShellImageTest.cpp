// The real shell image on the testbed (one release per executable): the banner, the shell's own
// options, the startup count-down with its keys, command-line expansion as a script sees it,
// "lasterror" after an unknown command, mapping changes and the read-only variables.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Testbed/MalformedImages.h"
#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::Has;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

const std::string kRelease = SHELL_TEST_RELEASE;
const bool kOlder = kRelease == "older";
const std::string kExit = kOlder ? "-_exit" : "-exit";

// The output's lines without their line ends.
std::vector<std::string> Lines(const std::string &Out) {
  std::vector<std::string> Result;
  std::string Line;
  for (char C : Out) {
    if (C == '\n') {
      Result.push_back(Line);
      Line.clear();
    } else if (C != '\r') {
      Line += C;
    }
  }
  if (!Line.empty()) Result.push_back(Line);
  return Result;
}

std::string Describe(const ShellRunResult &Run) {
  return "status " + std::to_string(Run.Status) + "\n--- out ---\n" + Run.Out + "\n--- err ---\n" + Run.Err +
         "\n--- log (tail) ---\n" + Run.Log.substr(Run.Log.size() > 3000 ? Run.Log.size() - 3000 : 0);
}

std::string NotRecognized(const std::string &Word) {
  return "'" + Word + "' is not recognized as an internal or external command, operable program, or script file.";
}

ShellRunRequest Request(const std::string &Name) {
  ShellRunRequest R;
  R.Release = kRelease;
  R.Folder = testing::TempDir() + Name;
  mkdir(R.Folder.c_str(), 0755);
  return R;
}

TEST(ShellBanner, ShowsLevelVersionSupplierAndFirmware) {
  ShellRunRequest R = Request("banner");
  R.ShellOptions = "-nostartup";
  R.Command = "fs0:";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  std::vector<std::string> Out = Lines(Run.Out);
  ASSERT_GE(Out.size(), 3u) << Describe(Run);
  EXPECT_EQ(Out[0], kOlder ? "UEFI Interactive Shell v2.1" : "UEFI Interactive Shell v2.2") << Describe(Run);
  EXPECT_EQ(Out[1], "MAV II");
  EXPECT_EQ(Out[2].rfind("UEFI v2.", 0), 0u) << Out[2];

  R.ShellOptions = "-nostartup -noversion";
  Run = RunShell(R);
  EXPECT_FALSE(Has(Run.Out, "MAV II")) << Describe(Run);
}

// The shell's own options, each row one run with a startup.nsh in FS0: that announces itself
// (an unknown word, so that no command library is needed).
TEST(ShellOptions, Table) {
  struct Case {
    const char *What;
    std::string Options;
    std::string Keys;
    int Status;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  } const Cases[] = {
      {"-nostartup skips startup.nsh", "-nostartup -noversion " + kExit, "", 0, {}, {"startupmark"}},
      {"startup.nsh after the count-down", "-noversion " + kExit, "", 0,
       {"Press ESC in 5 seconds to skip startup.nsh or any other key to continue.", NotRecognized("startupmark")},
       {}},
      {"-nointerrupt: no count-down", "-noversion -nointerrupt " + kExit, "", 0, {NotRecognized("startupmark")},
       {"Press ESC"}},
      {"-delay 2", "-noversion -delay 2 " + kExit, "", 0, {"in 2 seconds", NotRecognized("startupmark")},
       {"in 5 seconds", "in 3 seconds"}},
      {"-delay :3", "-noversion -delay :3 " + kExit, "", 0, {"in 3 seconds"}, {"in 5 seconds"}},
      {"-delay last keeps 5", "-noversion " + kExit + " -delay", "", 0, {"in 5 seconds"}, {}},
      {"-delay:3 is no option", "-noversion -delay:3", "", 1, {"The argument '-delay:3' is incorrect."},
       {"startupmark"}},
      {"the initial map", "-nostartup -noversion " + kExit, "", 0, {"Mapping table", "FS0: Alias(s):"}, {}},
      {"-nomap: no initial map", "-nostartup -noversion -nomap " + kExit, "", 0, {}, {"Mapping table"}},
      {"-noconsoleout: standard output refuses writes", "-nostartup -noversion -noconsoleout " + kExit +
       " echo visiblemark", "", 0, {}, {"visiblemark"}},
      {"unknown option", "-noversion -bogus", "", 1, {"The argument '-bogus' is incorrect."}, {"startupmark"}},
      {"ESC skips the script", "-noversion " + kExit, "{ESC}", 0, {"in 5 seconds"}, {"startupmark"}},
      {"another key runs it at once", "-noversion " + kExit, "x", 0, {"in 5 seconds", NotRecognized("startupmark")},
       {"in 4 seconds"}},
      // No prompt loop: the shell ends (status 0) instead of waiting for keys that never come (3).
      {"-noconsolein runs startup.nsh and ends", "-noversion -noconsolein", "", 0, {NotRecognized("startupmark")},
       {}},
      {"-startup with a startup command runs only startup.nsh", "-noversion -nointerrupt -startup " + kExit +
       " startcmdmark", "", 0, {NotRecognized("startupmark")}, {"startcmdmark"}},
      // With "-exit" the shell's status is the command's: not found (so a nested shell's caller learns it).
      {"a startup command replaces startup.nsh", "-noversion " + kExit + " startcmdmark a -b", "", 1,
       {NotRecognized("startcmdmark")}, {"startupmark", "Press ESC"}},
  };
  for (const Case &C : Cases) {
    ShellRunRequest R = Request("options");
    testbed::test::WriteTextFile(R.Folder + "/startup.nsh", "startupmark\r\n");
    R.ShellOptions = C.Options;
    R.Keys = C.Keys;
    ShellRunResult Run = RunShell(R);
    EXPECT_EQ(Run.Status, C.Status) << C.What << "\n" << Describe(Run);
    for (const std::string &Text : C.Present) EXPECT_TRUE(Has(Run.Out, Text)) << C.What << ": " << Text << "\n" << Describe(Run);
    for (const std::string &Text : C.Absent) EXPECT_FALSE(Has(Run.Out, Text)) << C.What << ": " << Text << "\n" << Describe(Run);
  }
}

// A script's lines go through the same expansion as typed lines.
TEST(ShellCommandLine, ExpansionTable) {
  struct Case {
    std::string Line;
    std::string Expected;  // the line echo prints
  } const Cases[] = {
      {"echo ^# sharp", "# sharp"},
      {"echo a # comment", "a"},
      {"echo %nosuch%.", "."},
      {"echo \"%nosuch%\"", "%nosuch%"},
      {"echo ^%vevadarovsupport^%", "%vevadarovsupport%"},
      {"echo 50%", "50%"},
      {"echo [%vevadarovsupport%]", "[3]"},
      {"echo %vevadarovversion%", kOlder ? "2.1" : "2.2"},
      {"echo a^ b", "a b"},
      {"say hello-alias", "hello-alias"},
      {"say %vevadarovsupport% # after", "3"},
  };
  std::string Script = "@echo -off\r\nalias -v say echo\r\n";
  for (const Case &C : Cases) Script += "echo ~~\r\n" + C.Line + "\r\n";
  Script += "echo ~~\r\n";
  ShellRunRequest R = Request("expansion");
  R.Script = Script;
  ShellRunResult Run = RunShell(R);
  std::vector<std::string> Out = Lines(Run.Out);
  std::vector<std::string> Got;
  for (size_t At = 0; At < Out.size(); At++) {
    if (Out[At] == "~~" && At + 1 < Out.size() && Out[At + 1] != "~~") Got.push_back(Out[At + 1]);
    else if (Out[At] == "~~" && At + 1 < Out.size()) Got.push_back("");
  }
  ASSERT_EQ(Got.size(), std::size(Cases)) << Describe(Run);
  for (size_t At = 0; At < Got.size(); At++) EXPECT_EQ(Got[At], Cases[At].Expected) << Cases[At].Line;
}

TEST(ShellCommandLine, UnknownCommandSetsLastErrorAndGoesOn) {
  ShellRunRequest R = Request("lasterror");
  R.Script = "@echo -off\r\nnosuchthing -x\r\necho last=%lasterror%\r\nls fs0:\\ > fs0:\\ls.txt\r\n"
             "echo mid=%lasterror%\r\n\"unclosed ls\r\necho again=%lasterror%\r\nls fs0:\\ > fs0:\\ls.txt\r\n"
             "# only a comment\r\necho still=%lasterror%\r\n";
  ShellRunResult Run = RunShell(R);
  EXPECT_TRUE(Has(Run.Out, NotRecognized("nosuchthing"))) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "last=0xE")) << Describe(Run);
  // A first word whose quote is never closed names nothing: nothing runs, "lasterror" is 0xE.
  EXPECT_TRUE(Has(Run.Out, NotRecognized("\"unclosed"))) << Describe(Run);
  // A command that succeeds sets it to 0x0, an unclosed quote to 0xE again, and a line that is only
  // a comment leaves it alone.
  EXPECT_TRUE(Has(Run.Out, "mid=0x0")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "again=0xE")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "still=0x0")) << Describe(Run);
}

TEST(ShellCommandLine, QuestionMarkBecomesHelp) {
  ShellRunRequest R = Request("help");
  R.Command = "echo -?";
  ShellRunResult Run = RunShell(R);
  // help prints echo's help text (its synopsis names the command in capitals), not "-?".
  EXPECT_FALSE(Has(Run.Out, "-?\r\n")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "ECHO")) << Describe(Run);
}

TEST(ShellCommandLine, MappingChanges) {
  ShellRunRequest R = Request("mapping");
  // A failing mapping change ends the script, so it comes last.
  R.Script = "@echo -off\r\nfs0:\r\necho cwd=%cwd%.\r\na:b:\r\nnosuchmap:\r\necho after\r\n";
  ShellRunResult Run = RunShell(R);
  EXPECT_TRUE(Has(Run.Out, "cwd=FS0:.")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, NotRecognized("a:b:"))) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "'nosuchmap:' is not a valid mapping.")) << Describe(Run);
  EXPECT_FALSE(Has(Run.Out, "after")) << Describe(Run);
}

TEST(ShellVariables, ReadOnlyVariablesDescribeTheShell) {
  ShellRunRequest R = Request("readonly");
  R.Script = "@echo -off\r\necho v=%vevadarovversion% s=%vevadarovsupport% u=%uefiversion% n=[%nonesting%]\r\n";
  ShellRunResult Run = RunShell(R);
  EXPECT_TRUE(Has(Run.Out, std::string("v=") + (kOlder ? "2.1" : "2.2") + " s=3 u=2.")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, kOlder ? "n=[]" : "n=[False]")) << Describe(Run);
  if (!kOlder) {
    R.ShellOptions += " -nonest";
    Run = RunShell(R);
    EXPECT_TRUE(Has(Run.Out, "n=[True]")) << Describe(Run);
  }
}

// Non-volatile environment variables and aliases live in the variable state file, so a second
// run over the same file (as `./fw run` does with build/run/variables.state) still has them;
// volatile ones do not survive.
TEST(ShellVariables, EnvironmentAndAliasesPersistInTheStateFile) {
  ShellRunRequest R = Request("persist");
  R.State = testing::TempDir() + "persist.state";
  std::remove(R.State.c_str());
  R.Script = "@echo -off\r\nset pv persisted\r\nset -v vv gone\r\nalias pa echo\r\n";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  R.Script = "";
  R.Command = "pa [%pv%][%vv%]";
  Run = RunShell(R);
  EXPECT_TRUE(Has(Run.Out, "[persisted][]")) << Describe(Run);
}

// A machine killed in the middle of "set" keeps the variable: the testbed dies right after its
// Nth state-file write, for every N until the run ends by itself, and every time the next run
// finds the old value or the new one.
TEST(ShellVariables, ANonVolatileVariableSurvivesAKillDuringSet) {
  ShellRunRequest R = Request("durable");
  std::string Seed = testing::TempDir() + "durable.seed.state";
  std::remove(Seed.c_str());
  R.State = Seed;
  R.Command = "set k old";
  ASSERT_EQ(RunShell(R).Status, 0);
  R.State = testing::TempDir() + "durable.state";
  bool Finished = false;
  for (int Writes = 1; Writes <= 20 && !Finished; Writes++) {
    SCOPED_TRACE("killed after state-file write " + std::to_string(Writes));
    testbed::test::WriteTextFile(R.State, testbed::test::ReadFile(Seed));
    R.Command = "set k new";
    R.TestbedOptions = "--stop-after-state-writes " + std::to_string(Writes);
    ShellRunResult Run = RunShell(R);
    Finished = Run.Status == 0;
    ASSERT_TRUE(Finished || (Run.Status == 137 && Has(Run.Err, "stopped after state-file write"))) << Describe(Run);
    R.Command = "echo [%k%]";
    R.TestbedOptions = "";
    Run = RunShell(R);
    EXPECT_TRUE(Has(Run.Out, "[new]") || (!Finished && Has(Run.Out, "[old]"))) << Describe(Run);
  }
  EXPECT_TRUE(Finished);
}

// Inside a script a failing ordinary command does not stop it; a failing flow-control command
// does, with the script's line number (the older release has only the command-error message).
// Variables are replaced before redirection operators are looked for.
TEST(ShellCommandLine, ScriptFailuresAndRedirectionAfterExpansion) {
  ShellRunRequest R = Request("scripterrors");
  R.Script = "@echo -off\r\nls fs0:\\nosuchdir\r\nset -v target fs0:\\viavar.txt\r\necho via-var > %target%\r\n"
             "type fs0:\\viavar.txt\r\nif a == then\r\necho never\r\n";
  ShellRunResult Run = RunShell(R);
  EXPECT_TRUE(Has(Run.Out, "via-var")) << Describe(Run);
  EXPECT_FALSE(Has(Run.Out, "never")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, kOlder ? "Command Error Status: Aborted" : "Script Error Status: Aborted (line number 6)"))
      << Describe(Run);
  EXPECT_FALSE(testbed::test::ReadFile(R.Folder + "/viavar.txt").empty());
}

// The startup command reaches the shell as written: quotes of words without a space, '^' escapes
// and words with spaces (which the shell quotes again when it joins the startup command).
TEST(ShellRunHarness, StartupCommandArrivesAsWritten) {
  struct Case {
    std::string Command;
    std::string Printed;
  } const Cases[] = {
      {"echo \"a|b\" tail", "a|b tail"},
      {"echo \"c d\"  e", "c d e"},
      {"echo x^|y", "x|y"},
      {"echo \"\" z", " z"},
  };
  for (const Case &C : Cases) {
    ShellRunRequest R = Request("harness");
    R.ShellOptions += " -nomap";
    R.Command = C.Command;
    ShellRunResult Run = RunShell(R);
    EXPECT_EQ(Lines(Run.Out), std::vector<std::string>{C.Printed}) << C.Command << "\n" << Describe(Run);
  }
}

// An exit request is set, never toggled: "exit 7" as the startup command with "-exit" ends the
// shell with the exit command's own code (a toggle would cancel it and leave the shell waiting for
// keys, status 3).
TEST(ShellExit, ExitAsTheStartupCommandKeepsItsCode) {
  ShellRunRequest R = Request("exitcode");
  R.Command = "exit 7";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 1) << Describe(Run);
  EXPECT_TRUE(Has(Run.Err, "returned EFI_STATUS 0x7")) << Describe(Run);

  R.Command = "exit";
  Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
}

// A 'Q' at a page break stops only the command that was paging: the next prompt's command prints.
TEST(ShellPrompt, PagingStateIsResetBeforeEveryPrompt) {
  ShellRunRequest R = Request("paging");
  std::string Big;
  for (int Line = 0; Line < 80; Line++) Big += "line " + std::to_string(Line) + "\r\n";
  testbed::test::WriteTextFile(R.Folder + "/big.txt", Big);
  R.Keys = "type -b fs0:\\big.txt{ENTER}{WAIT 100}q{WAIT 100}echo after-quit{ENTER}exit{ENTER}";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "line 1")) << Describe(Run);
  EXPECT_FALSE(Has(Run.Out, "line 79")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "\nafter-quit")) << Describe(Run);
}

// Images that break the placement rules of PE/COFF (made from the real hello image, one header
// field changed each) are refused by load and when run as a command: a failing "lasterror" or
// the load error, never a fault, and the real image still runs afterwards. A fault inside a loaded image is
// reported against that image, with its name and the offset inside it.
TEST(ShellCommandLine, MalformedImagesAreRefusedAndFaultsNameTheImage) {
  ShellRunRequest R = Request("malformed");
  std::string Images = kOlder ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::string Hello = testbed::test::ReadFile(Images + "/TestbedHelloImage.efi");
  std::vector<testbed::test::MalformedImage> Variants =
      testbed::test::MalformedImages(std::vector<uint8_t>(Hello.begin(), Hello.end()));
  ASSERT_EQ(Variants.size(), 8u);
  testbed::test::WriteTextFile(R.Folder + "/hello.efi", Hello);
  R.Script = "@echo -off\r\n";
  for (size_t Index = 0; Index < Variants.size(); Index++) {
    std::string Name = "bad" + std::to_string(Index) + ".efi";
    testbed::test::WriteTextFile(R.Folder + "/" + Name,
                                 std::string(Variants[Index].Bytes.begin(), Variants[Index].Bytes.end()));
    R.Script += "load fs0:\\" + Name + "\r\necho LOAD" + std::to_string(Index) + "=%lasterror%\r\n";
  }
  R.Script += "fs0:\\hello.efi\r\necho alive\r\n";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  for (size_t Index = 0; Index < Variants.size(); Index++) {
    SCOPED_TRACE(Variants[Index].What);
    std::string Marker = "LOAD" + std::to_string(Index) + "=";
    size_t At = Run.Out.find(Marker);
    ASSERT_NE(At, std::string::npos) << Describe(Run);
    EXPECT_NE(Run.Out.substr(At + Marker.size(), 3), "0x0") << Describe(Run);
  }
  EXPECT_TRUE(Has(Run.Out, "Hello from the testbed's test image.")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "alive")) << Describe(Run);
  EXPECT_FALSE(Has(Run.Err, "fault")) << Describe(Run);

  // Run as a command: an image that cannot start ends a script, so each runs as the startup
  // command of a shell of its own; the shell reports the load error and ends as it should.
  R.Script = "";
  for (size_t Index = 0; Index < Variants.size(); Index++) {
    SCOPED_TRACE(Variants[Index].What);
    R.Command = "fs0:\\bad" + std::to_string(Index) + ".efi";
    Run = RunShell(R);
    EXPECT_TRUE(Run.Status == 0 || Run.Status == 1) << Describe(Run);
    EXPECT_TRUE(Has(Run.Out, "Load Error")) << Describe(Run);
    EXPECT_FALSE(Has(Run.Out, "Hello from")) << Describe(Run);
    EXPECT_FALSE(Has(Run.Err, "fault")) << Describe(Run);
  }

  R.Command = "fs0:\\hello.efi fault";
  Run = RunShell(R);
  EXPECT_TRUE(Has(Run.Err, "testbed: fault in image code at RIP 0x")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Err, ", hello.efi+0x")) << Describe(Run);
}

// A first word that names a ".nsh" file (found with the ending added, in the current directory or
// along "path") runs it as a script with the rest of the line as its arguments.
TEST(ShellCommandLine, ScriptsFoundByName) {
  ShellRunRequest R = Request("scripts");
  testbed::test::WriteTextFile(R.Folder + "/sub.nsh", "@echo -off\r\necho in-sub %1 [%2]\r\n");
  mkdir((R.Folder + "/efi").c_str(), 0755);
  mkdir((R.Folder + "/efi/tools").c_str(), 0755);
  testbed::test::WriteTextFile(R.Folder + "/efi/tools/pathy.nsh", "@echo -off\r\necho on-the-path\r\n");
  R.Keys = "pathy{ENTER}fs0:{ENTER}sub x9{ENTER}sub.nsh \"a b\" c{ENTER}exit{ENTER}";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "on-the-path")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "in-sub x9 []")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "in-sub \"a b\" [c]") || Has(Run.Out, "in-sub a b [c]")) << Describe(Run);
}

// Any other file found runs as an image with the line as its load options; "lasterror" takes the
// image's exit status (cut to 32 bits) or the load status without its top bit, and an image that
// is no application reports EFI_UNSUPPORTED (0x3).
TEST(ShellCommandLine, ImagesRunWithTheirLoadOptions) {
  ShellRunRequest R = Request("images");
  std::string Images = kOlder ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::string Hello = testbed::test::ReadFile(Images + "/TestbedHelloImage.efi");
  ASSERT_FALSE(Hello.empty());
  testbed::test::WriteTextFile(R.Folder + "/hello.efi", Hello);
  testbed::test::WriteTextFile(R.Folder + "/hello.bin", Hello);
  testbed::test::WriteTextFile(R.Folder + "/exitimg.efi", testbed::test::ReadFile(Images + "/TestbedExitImage.efi"));
  testbed::test::WriteTextFile(R.Folder + "/driver.efi", testbed::test::ReadFile(Images + "/TestbedDriverImage.efi"));
  testbed::test::WriteTextFile(R.Folder + "/bad.efi", "MZ but no image");
  R.Keys = "fs0:{ENTER}hello a1 \"b 2\"{ENTER}echo l1=%lasterror%{ENTER}exitimg{ENTER}echo l2=%lasterror%{ENTER}"
           "hello.bin{ENTER}driver{ENTER}echo l3=%lasterror%{ENTER}bad{ENTER}echo l4=%lasterror%{ENTER}exit{ENTER}";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "Hello from the testbed's test image.")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "Load options: hello a1 \"b 2\"")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "l1=0x0")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "ExitImage: going down")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "l2=0x15")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "Load options: hello.bin")) << Describe(Run);
  if (!kOlder) EXPECT_TRUE(Has(Run.Out, "The image is not an application.")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "Command Error Status: Unsupported")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "l3=0x3")) << Describe(Run);
  // An image that cannot be loaded: the load status without its top bit.
  EXPECT_TRUE(Has(Run.Out, "Command Error Status: Load Error")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "l4=0x1")) << Describe(Run);
}

// "startup.nsh" beside the shell image: started from FS0:\apps\shell\ (not on "path"), the shell
// finds the script through its own device and file path; "startup.nsh" at the root (on "path")
// is only the fallback.
TEST(ShellStartup, ScriptBesideTheImageComesFirst) {
  std::string Folder = testing::TempDir() + "beside";
  std::string Images = kOlder ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  for (const char *Dir : {"", "/apps", "/apps/shell"}) mkdir((Folder + Dir).c_str(), 0755);
  testbed::test::WriteTextFile(Folder + "/apps/shell/Shell.efi", testbed::test::ReadFile(Images + "/Shell.efi"));
  testbed::test::WriteTextFile(Folder + "/apps/shell/startup.nsh", "besidemark\r\n");
  testbed::test::WriteTextFile(Folder + "/startup.nsh", "rootmark\r\n");
  std::string Base = testing::TempDir() + "beside-run";
  std::remove((Base + ".state").c_str());
  testbed::test::ProgramRun Run = testbed::test::RunImage(
      TESTBED_PROGRAM, Folder + "/apps/shell/Shell.efi -noversion -nointerrupt " + kExit,
      "--virtual-clock --fs " + Folder + " --state " + Base + ".state", Base);
  EXPECT_TRUE(Has(Run.Out, NotRecognized("besidemark"))) << Run.Out << Run.Err;
  EXPECT_FALSE(Has(Run.Out, "rootmark")) << Run.Out;

  std::remove((Folder + "/apps/shell/startup.nsh").c_str());
  Run = testbed::test::RunImage(TESTBED_PROGRAM, Folder + "/apps/shell/Shell.efi -noversion -nointerrupt " + kExit,
                                "--virtual-clock --fs " + Folder + " --state " + Base + ".state", Base);
  EXPECT_TRUE(Has(Run.Out, NotRecognized("rootmark"))) << Run.Out << Run.Err;
}

// The prompt, fed by keys: the current directory in the prompt after "fs0:", "exit" ends it.
TEST(ShellPrompt, ShowsTheCurrentDirectoryAndEndsOnExit) {
  ShellRunRequest R = Request("prompt");
  R.Keys = "fs0:{ENTER}exit{ENTER}";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "Shell> ")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, "FS0:\\> ")) << Describe(Run);

  // On a grid the same session leaves the prompts on the screen rows.
  R.Grid = "80x25";
  Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  EXPECT_TRUE(Has(Run.Screen, "Shell> fs0:")) << Run.Screen;
  EXPECT_TRUE(Has(Run.Screen, "FS0:\\> exit")) << Run.Screen;
}

}  // namespace

// The real shell image on the testbed (one release per executable): the banner, the shell's own
// options, the startup count-down with its keys, command-line expansion as a script sees it,
// "lasterror" after an unknown command, mapping changes and the read-only variables. What the
// shell prints is compared whole; substring checks only for other libraries' texts and the
// testbed's fault reports (addresses).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Testbed/MalformedImages.h"
#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::Has;
using testbed::test::Lines;
using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::TextAfter;

const std::string kRelease = SHELL_TEST_RELEASE;
const bool kOlder = kRelease == "older";
const std::string kExit = kOlder ? "-_exit" : "-exit";

const std::string kMap = testbed::test::kOneFolderMappingTable;

std::string Describe(const ShellRunResult &Run) {
  return "status " + std::to_string(Run.Status) + "\n--- out ---\n" + Run.Out + "\n--- err ---\n" + Run.Err +
         "\n--- log (tail) ---\n" + Run.Log.substr(Run.Log.size() > 3000 ? Run.Log.size() - 3000 : 0);
}

std::string NotRecognized(const std::string &Word) {
  return "'" + Word + "' is not recognized as an internal or external command, operable program, or script file.";
}

// The count-down before startup.nsh, from From seconds down to To.
std::string CountDown(int From, int To = 1) {
  std::string Text;
  for (int Seconds = From; Seconds >= To; Seconds--) {
    Text += "Press ESC in " + std::to_string(Seconds) + " seconds to skip startup.nsh or any other key to continue.";
  }
  return Text + "\n";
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
  EXPECT_TRANSCRIPT(std::string(kOlder ? "UEFI Interactive Shell v2.1" : "UEFI Interactive Shell v2.2") +
                        "\nMAV II\nUEFI v2.70 (Qor testbed, 0x00010000)\n" + kMap,
                    Run.Out);

  R.ShellOptions = "-nostartup -noversion";
  Run = RunShell(R);
  EXPECT_TRANSCRIPT(kMap, Run.Out);
}

// The shell's own options, each row one run with a startup.nsh in FS0: that announces itself
// (an unknown word, so that no command library is needed).
TEST(ShellOptions, Table) {
  const std::string Startup = "Shell> startupmark\n" + NotRecognized("startupmark") + "\n";
  struct Case {
    const char *What;
    std::string Options;
    std::string Keys;
    int Status;
    std::string Printed;
  } const Cases[] = {
      {"-nostartup skips startup.nsh (the initial map stays)", "-nostartup -noversion " + kExit, "", 0, kMap},
      {"startup.nsh after the count-down", "-noversion " + kExit, "", 0, kMap + CountDown(5) + Startup},
      {"-nointerrupt: no count-down", "-noversion -nointerrupt " + kExit, "", 0, kMap + "\n" + Startup},
      {"-delay 2", "-noversion -delay 2 " + kExit, "", 0, kMap + CountDown(2) + Startup},
      {"-delay :3", "-noversion -delay :3 " + kExit, "", 0, kMap + CountDown(3) + Startup},
      {"-delay last keeps 5", "-noversion " + kExit + " -delay", "", 0, kMap + CountDown(5) + Startup},
      {"-delay:3 is no option", "-noversion -delay:3", "", 1, "The argument '-delay:3' is incorrect.\n"},
      {"-nomap: no initial map", "-nostartup -noversion -nomap " + kExit, "", 0, ""},
      {"-noconsoleout: standard output refuses writes",
       "-nostartup -noversion -noconsoleout " + kExit + " echo visiblemark", "", 0, ""},
      {"unknown option", "-noversion -bogus", "", 1, "The argument '-bogus' is incorrect.\n"},
      {"ESC skips the script", "-noversion " + kExit, "{ESC}", 0, kMap + CountDown(5, 5)},
      {"another key runs it at once", "-noversion " + kExit, "x", 0, kMap + CountDown(5, 5) + Startup},
      // No prompt loop: the shell ends (status 0) instead of waiting for keys that never come (3).
      {"-noconsolein runs startup.nsh and ends", "-noversion -noconsolein", "", 0, kMap + CountDown(5) + Startup},
      {"-startup with a startup command runs only startup.nsh",
       "-noversion -nointerrupt -startup " + kExit + " startcmdmark", "", 0, kMap + "\n" + Startup},
      // With "-exit" the shell's status is the command's: not found (so a nested shell's caller learns it).
      {"a startup command replaces startup.nsh", "-noversion " + kExit + " startcmdmark a -b", "", 1,
       kMap + NotRecognized("startcmdmark") + "\n"},
  };
  for (const Case &C : Cases) {
    ShellRunRequest R = Request("options");
    testbed::test::WriteTextFile(R.Folder + "/startup.nsh", "startupmark\r\n");
    R.ShellOptions = C.Options;
    R.Keys = C.Keys;
    ShellRunResult Run = RunShell(R);
    EXPECT_EQ(Run.Status, C.Status) << C.What << "\n" << Describe(Run);
    EXPECT_TRANSCRIPT(C.Printed, Run.Out) << C.What;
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
  std::string Printed;
  for (const Case &C : Cases) {
    Script += C.Line + "\r\n";
    Printed += C.Expected + "\n";
  }
  ShellRunRequest R = Request("expansion");
  R.Script = Script;
  EXPECT_TRANSCRIPT(kMap + Printed, RunShell(R).Out);
}

TEST(ShellCommandLine, UnknownCommandSetsLastErrorAndGoesOn) {
  ShellRunRequest R = Request("lasterror");
  R.Script = "@echo -off\r\nnosuchthing -x\r\necho last=%lasterror%\r\nls fs0:\\ > fs0:\\ls.txt\r\n"
             "echo mid=%lasterror%\r\n\"unclosed ls\r\necho again=%lasterror%\r\nls fs0:\\ > fs0:\\ls.txt\r\n"
             "# only a comment\r\necho still=%lasterror%\r\n";
  // A first word whose quote is never closed names nothing: nothing runs, "lasterror" is 0xE. A
  // command that succeeds sets it to 0x0, an unclosed quote to 0xE again, and a line that is only a
  // comment leaves it alone.
  EXPECT_TRANSCRIPT(kMap + NotRecognized("nosuchthing") + "\nlast=0xE\nmid=0x0\n" + NotRecognized("\"unclosed") +
                        "\nagain=0xE\nstill=0x0\n",
                    RunShell(R).Out);
}

TEST(ShellCommandLine, QuestionMarkBecomesHelp) {
  ShellRunRequest R = Request("help");
  R.Command = "echo -?";
  ShellRunResult Run = RunShell(R);
  // help prints echo's help text (another library's: its synopsis names the command in capitals),
  // not "-?".
  EXPECT_FALSE(Has(Run.Out, "-?\r\n")) << Describe(Run);
  EXPECT_TRUE(Has(Run.Out, kMap + "display text or control text output\r\nECHO [-on|-off]\r\n")) << Describe(Run);
}

TEST(ShellCommandLine, MappingChanges) {
  ShellRunRequest R = Request("mapping");
  // A failing mapping change ends the script, so it comes last.
  R.Script = "@echo -off\r\nfs0:\r\necho cwd=%cwd%.\r\na:b:\r\nnosuchmap:\r\necho after\r\n";
  EXPECT_TRANSCRIPT(kMap + "cwd=FS0:.\n" + NotRecognized("a:b:") + "\n'nosuchmap:' is not a valid mapping.\n",
                    RunShell(R).Out);
}

TEST(ShellVariables, ReadOnlyVariablesDescribeTheShell) {
  ShellRunRequest R = Request("readonly");
  R.Script = "@echo -off\r\necho v=%vevadarovversion% s=%vevadarovsupport% u=%uefiversion% n=[%nonesting%]\r\n";
  EXPECT_TRANSCRIPT(kMap + (kOlder ? "v=2.1 s=3 u=2.70 n=[]\n" : "v=2.2 s=3 u=2.70 n=[False]\n"), RunShell(R).Out);
  if (!kOlder) {
    R.ShellOptions += " -nonest";
    EXPECT_TRANSCRIPT(kMap + "v=2.2 s=3 u=2.70 n=[True]\n", RunShell(R).Out);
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
  EXPECT_TRANSCRIPT(kMap + "[persisted][]\n", RunShell(R).Out);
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
  EXPECT_TRANSCRIPT(kMap + "ls: File Not Found - 'fs0:\\nosuchdir'\nvia-var\n\n"
                           "No matching 'EndIf' for 'If' statement found. Line: 6\n" +
                        (kOlder ? "Command Error Status: Aborted\n" : "Script Error Status: Aborted (line number 6)\n"),
                    RunShell(R).Out);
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
  EXPECT_TRANSCRIPT("testbed: Shell.efi returned EFI_STATUS 0x7\n", Run.Err);

  R.Command = "exit";
  Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  EXPECT_TRANSCRIPT("testbed: Shell.efi returned EFI_SUCCESS\n", Run.Err);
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
  std::string Page;  // a page of the 25-row console
  for (int Line = 0; Line < 24; Line++) Page += "line " + std::to_string(Line) + "\n";
  EXPECT_TRANSCRIPT(kMap + "Shell> type -b fs0:\\big.txt\n" + Page +
                        "Press ENTER to continue or 'Q' break:\n"
                        "Shell> echo after-quit\nafter-quit\nShell> exit\n",
                    Run.Out);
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
  EXPECT_TRANSCRIPT(kMap + "Shell> pathy\non-the-path\nShell> fs0:\nFS0:\\> sub x9\nin-sub x9 []\n"
                           "FS0:\\> sub.nsh \"a b\" c\nin-sub a b [c]\nFS0:\\> exit\n",
                    Run.Out);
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
  const std::string Greeting = "Hello from the testbed's test image.\nLoaded from a file system.\n";
  // An image that cannot be loaded: the load status without its top bit.
  EXPECT_TRANSCRIPT(kMap + "Shell> fs0:\nFS0:\\> hello a1 \"b 2\"\n" + Greeting +
                        "Load options: hello a1 \"b 2\"\n"
                        "FS0:\\> echo l1=%lasterror%\nl1=0x0\n"
                        "FS0:\\> exitimg\nExitImage: going down\n"
                        "FS0:\\> echo l2=%lasterror%\nl2=0x15\n"
                        "FS0:\\> hello.bin\n" +
                        Greeting + "Load options: hello.bin\nFS0:\\> driver\n" +
                        (kOlder ? "" : "The image is not an application.\n") +
                        "Command Error Status: Unsupported\n"
                        "FS0:\\> echo l3=%lasterror%\nl3=0x3\n"
                        "FS0:\\> bad\nCommand Error Status: Load Error\n"
                        "FS0:\\> echo l4=%lasterror%\nl4=0x1\n"
                        "FS0:\\> exit\n",
                    Run.Out);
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
  EXPECT_TRANSCRIPT(kMap + "\nShell> besidemark\n" + NotRecognized("besidemark") + "\n", Run.Out) << Run.Err;

  std::remove((Folder + "/apps/shell/startup.nsh").c_str());
  Run = testbed::test::RunImage(TESTBED_PROGRAM, Folder + "/apps/shell/Shell.efi -noversion -nointerrupt " + kExit,
                                "--virtual-clock --fs " + Folder + " --state " + Base + ".state", Base);
  EXPECT_TRANSCRIPT(kMap + "\nShell> rootmark\n" + NotRecognized("rootmark") + "\n", Run.Out) << Run.Err;
}

// The prompt, fed by keys: the current directory in the prompt after "fs0:", "exit" ends it.
TEST(ShellPrompt, ShowsTheCurrentDirectoryAndEndsOnExit) {
  ShellRunRequest R = Request("prompt");
  R.Keys = "fs0:{ENTER}exit{ENTER}";
  ShellRunResult Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  EXPECT_TRANSCRIPT(kMap + "Shell> fs0:\nFS0:\\> exit\n", Run.Out);

  // On a grid the same session leaves the prompts on the screen rows (the mapping's long row takes
  // two).
  R.Grid = "80x25";
  Run = RunShell(R);
  EXPECT_EQ(Run.Status, 0) << Describe(Run);
  std::vector<std::string> Map = Lines(kMap);
  Map.insert(Map.begin() + 3, "");
  std::string Rows;
  for (const std::string &Row : Map) Rows += Row + "\n";
  EXPECT_TRANSCRIPT(Rows + "Shell> fs0:\nFS0:\\> exit\n", testbed::test::ScreenText(Run));
}

}  // namespace

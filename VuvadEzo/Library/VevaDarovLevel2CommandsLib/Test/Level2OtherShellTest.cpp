// map, date, time, timezone, set, reset, load and parse in the real shell on the `testbed`
// program, in both releases. Each case is a script of steps: a command line, what it prints and,
// where the command keeps it, the "lasterror" it leaves (echoed after the step).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

// Both names go into folder names and are compared as text further down. The load test takes any
// name but "older" as current, while the check of reset's help looks for "current", so another
// release needs changes in both.
const char *const kReleases[] = {"current", "older"};

// One line of a script and what must follow it. RunSteps joins the steps of a list into one script
// for a single shell run, so a step sees the clock, variables and mappings left by the steps
// before it.
struct Step {
  std::string Command;
  std::string Output;            // what the command prints ("\n" stands for "\r\n")
  const char *Status = nullptr;  // "lasterror" after it, lower case; nullptr: not checked
};

// Turns "a\nb" into "a\r\nb". Text that already has "\r\n" would get a second '\r', so expected
// outputs are written with "\n" alone.
std::string Crlf(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
  return Text;
}

// The transcript after the script's start marker, with load addresses and lasterror normalised.
std::string AfterMarker(const std::string &Out) {
  // RunSteps echoes this marker after "@echo -off" and "fs0:", so whatever the shell prints at its
  // start and for those two lines is cut away.
  const std::string Marker = "==start\r\n";
  size_t At = Out.find(Marker);
  // Without the marker the whole output is kept behind a note that no script expects, so the
  // comparison fails and shows what the shell did print.
  std::string Text = At == std::string::npos ? "(no start marker) " + Out : Out.substr(At + Marker.size());
  // The load address is not something a test can predict, so the expected texts say "loaded at X".
  Text = std::regex_replace(Text, std::regex("loaded at [0-9A-Fa-f]+"), "loaded at X");
  // Status values are compared without case.
  std::string Result;
  std::smatch Match;
  // Matches the line that "echo =%lasterror%" leaves, so "=0xE" becomes "=0xe" and equals a Status
  // of "0xe". The rest of the transcript keeps its case and is compared exactly.
  std::regex Status("=0x([0-9A-Fa-f]+)\r\n");
  auto Begin = Text.cbegin();
  // Begin and Match point into Text, so the changed copy is built in Result and Text must stay
  // untouched while the loop runs.
  while (std::regex_search(Begin, Text.cend(), Match, Status)) {
    Result += std::string(Begin, Match[0].first) + "=0x" + Lower(Match[1].str()) + "\r\n";
    Begin = Match[0].second;
  }
  // Adds what follows the last status line, or the whole text if there was none.
  return Result + std::string(Begin, Text.cend());
}

// The name is the same on every run of the tests, so folders and files of an earlier run may still
// be there. Tests that need a fresh state file remove it first, and copied files are truncated.
std::string Folder(const std::string &Name) { return testing::TempDir() + "level2other-" + Name; }

// ASSERT_TRUE needs a function that returns void, and it leaves only this function: after a failed
// copy the calling test goes on to its next statement.
void CopyFile(const std::string &From, const std::string &To) {
  std::ifstream In(From, std::ios::binary);
  ASSERT_TRUE(In.good()) << From;
  std::ofstream Out(To, std::ios::binary | std::ios::trunc);
  Out << In.rdbuf();
}

// Runs the steps as one script and compares the whole transcript after the marker.
ShellRunResult RunSteps(const char *Release, const std::string &Name, const std::vector<Step> &Steps,
                        const std::string &TestbedOptions = "", const std::string &State = "") {
  ShellRunRequest Request;
  Request.Release = Release;
  // A test that puts files on FS0 beforehand must build the same name: "load" here and the release
  // "older" give Folder("load-older").
  Request.Folder = Folder(Name + "-" + Release);
  // The result is ignored because the folder may exist already, either from an earlier run or
  // because the test has just filled it.
  mkdir(Request.Folder.c_str(), 0755);
  Request.TestbedOptions = TestbedOptions;
  Request.State = State;
  // Echo is switched off so that the command lines stay out of the transcript, and "fs0:" makes
  // the test's folder current, so that steps can name files without a path.
  Request.Script = "@echo -off\r\nfs0:\r\necho ==start\r\n";
  std::string Expected;
  for (const Step &S : Steps) {
    Request.Script += S.Command + "\r\n";
    Expected += Crlf(S.Output);
    // The echo must follow its command at once, before another command can change lasterror. A
    // Status of "0x2" adds the line "=0x2" to the expected text.
    if (S.Status != nullptr) {
      Request.Script += "echo =%lasterror%\r\n";
      Expected += std::string("=") + S.Status + "\r\n";
    }
  }
  ShellRunResult Run = RunShell(Request);
  // The transcript is compared as a whole, so unexpected output fails the test even from a step
  // whose Status is nullptr, and one wrong step shows together with everything around it.
  EXPECT_EQ(AfterMarker(Run.Out), Expected) << Name << " (" << Release << ")\n--- stderr ---\n" << Run.Err;
  return Run;
}

// The steps share one clock, so their order matters. Two-digit years turn at 98: 97 is read as
// 2097 and 98 as 1998. The plain "date" and "time" at the end of each list show that the refused
// values before them changed nothing.
TEST(Level2OtherShellTest, DateAndTime) {
  for (const char *Release : kReleases) {
    RunSteps(Release, "date",
             {
                 {"date", "01/01/2025\n", "0x0"},
                 {"date 8/4/97", "", "0x0"},
                 {"date", "08/04/2097\n", "0x0"},
                 {"date -sfo", "ShellCommand,\"date\"\nDate,\"04\",\"08\",\"2097\"\n", "0x0"},
                 {"date 8/4/98", "", "0x0"},
                 {"date", "08/04/1998\n", nullptr},
                 {"date 0000008/000004/000097", "", "0x0"},
                 {"date", "08/04/2097\n", nullptr},
                 {"date 2/30/2020", "date: Invalid argument - '2/30/2020'\n", "0x2"},
                 {"date 13/1/2020", "date: Invalid argument - '13/1/2020'\n", "0x2"},
                 {"date 8-4-97", "date: Invalid argument - '8-4-97'\n", "0x2"},
                 {"date 8/4", "date: Invalid argument - '8/4'\n", "0x2"},
                 {"date 1/1/2025 x", "date: Too many arguments.\n", "0x2"},
                 {"date -x", "date: Unknown flag - '-x'\n", "0x2"},
                 {"date", "08/04/2097\n", nullptr},
             });
    // Zones are given in minutes: 480 is 8 * 60 and shows as UTC+08:00, -60 as UTC-01:00, and 2000
    // is refused. "9:51" sets the seconds to 0, and a time given without -tz keeps the zone. For
    // -d, 1 and 3 are taken but 2 is not.
    RunSteps(Release, "time",
             {
                 {"time 9:51 -tz 480", "", "0x0"},
                 {"time", "09:51:00 (UTC+08:00)\n", "0x0"},
                 {"time 9:51:30", "", "0x0"},
                 {"time -d", "09:51:30 (UTC+08:00) DST: Not Affected\n", "0x0"},
                 {"time -d 1", "", "0x0"},
                 {"time -d", "09:51:30 (UTC+08:00) DST: Affected\n", nullptr},
                 {"time -d 3", "", "0x0"},
                 {"time -d", "09:51:30 (UTC+08:00) DST: Affected and Adjusted\n", nullptr},
                 {"time -d 2", "time: Bad value - '2' for flag - '-d'\n", "0x2"},
                 {"time -tz 2000", "time: Bad value - '2000' for flag - '-tz'\n", "0x2"},
                 {"time -tz -60", "", "0x0"},
                 {"time", "09:51:30 (UTC-01:00)\n", nullptr},
                 {"time -tz _l", "", "0x0"},
                 {"time", "09:51:30 (LOCAL)\n", nullptr},
                 {"time 9", "time: Invalid argument - '9'\n", "0x2"},
                 {"time 9:", "time: Invalid argument - '9:'\n", "0x2"},
                 {"time 9:51:30:1", "time: Invalid argument - '9:51:30:1'\n", "0x2"},
                 {"time 24:00", "time: Invalid argument - '24:00'\n", "0x2"},
                 {"time 1:00 2:00", "time: Too many arguments.\n", "0x2"},
                 {"time", "09:51:30 (LOCAL)\n", nullptr},
             });
  }
}

// "timezone -s" refuses 5:15, yet "time -tz" can set an offset such as -15 minutes that the list
// does not have. "timezone -f" then says so, in a text without a line end, and the status echo
// follows directly on it.
TEST(Level2OtherShellTest, TimeZones) {
  for (const char *Release : kReleases) {
    RunSteps(
        Release, "timezone",
        {
            {"timezone -s -7:00", "", "0x0"},
            {"timezone", "UTC-07:00\n", "0x0"},
            {"timezone -f", "UTC-07:00, Arizona, Chihuahua, La Paz, Mazatlan, Mountain Time (US & Canada)\n", "0x0"},
            {"timezone -s 5:30", "", "0x0"},
            {"timezone", "UTC+05:30\n", nullptr},
            {"timezone -s 5:15", "timezone: Invalid argument - '5:15'\n", "0x2"},
            {"timezone -s 1 -l", "timezone: Invalid argument - '-l or -f'\n", "0x2"},
            {"timezone -s", "timezone: Missing argument for flag - '-s'\n", "0x2"},
            {"timezone x", "timezone: Too many arguments.\n", "0x2"},
            {"timezone", "UTC+05:30\n", nullptr},
            {"timezone -s _local", "", "0x0"},
            {"timezone", "LOCAL\n", nullptr},
            {"timezone -f", "LOCAL    , Local Time\n", nullptr},
            {"time -tz -15", "", "0x0"},
            {"timezone -f", "UTC-00:15\nNo additional information known.", "0x0"},
            {"time -tz 0", "", "0x0"},
            {"timezone", "UTC+00:00\n", nullptr},
        });
    // The list: every zone once, west to east, local time last.
    ShellRunRequest Request;
    Request.Release = Release;
    Request.Folder = Folder(std::string("timezone-list-") + Release);
    // This run is a single command without the script's marker, so the checks search the output
    // instead of comparing all of it.
    Request.Command = "timezone -l";
    ShellRunResult Run = RunShell(Request);
    std::string Out = Run.Out;
    size_t First = Out.find("UTC-12:00, International Date Line West\r\n");
    size_t Middle = Out.find("UTC+05:45, Kathmandu\r\n");
    size_t Last = Out.find("LOCAL    , Local Time\r\n");
    // npos is the largest size_t, so a missing Middle fails the second comparison by itself. A
    // missing Last would pass it, which is why Last is checked separately.
    EXPECT_NE(First, std::string::npos) << Out;
    EXPECT_LT(First, Middle);
    EXPECT_LT(Middle, Last);
    EXPECT_NE(Last, std::string::npos);
    // Counting starts at the first zone, so that lines printed before the list do not matter, and
    // a zone left out or listed twice changes the 36. The min keeps the iterator within the string
    // when First is npos.
    EXPECT_EQ(std::count(Out.begin() + std::min(First, Out.size()), Out.end(), '\n'), 36) << Out;
  }
}

// The clock the commands set is the machine's: a second run over the same state sees it.
TEST(Level2OtherShellTest, ClockSurvivesTheRun) {
  for (const char *Release : kReleases) {
    std::string State = Folder(std::string("clock-") + Release + ".state");
    // A state file left by an earlier run would carry its clock into this one. The result is
    // ignored because there may be no such file.
    std::remove(State.c_str());
    // The two runs have different names and so different folders; the state file is all that the
    // test hands from the first to the second.
    RunSteps(Release, "clock-set", {{"date 12/24/2030", "", "0x0"}, {"timezone -s 1:00", "", "0x0"}}, "", State);
    RunSteps(Release, "clock-read", {{"date", "12/24/2030\n", "0x0"}, {"timezone", "UTC+01:00\n", "0x0"}}, "", State);
  }
}

// Names are set right-aligned in eight columns: "myvar" gets three blanks, "keep" four, and
// "longername", being longer, none. Variables set with -v are gone in the next run, the others
// stay in the state file.
TEST(Level2OtherShellTest, EnvironmentVariables) {
  for (const char *Release : kReleases) {
    std::string State = Folder(std::string("set-") + Release + ".state");
    // Removed once per release, before the first run only: the two later runs depend on what the
    // first one stored.
    std::remove(State.c_str());
    RunSteps(Release, "set",
             {
                 {"set -v myvar 12", "", nullptr},
                 {"set myvar", "   myvar = 12\n", nullptr},
                 {"set nosuch", "set: Environment Variable 'nosuch' not defined.\n", nullptr},
                 {"set -d myvar", "", nullptr},
                 {"set myvar", "set: Environment Variable 'myvar' not defined.\n", nullptr},
                 {"set -d myvar x", "set: Too many arguments.\n", nullptr},
                 {"set a b c", "set: Too many arguments.\n", nullptr},
                 {"set -d", "set: Missing argument for flag - '-d'\n", nullptr},
                 {"set -q", "set: Unknown flag - '-q'\n", nullptr},
                 {"set lasterror 5", "set: Unable to set lasterror\n", nullptr},
                 {"set -d cwd", "set: Environment Variable 'cwd' could not be deleted.\n", nullptr},
                 {"set keep 7", "", nullptr},
                 {"set -v gone 8", "", nullptr},
                 {"set longername value", "", nullptr},
                 {"set longername", "longername = value\n", nullptr},
             },
             "", State);
    // Only the non-volatile variable is there after the machine starts again.
    RunSteps(Release, "set-again",
             {
                 {"set keep", "    keep = 7\n", nullptr},
                 {"set gone", "set: Environment Variable 'gone' not defined.\n", nullptr},
             },
             "", State);
    // The listing shows every variable as "name = value".
    ShellRunRequest Request;
    Request.Release = Release;
    Request.Folder = Folder(std::string("set-list-") + Release);
    // This is the third run over the same state, so "keep" and "longername" must have come from
    // the file. Other variables are listed too, hence the search for single lines.
    Request.State = State;
    Request.Command = "set";
    ShellRunResult Run = RunShell(Request);
    EXPECT_NE(Run.Out.find("    keep = 7\r\n"), std::string::npos) << Run.Out;
    EXPECT_NE(Run.Out.find("longername = value\r\n"), std::string::npos) << Run.Out;
  }
}

// The "10 bytes" for "Done" are four characters and the terminator at two bytes each. The line end
// in the expected reports matters: "status 0x0\n" proves that no text was passed, whereas "again"
// follows a colon.
TEST(Level2OtherShellTest, ResetReachesTheMachine) {
  struct Case {
    const char *Command;
    const char *Out;  // in the transcript; nullptr: nothing checked
    const char *Err;  // the testbed's report of ResetSystem; nullptr: no reset at all
  } const kCases[] = {
      {"reset", nullptr, "testbed: ResetSystem cold, status 0x0\n"},
      {"reset -c", nullptr, "testbed: ResetSystem cold, status 0x0\n"},
      {"reset -w", nullptr, "testbed: ResetSystem warm, status 0x0\n"},
      {"reset -w again", nullptr, "testbed: ResetSystem warm, status 0x0: again\n"},
      {"reset -s Done", "Reset with Done (10 bytes)", "testbed: ResetSystem shutdown, status 0x0: Done\n"},
      {"reset -w -c", "reset: Too many arguments.\r\n", nullptr},
      {"reset now", "reset: Too many arguments.\r\n", nullptr},
  };
  for (const char *Release : kReleases) {
    for (const Case &C : kCases) {
      // Each case has its own run, since a reset that works leaves no shell to go on with.
      ShellRunRequest Request;
      Request.Release = Release;
      Request.Folder = Folder(std::string("reset-") + Release);
      Request.Command = C.Command;
      ShellRunResult Run = RunShell(Request);
      if (C.Out != nullptr) {
        EXPECT_NE(Run.Out.find(C.Out), std::string::npos) << C.Command << " (" << Release << "): " << Run.Out;
      }
      if (C.Err != nullptr) {
        EXPECT_NE(Run.Err.find(C.Err), std::string::npos) << C.Command << " (" << Release << "): " << Run.Err;
        EXPECT_EQ(Run.Status, 0) << C.Command;
      } else {
        // Looks for the bare name, so that a reset of any kind fails a case that must be refused.
        EXPECT_EQ(Run.Err.find("ResetSystem"), std::string::npos) << C.Command << " (" << Release << "): " << Run.Err;
      }
    }
  }
  // The older release has no "-fwui"; the testbed does not offer booting to setup, so the current
  // release refuses to ask for it and does not reset.
  for (const char *Release : kReleases) {
    ShellRunRequest Request;
    Request.Release = Release;
    Request.Folder = Folder(std::string("reset-fwui-") + Release);
    Request.Command = "reset -fwui";
    ShellRunResult Run = RunShell(Request);
    EXPECT_EQ(Run.Err.find("ResetSystem"), std::string::npos) << Release << ": " << Run.Err;
    // Only the older release's message is checked; for the current one it is enough here that no
    // reset was reported.
    if (std::string(Release) == "older") {
      EXPECT_NE(Run.Out.find("reset: Unknown flag - '-fwui'"), std::string::npos) << Run.Out;
    }
    // Its help text offers the option only where it exists.
    Request.Command = "help reset";
    // The request is used again with only the command changed, and Run now holds the output of the
    // help command.
    Run = RunShell(Request);
    EXPECT_NE(Run.Out.find("reset [-s [string]]"), std::string::npos) << Run.Out;
    // Comparing two truth values covers both directions: the option must be in the current
    // release's help and must be absent from the older one's.
    EXPECT_EQ(Run.Out.find("-fwui") != std::string::npos, std::string(Release) == "current") << Run.Out;
  }
}

TEST(Level2OtherShellTest, LoadDriversAndRefuseApplications) {
  // The X is what AfterMarker puts in place of the address. Connected is kept apart because -nc
  // loads the driver without connecting it, so those steps expect Loaded alone.
  const std::string Loaded = "Load test driver: started.\nImage 'FS0:\\drv.efi' loaded at X - Success\n";
  const std::string Connected = "Load test driver: asked to connect.\n";
  const std::string NotDriver = "Image 'FS0:\\app.efi' is not a driver.\n";
  for (const char *Release : kReleases) {
    std::string Images = std::string(Release) == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
    std::string Dir = Folder(std::string("load-") + Release);
    // This is the folder that RunSteps will use as FS0 for the name "load". It is made here
    // because the images must be in it before the shell starts.
    mkdir(Dir.c_str(), 0755);
    CopyFile(Images + "/Level2LoadTestDriver.efi", Dir + "/drv.efi");
    CopyFile(Images + "/Level2LoadTestFailingDriver.efi", Dir + "/fail.efi");
    CopyFile(Images + "/Level2LoadTestApplication.efi", Dir + "/app.efi");
    // Arguments are handled one by one and a failure does not stop the rest: after "nosuch.efi"
    // the driver is still loaded, but the status stays 0xe. The second step loads drv.efi again,
    // so loading the same file twice must work.
    RunSteps(Release, "load",
             {
                 {"load drv.efi", Loaded + Connected, "0x0"},
                 {"load -nc drv.efi", Loaded, "0x0"},
                 {"load app.efi", NotDriver, "0x7"},
                 {"load fail.efi",
                  "Load test failing driver: started.\nImage 'FS0:\\fail.efi' error in StartImage: Aborted\n", "0x7"},
                 {"load nosuch.efi -nc drv.efi", "load: File not found - 'nosuch.efi'\n" + Loaded, "0xe"},
                 // Every failed load fails the command, not only one of the last argument.
                 {"load -nc app.efi drv.efi", NotDriver + Loaded, "0x7"},
                 {"load -nc drv.efi app.efi", Loaded + NotDriver, "0x7"},
                 {"load", "load: Too few arguments.\n", "0x2"},
                 {"load -x drv.efi", "load: Unknown flag - '-x'\n", "0x2"},
             });
  }
}

TEST(Level2OtherShellTest, Mappings) {
  const std::string Fs0Path = "PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)";
  const std::string Fs1Path = "PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0002,0x800,0x1FF800)";
  // Builds one table entry with the name right-aligned in ten columns: "FS0:" gets six blanks,
  // "HD0a1:" four. Names must not be longer than ten characters, because the unsigned subtraction
  // would wrap round.
  auto Entry = [](const std::string &Name, const std::string &Aliases, const std::string &Path) {
    return std::string(10 - Name.size(), ' ') + Name + " Alias(s):" + Aliases + "\n          " + Path + "\n";
  };
  const std::string Header = "Mapping table\n";
  const std::string Fs0 = Entry("FS0:", "HD0a1:;BLK1:", Fs0Path);
  const std::string Fs1 = Entry("FS1:", "HD0b1:;BLK3:", Fs1Path);
  for (const char *Release : kReleases) {
    // FS0 (the test's folder) and FS1, each on its own stand-in disk, and one disk image.
    std::string Second = Folder(std::string("map-second-") + Release);
    // The folder and the disk image must exist before the shell starts, since the testbed's
    // options name them.
    mkdir(Second.c_str(), 0755);
    std::string Disk = Folder(std::string("map-") + Release + ".img");
    testbed::test::WriteTextFile(Disk, std::string(1 << 20, '\0'));
    std::string Options = "--fs " + Second + " --disk " + Disk;
    // The steps share one mapping table, so "floppy" shows among the aliases of FS0 until it is
    // deleted. Listing accepts "fs0" without the colon, but deleting and adding need the full
    // name. A listing that finds nothing still leaves 0x0, while a failed deletion leaves 0x2.
    RunSteps(
        Release, "map",
        {
            {"map fs0", Header + Fs0, "0x0"},
            {"map f*", Header + Fs0 + Fs1, "0x0"},
            {"map xyz", Header + "map: Cannot find mapped device - 'xyz'\n", "0x0"},
            {"map -sfo fs1", "ShellCommand,\"map\"\nMappings,\"FS1:\",\"" + Fs1Path + "\",\"HD0b1:;BLK3:\"\n", "0x0"},
            {"map -c", Header + Entry("HD0a1:", "FS0:;BLK1:", Fs0Path) + Entry("HD0b1:", "FS1:;BLK3:", Fs1Path), "0x0"},
            {"map -t hd", Header + Fs0 + Fs1, "0x0"},
            {"map -t cd", Header + "map: No mapping found.\n", "0x0"},
            {"map -t hd,zz", Header + Fs0 + Fs1 + "map: Invalid argument - 'zz'\n", "0x2"},
            {"map -t HD", "map: Invalid argument - 'HD'\n", "0x2"},
            {"map floppy fs0:", Header + Entry("FS0:", "HD0a1:;BLK1:;floppy:", Fs0Path), "0x0"},
            {"map floppy", Header + Entry("FS0:", "HD0a1:;BLK1:;floppy:", Fs0Path), "0x0"},
            {"map -d floppy:", "", "0x0"},
            {"map -d floppy:", "map: Cannot find mapped device - 'floppy:'\n", "0x2"},
            {"map -d fs0", "map: Cannot find mapped device - 'fs0'\n", "0x2"},
            {"map -d x -v", "map: Parameters conflict.\n", "0x2"},
            {"map fl_y fs0:", "map: Invalid argument - 'fl_y'\n", "0x2"},
            {"map x fs0", "map: Invalid argument - 'fs0'\n", "0x2"},
            {"map a b c", "map: Too many arguments.\n", "0x2"},
            {"map -q", "map: Unknown flag - '-q'\n", "0x2"},
            {"map -r fs1", Header + Fs1, "0x0"},
            {"map -u fs0", Header + Fs0, "0x0"},
            {"mount fs1", Header + Fs1, "0x0"},
        },
        Options);
    // The whole table: file systems first, then the block devices without one.
    ShellRunRequest Request;
    Request.Release = Release;
    Request.Folder = Folder(std::string("map-") + Release);
    Request.TestbedOptions = Options;
    Request.Command = "map";
    std::string Out = RunShell(Request).Out;
    // Takes the last table in the output, in case one was also printed before the command ran. FS0
    // and FS1 must follow the header directly, which proves that the file systems come first.
    size_t First = Out.rfind(Crlf(Header + Fs0 + Fs1));
    // ASSERT, not EXPECT, because the next search starts at First and would mean nothing with
    // npos.
    ASSERT_NE(First, std::string::npos) << Out;
    EXPECT_NE(Out.find("     BLK0: Alias(s):", First), std::string::npos) << Out;
  }
}

// "Not found" goes on the cursor's own row, below the header, and overwrites nothing.
TEST(Level2OtherShellTest, NotFoundOnTheCurrentRow) {
  for (const char *Release : kReleases) {
    ShellRunRequest Request;
    Request.Release = Release;
    Request.Folder = Folder(std::string("map-screen-") + Release);
    Request.Grid = "80x25";
    // With -nomap and no startup script, the table on the screen can only be the one "map xyz"
    // printed.
    Request.ShellOptions = "-nostartup -noversion -nomap";
    Request.Script = "@echo -off\r\necho before\r\nmap xyz\r\necho after\r\n";
    std::string Screen = RunShell(Request).Screen;
    EXPECT_NE(Screen.find("before"), std::string::npos) << Screen;
    // Each " *\n *" allows blanks at the ends of a row but only one line break, so the header, the
    // message and "after" must be on three successive rows. An empty row between them, or a
    // message written over the header, fails the match.
    std::regex Rows("Mapping table *\n *map: Cannot find mapped device - 'xyz' *\n *after");
    EXPECT_TRUE(std::regex_search(Screen, Rows)) << Screen;
  }
}

TEST(Level2OtherShellTest, ParseStandardFormat) {
  // Written to the file as it is, so the line ends are spelled "\r\n" here. The second
  // "ShellCommand" row starts a second command's output, which is what "-s 2" picks; "^\"" stands
  // for a quote inside a value.
  const std::string Listing =
      "ShellCommand,\"ls\"\r\n"
      "VolumeInfo,\"DATA\",\"1048576\",\"FALSE\",\"512\",\"4096\"\r\n"
      "FileInfo,\"FS0:\\a.txt\",\"10\",\"16\",\"a\",\"01:02:03\",\"01.02.2024\",\"01:02:03\",\"01.02.2024\","
      "\"01:02:03\",\"01.02.2024\"\r\n"
      "FileInfo,\"FS0:\\b ^\"q^\".txt\",\"20\",\"24\",\"a\",\"01:02:03\",\"01.02.2024\",\"01:02:03\","
      "\"01.02.2024\",\"01:02:03\",\"01.02.2024\"\r\n"
      "ShellCommand,\"ls\"\r\n"
      "VolumeInfo,\"OTHER\",\"2048\",\"TRUE\",\"512\",\"1024\"\r\n";
  // Columns count from 1 and the row's name is the first, so a FileInfo row here has 11. Asking
  // for column 12 gives this message once for each of the two rows, whereas column 20 prints
  // nothing and leaves 0x0.
  const std::string Missing = "parse: Missing argument for flag - 'Column Index'\n";
  for (const char *Release : kReleases) {
    std::string Dir = Folder(std::string("parse-") + Release);
    mkdir(Dir.c_str(), 0755);
    testbed::test::WriteTextFile(Dir + "/list.sfo", Listing);
    // The single byte is the "1" that column 3 of ls's FileInfo row must show, both through the
    // file and through the pipe.
    testbed::test::WriteTextFile(Dir + "/only.txt", "x");
    // A directory to name in place of a file, for the "is not a file" step.
    mkdir((Dir + "/sub").c_str(), 0755);
    // "-i" counts only rows with the given name: "FileInfo 3 -i 2" gives 20, the size in the
    // second FileInfo row. An instance of the command's output that does not exist, as with "-s
    // 3", prints nothing and is no error. The step that writes out.sfo must come before the one
    // that reads it.
    RunSteps(Release, "parse",
             {
                 {"parse list.sfo VolumeInfo 2", "DATA\n", "0x0"},
                 {"parse list.sfo FileInfo 2", "FS0:\\a.txt\nFS0:\\b \"q\".txt\n", "0x0"},
                 {"parse list.sfo FileInfo 3 -i 2", "20\n", "0x0"},
                 {"parse list.sfo VolumeInfo 2 -s 2", "OTHER\n", "0x0"},
                 {"parse list.sfo VolumeInfo 2 -s 3", "", "0x0"},
                 {"parse list.sfo FileInfo 12", Missing + Missing, "0x2"},
                 {"parse list.sfo FileInfo 20", "", "0x0"},
                 {"parse FileInfo 2", "parse: Too few arguments.\n", "0x2"},
                 {"parse list.sfo FileInfo 2 3", "parse: Too many arguments.\n", "0x2"},
                 {"parse nosuch.sfo FileInfo 2", "parse: Cannot open file - 'nosuch.sfo'\n", "0xe"},
                 {"parse sub FileInfo 2", "parse: 'sub' is not a file.\n", "0xe"},
                 // ls's own rows, through a file and through a pipe.
                 {"ls -sfo only.txt > out.sfo", "", nullptr},
                 {"parse out.sfo FileInfo 3", "1\n", "0x0"},
                 {"ls -sfo only.txt | parse FileInfo 3", "1\n", "0x0"},
                 {"ls -sfo only.txt | parse FileInfo 2 -i 1", "FS0:\\only.txt\n", "0x0"},
                 {"ls -sfo only.txt | parse FileInfo 2 -s 2", "", "0x0"},
             });
  }
}

}  // namespace

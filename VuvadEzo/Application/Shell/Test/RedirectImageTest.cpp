// Redirection and the shell protocol in the real shell of each release: every operator with its
// encodings and refusals, variables as targets and sources, the system table's consoles (and
// its CRC) during and after a redirected command, and Execute from a program. FS0 holds
// probe.efi (reads standard input, writes standard output) and conprobe.EFI (uses only the
// system table's consoles; "-x LINE" runs LINE through Execute). What a run prints is compared
// whole, after the start-up mapping table, and so is every file it writes.
#include "ProbeRun.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace shellcore::test {
namespace {

namespace fs = std::filesystem;

const std::string kMap = testbed::test::kOneFolderMappingTable;

const std::string kMark = "\xFF\xFE";
constexpr const char *kUnable = "Unable to redirect file.";
constexpr const char *kRedundant = "Redundant redirection specified.";

std::string Ucs2(const std::string &Ascii) {
  std::string Out;
  for (char C : Ascii) {
    Out += C;
    Out += '\0';
  }
  return Out;
}

std::string Folder() {
  std::string Dir = ProbeFolder();
  std::string Images = IsOlderRelease() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  fs::copy_file(Images + "/ShellConsoleProbe.efi", Dir + "/conprobe.EFI");
  return Dir;
}

std::string Read(const std::string &Path) { return testbed::test::ReadFile(Path); }

// Runs Line from a script that first makes FS0: current (relative targets need a current
// directory).
testbed::test::ShellRunResult RunLine(const std::string &Dir, const std::string &Line) {
  return RunInProbeFolder(Dir, "", "@fs0:\r\n@" + Line + "\r\n");
}

void Write(const std::string &Path, const std::string &Bytes) { std::ofstream(Path, std::ios::binary) << Bytes; }

TEST(RedirectImageTest, OutputOperatorsWriteTheirEncodings) {
  const std::string Line = "probe hi none []\r\n";
  const std::string None = "<none>";
  struct Case {
    std::string Before;  // a.txt before the command (None: no file)
    const char *Command;
    std::string After;   // a.txt afterwards
  };
  const std::vector<Case> Cases = {
      {None, "probe -n hi > a.txt", kMark + Ucs2(Line)},
      {None, "probe -n hi 1> a.txt", kMark + Ucs2(Line)},
      {None, "probe -n hi >a a.txt", Line},
      {None, "probe -n hi 1>a a.txt", Line},
      {kMark + Ucs2("old"), "probe -n hi > a.txt", kMark + Ucs2(Line)},
      {None, "probe -n hi >> a.txt", kMark + Ucs2(Line)},
      {kMark + Ucs2("x"), "probe -n hi >> a.txt", kMark + Ucs2("x") + Ucs2(Line)},
      {kMark + Ucs2("x"), "probe -n hi 1>> a.txt", kMark + Ucs2("x") + Ucs2(Line)},
      {"x", "probe -n hi >>a a.txt", "x" + Line},
      {"x", "probe -n hi 1>>a a.txt", "x" + Line},
      // An empty file suits both encodings.
      {"", "probe -n hi >> a.txt", kMark + Ucs2(Line)},
      {"", "probe -n hi >>a a.txt", Line},
      // The probe writes nothing to standard error: the file holds only what redirection wrote.
      {None, "probe -n hi 2> a.txt", kMark},
      {None, "probe -n hi 2>a a.txt", ""},
      {kMark + Ucs2("x"), "probe -n hi 2>> a.txt", kMark + Ucs2("x")},
      // Everything after the first operator is redirection text.
      {None, "probe -n hi > a.txt dropped", kMark + Ucs2(Line)},
  };
  std::string Dir = Folder();
  for (const Case &C : Cases) {
    fs::remove(Dir + "/a.txt");
    if (C.Before != None) Write(Dir + "/a.txt", C.Before);
    testbed::test::ShellRunResult Run = RunLine(Dir, C.Command);
    EXPECT_EQ(Read(Dir + "/a.txt"), C.After) << C.Command << "\n" << Run.Out << Run.Err;
    // With standard error redirected, the output stays on the console.
    bool ErrorOnly = std::string(C.Command).find(" 2>") != std::string::npos;
    EXPECT_TRANSCRIPT(kMap + (ErrorOnly ? Line : ""), Run.Out) << C.Command;
  }
}

TEST(RedirectImageTest, RefusedRedirectionsRunNothing) {
  struct Case {
    const char *Before;  // a.txt before: "ascii", "ucs2" or nullptr
    const char *Command;
    const char *Message;
    const char *Status;  // of the script's line, which the refusal ends
  };
  const std::vector<Case> Cases = {
      {"ascii", "probe -n hi >> a.txt", kUnable, "Invalid Parameter"},
      {"ascii", "probe -n hi 2>> a.txt", kUnable, "Invalid Parameter"},
      {"ucs2", "probe -n hi >>a a.txt", kUnable, "Invalid Parameter"},
      {nullptr, "probe -n hi > a.txt > b.txt", kRedundant, "Not Found"},
      {nullptr, "probe -n hi > a.txt 1> b.txt", kUnable, "Invalid Parameter"},
      {nullptr, "probe -n hi > a.txt 2> A.TXT", kUnable, "Invalid Parameter"},
      {nullptr, "probe -n hi > a.txt >v x", kUnable, "Invalid Parameter"},
      {nullptr, "probe < missing.txt", kUnable, "Not Found"},
      {nullptr, "probe <v nosuchvariable", kUnable, "Invalid Parameter"},
      {nullptr, "probe -n connect -r > b.txt", kUnable, "Invalid Parameter"},
  };
  std::string Dir = Folder();
  for (const Case &C : Cases) {
    fs::remove(Dir + "/a.txt");
    fs::remove(Dir + "/b.txt");
    std::string Before;
    if (C.Before != nullptr) Before = std::string(C.Before) == "ascii" ? "old" : kMark + Ucs2("old");
    if (C.Before != nullptr) Write(Dir + "/a.txt", Before);
    testbed::test::ShellRunResult Run = RunLine(Dir, C.Command);
    EXPECT_TRANSCRIPT(kMap + C.Message + "\n" + ScriptError(C.Status, 2) + "\n", Run.Out) << C.Command << "\n" << Run.Err;
    EXPECT_FALSE(fs::exists(Dir + "/b.txt")) << C.Command;
    if (C.Before != nullptr) EXPECT_EQ(Read(Dir + "/a.txt"), Before) << C.Command;
  }
}

TEST(RedirectImageTest, NulAndQuotedOperators) {
  std::string Dir = Folder();
  testbed::test::ShellRunResult Run = RunInProbeFolder(Dir, "", "@fs0:\r\n@probe -n gone > NUL\r\n@probe -n \"a > b\"\r\n");
  EXPECT_TRANSCRIPT(kMap + "probe a > b none []\n", Run.Out);
  EXPECT_FALSE(fs::exists(Dir + "/NUL"));
}

TEST(RedirectImageTest, VariablesAsTargetsAndSources) {
  std::string Dir = Folder();
  testbed::test::ShellRunResult Run = RunInProbeFolder(
      Dir, "",
      "@fs0:\r\n"
      "@probe -n one >v x\r\n"
      "@probe -n [%x%]\r\n"
      "@probe -n two >>v x\r\n"
      "@probe -n [%x%]\r\n"
      "@probe -n three 1>v x\r\n"
      "@probe -n [%x%]\r\n"
      "@probe -n err 2>v y\r\n"
      "@probe -n y=[%y%]\r\n"
      // Input from a variable reaches programs that read the system table's console.
      "@conprobe <v x\r\n"
      "@conprobe\r\n");
  // Afterwards the console and the CRC are the firmware's again.
  EXPECT_TRANSCRIPT(kMap +
                        "probe [probe one none []] none []\n"
                        "probe [probe one none []probe two none []] none []\n"
                        "probe [probe three none []] none []\n"
                        "probe err none []\n"
                        "probe y=[] none []\n"
                        "conprobe crc=ok keys=[probe three none []] argv0=FS0:\\conprobe.EFI\n"
                        "conprobe crc=ok keys=[] argv0=FS0:\\conprobe.EFI\n", Run.Out);
}

TEST(RedirectImageTest, ConsoleOfTheSystemTableFollowsRedirection) {
  std::string Dir = Folder();
  Write(Dir + "/in8.txt", "abc");
  Write(Dir + "/in16.txt", kMark + Ucs2("abc"));
  testbed::test::ShellRunResult Run =
      RunInProbeFolder(Dir, "", "@fs0:\r\n@conprobe > c.txt\r\n@conprobe >a c8.txt\r\n@conprobe <a in8.txt\r\n"
                                "@conprobe < in16.txt\r\n@conprobe\r\n");
  EXPECT_EQ(Read(Dir + "/c.txt"), kMark + Ucs2("conprobe crc=ok keys=[] argv0=FS0:\\conprobe.EFI\r\n")) << Run.Out;
  EXPECT_EQ(Read(Dir + "/c8.txt"), "conprobe crc=ok keys=[] argv0=FS0:\\conprobe.EFI\r\n") << Run.Out;
  // The current release hands a UCS-2 file's byte-order mark on as a key; the older one skips it.
  EXPECT_TRANSCRIPT(kMap + "conprobe crc=ok keys=[abc] argv0=FS0:\\conprobe.EFI\n" +
                        (IsOlderRelease() ? "conprobe crc=ok keys=[abc] argv0=FS0:\\conprobe.EFI\n"
                                          : "conprobe crc=ok keys=[\xEF\xBB\xBF" "abc] argv0=FS0:\\conprobe.EFI\n") +
                        "conprobe crc=ok keys=[] argv0=FS0:\\conprobe.EFI\n", Run.Out);
}

TEST(RedirectImageTest, ExecuteFromAProgram) {
  std::string Dir = Folder();
  // A nested shell is started from the shell's own file: run a shell from FS0 whose program
  // calls Execute; the nested shell runs the line and ends.
  std::string Images = IsOlderRelease() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  fs::copy_file(Images + "/Shell.efi", Dir + "/Shell.efi");
  std::string Exit = IsOlderRelease() ? "-_exit" : "-exit";
  testbed::test::ShellRunResult Run = RunLine(
      Dir, "Shell.efi -nostartup -noversion -nomap " + Exit + " conprobe -x \"probe -n inner\"");
  // The nested shell is started without "-noversion": its banner shows that it ran the line.
  EXPECT_TRANSCRIPT(kMap + (IsOlderRelease() ? "UEFI Interactive Shell v2.1\n" : "UEFI Interactive Shell v2.2\n") +
                        "MAV II\nUEFI v2.70 (Qor testbed, 0x00010000)\n" + kMap +
                        "probe inner none []\n"
                        "conprobe crc=ok keys=[] execute=0 exec=0 argv0=FS0:\\conprobe.EFI\n", Run.Out) << Run.Err;
  if (IsOlderRelease()) return;
  // With "-nonest" the line runs in this shell; a line that names nothing reports EFI_NOT_FOUND.
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Dir;
  Request.ShellOptions = "-nostartup -noversion -nonest";
  Request.Script = "@fs0:\r\n@conprobe -x \"probe -n inner\"\r\n@conprobe -x nosuchthing\r\n";
  Run = testbed::test::RunShell(Request);
  // No nested shell.
  EXPECT_TRANSCRIPT(kMap +
                        "probe inner none []\n"
                        "conprobe crc=ok keys=[] execute=0 exec=0 argv0=FS0:\\conprobe.EFI\n"
                        "'nosuchthing' is not recognized as an internal or external command, operable program, or "
                        "script file.\n"
                        "conprobe crc=ok keys=[] execute=0 exec=800000000000000E argv0=FS0:\\conprobe.EFI\n", Run.Out) << Run.Err;
}

TEST(RedirectImageTest, ImagesThatAreNoApplicationAreRefused) {
  std::string Dir = Folder();
  std::string Images = IsOlderRelease() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  fs::copy_file(Images + "/ShellConsoleProbeDriver.efi", Dir + "/drv.efi");
  testbed::test::ShellRunResult Run = RunInProbeFolder(Dir, "", "@fs0:\r\n@drv.efi\r\n@probe -n after\r\n");
  // The driver does not run; the refusal is a failure of the line, which ends the script.
  EXPECT_TRANSCRIPT(kMap + (IsOlderRelease() ? "" : "The image is not an application.\n") + ScriptError("Unsupported", 2) +
                        "\n", Run.Out);
  if (IsOlderRelease()) return;
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Dir;
  Request.ShellOptions = "-nostartup -noversion -nonest";
  Request.Script = "@fs0:\r\n@conprobe -x drv.efi\r\n";
  Run = testbed::test::RunShell(Request);
  EXPECT_TRANSCRIPT(kMap + "The image is not an application.\n" + ScriptError("Unsupported", 2) +
                        "\nconprobe crc=ok keys=[] execute=8000000000000003 exec=8000000000000003 argv0=FS0:\\conprobe.EFI\n", Run.Out);
}

}  // namespace
}  // namespace shellcore::test

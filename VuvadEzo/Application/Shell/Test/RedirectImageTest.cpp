// Redirection and the shell protocol in the real shell of each release: every operator with its
// encodings and refusals, variables as targets and sources, the system table's consoles (and
// its CRC) during and after a redirected command, and Execute from a program. FS0 holds
// probe.efi (reads standard input, writes standard output) and conprobe.EFI (uses only the
// system table's consoles; "-x LINE" runs LINE through Execute).
#include "ProbeRun.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace shellcore::test {
namespace {

namespace fs = std::filesystem;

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

std::string Read(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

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
    EXPECT_FALSE(Has(Run, kUnable)) << C.Command << "\n" << Run.Out;
  }
}

TEST(RedirectImageTest, RefusedRedirectionsRunNothing) {
  struct Case {
    const char *Before;  // a.txt before: "ascii", "ucs2" or nullptr
    const char *Command;
    const char *Message;
  };
  const std::vector<Case> Cases = {
      {"ascii", "probe -n hi >> a.txt", kUnable},
      {"ascii", "probe -n hi 2>> a.txt", kUnable},
      {"ucs2", "probe -n hi >>a a.txt", kUnable},
      {nullptr, "probe -n hi > a.txt > b.txt", kRedundant},
      {nullptr, "probe -n hi > a.txt 1> b.txt", kUnable},
      {nullptr, "probe -n hi > a.txt 2> A.TXT", kUnable},
      {nullptr, "probe -n hi > a.txt >v x", kUnable},
      {nullptr, "probe < missing.txt", kUnable},
      {nullptr, "probe <v nosuchvariable", kUnable},
      {nullptr, "probe -n connect -r > b.txt", kUnable},
  };
  std::string Dir = Folder();
  for (const Case &C : Cases) {
    fs::remove(Dir + "/a.txt");
    fs::remove(Dir + "/b.txt");
    std::string Before;
    if (C.Before != nullptr) Before = std::string(C.Before) == "ascii" ? "old" : kMark + Ucs2("old");
    if (C.Before != nullptr) Write(Dir + "/a.txt", Before);
    testbed::test::ShellRunResult Run = RunLine(Dir, C.Command);
    EXPECT_TRUE(Has(Run, C.Message)) << C.Command << "\n" << Run.Out << Run.Err;
    EXPECT_FALSE(Has(Run, "probe hi")) << C.Command << " ran\n" << Run.Out;
    EXPECT_FALSE(fs::exists(Dir + "/b.txt")) << C.Command;
    if (C.Before != nullptr) EXPECT_EQ(Read(Dir + "/a.txt"), Before) << C.Command;
  }
}

TEST(RedirectImageTest, NulAndQuotedOperators) {
  std::string Dir = Folder();
  testbed::test::ShellRunResult Run = RunInProbeFolder(Dir, "", "@fs0:\r\n@probe -n gone > NUL\r\n@probe -n \"a > b\"\r\n");
  EXPECT_FALSE(Has(Run, "probe gone")) << Run.Out;
  EXPECT_FALSE(fs::exists(Dir + "/NUL"));
  EXPECT_TRUE(Has(Run, "probe a > b none []")) << Run.Out;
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
  EXPECT_TRUE(Has(Run, "probe [probe one none []] none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe [probe one none []probe two none []] none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe [probe three none []] none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "probe y=[] none []")) << Run.Out;
  EXPECT_TRUE(Has(Run, "conprobe crc=ok keys=[probe three none []]")) << Run.Out;
  // Afterwards the console and the CRC are the firmware's again.
  EXPECT_TRUE(Has(Run, "conprobe crc=ok keys=[] argv0=")) << Run.Out;
  EXPECT_FALSE(Has(Run, kUnable)) << Run.Out;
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
  EXPECT_TRUE(Has(Run, "conprobe crc=ok keys=[abc]")) << Run.Out;
  // The current release hands a UCS-2 file's byte-order mark on as a key; the older one skips it.
  EXPECT_TRUE(Has(Run, IsOlderRelease() ? "keys=[abc] argv0=FS0:\\conprobe.EFI\r\nconprobe crc=ok keys=[abc]"
                                        : "conprobe crc=ok keys=[\xEF\xBB\xBF" "abc]"))
      << Run.Out;
  EXPECT_TRUE(Has(Run, "conprobe crc=ok keys=[] argv0=FS0:\\conprobe.EFI\r\n")) << Run.Out;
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
  EXPECT_TRUE(Has(Run, "probe inner none []")) << Run.Out << Run.Err;
  EXPECT_TRUE(Has(Run, "execute=0 exec=0")) << Run.Out;
  // The nested shell is started without "-noversion": its banner shows that it ran the line.
  EXPECT_TRUE(Has(Run, IsOlderRelease() ? "Interactive Shell v2.1" : "Interactive Shell v2.2")) << Run.Out;
  if (IsOlderRelease()) return;
  // With "-nonest" the line runs in this shell; a line that names nothing reports EFI_NOT_FOUND.
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Dir;
  Request.ShellOptions = "-nostartup -noversion -nonest";
  Request.Script = "@fs0:\r\n@conprobe -x \"probe -n inner\"\r\n@conprobe -x nosuchthing\r\n";
  Run = testbed::test::RunShell(Request);
  EXPECT_TRUE(Has(Run, "probe inner none []")) << Run.Out << Run.Err;
  EXPECT_TRUE(Has(Run, "execute=0 exec=0")) << Run.Out;
  EXPECT_FALSE(Has(Run, "Interactive Shell v2")) << "no nested shell\n" << Run.Out;
  EXPECT_TRUE(Has(Run, "'nosuchthing' is not recognized")) << Run.Out;
  EXPECT_TRUE(Has(Run, "execute=0 exec=800000000000000E")) << Run.Out;
}

TEST(RedirectImageTest, ImagesThatAreNoApplicationAreRefused) {
  std::string Dir = Folder();
  std::string Images = IsOlderRelease() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  fs::copy_file(Images + "/ShellConsoleProbeDriver.efi", Dir + "/drv.efi");
  testbed::test::ShellRunResult Run = RunInProbeFolder(Dir, "", "@fs0:\r\n@drv.efi\r\n@probe -n after\r\n");
  EXPECT_FALSE(Has(Run, "conprobe")) << "the driver ran\n" << Run.Out;
  EXPECT_EQ(Has(Run, "The image is not an application."), !IsOlderRelease()) << Run.Out;
  // The refusal is a failure of the line, which ends the script.
  EXPECT_TRUE(Has(Run, "Error Status: Unsupported")) << Run.Out;
  EXPECT_FALSE(Has(Run, "probe after")) << Run.Out;
  if (IsOlderRelease()) return;
  testbed::test::ShellRunRequest Request;
  Request.Release = SHELL_TEST_RELEASE;
  Request.Folder = Dir;
  Request.ShellOptions = "-nostartup -noversion -nonest";
  Request.Script = "@fs0:\r\n@conprobe -x drv.efi\r\n";
  Run = testbed::test::RunShell(Request);
  EXPECT_TRUE(Has(Run, "exec=8000000000000003")) << Run.Out;
}

}  // namespace
}  // namespace shellcore::test

// The Debug-1 commands in the real shell image on the testbed, in the release the test is built
// for: command lines in, transcript (or screen) and "lasterror" out. What a script prints is
// compared whole, after the start-up text.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ScreenText;
using testbed::test::ScriptOutput;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

// Runs Lines as a script that echoes the marker first (ScriptOutput is what they print).
ShellRunResult RunScript(const std::string &Name, const std::vector<std::string> &Lines, const std::string &Grid = "") {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  // The release and the case name are both in the folder name, so builds of the test for different
  // releases do not share one.
  Request.Folder = testing::TempDir() + "debug1-" + DEBUG1_TEST_RELEASE + "-" + Name;
  Request.Grid = Grid;
  Request.Script = std::string("@echo -off\r\necho ") + testbed::test::kScriptMarker + "\r\n";
  for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
  return RunShell(Request);
}

// ---- mode ----

TEST(Debug1ImageTest, ModeListsChecksAndRefuses) {
  struct Case {
    const char *Line;
    std::string Expected;
    const char *Status;
  };
  const Case Cases[] = {
      {"mode", "Available modes for console output device.\r\n  Col    80 Row    25  *\r\n", "0x0"},
      {"mode 80", "mode: Too few arguments.\r\n", "0x2"},
      {"mode 80 25 1", "mode: Too many arguments.\r\n", "0x2"},
      {"mode x 25", "mode: Invalid argument - 'x'\r\nmode: No matching mode found to set\r\n", "0x2"},
      {"mode 80 50", "mode: No matching mode found to set\r\n", "0x2"},  // the terminal has no 50 rows
      {"mode 80 25", "", "0x0"},
      {"mode -z", "mode: Unknown flag - '-z'\r\n", "0x2"},
  };
  for (const Case &C : Cases) {
    // Each case gets a new shell, so a mode set by one line cannot carry into the next. The status
    // is echoed straight after the command, before another command can change it, and "]] " marks
    // where the command's output ends: "mode 80 25" prints nothing, so its whole transcript is "]]
    // 0x0".
    ShellRunResult Run = RunScript("mode", {C.Line, "echo ]] %lasterror%"});
    EXPECT_TRANSCRIPT(C.Expected + "]] " + C.Status + "\r\n", ScriptOutput(Run)) << C.Line;
  }
}

TEST(Debug1ImageTest, ModeSwitchesTheScreen) {
  // A 100 x 31 screen offers 80 x 25 and its own size, and starts in its own.
  ShellRunResult Run = RunScript("modegrid", {"mode"}, "100x31");
  EXPECT_TRANSCRIPT("Available modes for console output device.\n"
                    "  Col    80 Row    25\n"
                    "  Col   100 Row    31  *\n",
                    testbed::test::TextAfter(ScreenText(Run), std::string(testbed::test::kScriptMarker) + "\n"));
  // Both commands share one shell, so the star has to move to 80 x 25. Nothing is cut off before
  // the comparison here: the clear also removes the start-up text and the marker, which is why
  // TextAfter is needed above and not below.
  Run = RunScript("modegrid", {"mode 80 25", "mode"}, "100x31");
  // The mode change clears the screen.
  EXPECT_TRANSCRIPT("Available modes for console output device.\n"
                    "  Col    80 Row    25  *\n"
                    "  Col   100 Row    31\n",
                    ScreenText(Run));
}

// ---- dblk ----

// Bytes as ShellHexDump shows them: lines of sixteen from offset 0, a '-' between the halves,
// the printable characters between stars.
std::string HexDumpLines(const std::string &Bytes) {
  std::string Text;
  for (size_t Line = 0; Line < Bytes.size(); Line += 16) {
    char Part[16];
    std::snprintf(Part, sizeof(Part), "  %08zX:", Line);
    std::string Hex = Part, Shown;
    for (size_t At = Line; At < Line + 16 && At < Bytes.size(); At++) {
      // Without the cast a byte from 0x80 up could be negative where char is signed, and "%02X"
      // would print it as eight digits.
      unsigned char Byte = static_cast<unsigned char>(Bytes[At]);
      // Part has room for offsets of eight digits: "  00001FF0:" is 11 characters and the
      // terminator. The '-' replaces the blank before the ninth byte, so a line of eight bytes or
      // fewer has none.
      std::snprintf(Part, sizeof(Part), "%c%02X", At == Line + 8 ? '-' : ' ', Byte);
      Hex += Part;
      Shown += (Byte >= 0x20 && Byte < 0x7F) ? char(Byte) : '.';
    }
    Text += Hex + "  *" + Shown + "*\r\n";
  }
  return Text;
}

// Text with the address dblk shows for the block I/O interface as "<address>".
std::string WithoutAddress(const std::string &Text) {
  // The line end in the pattern ties the match to the header line, and it is put back by the
  // replacement.
  return std::regex_replace(Text, std::regex(R"(BlkIo [0-9A-F]+\r\n)"), "BlkIo <address>\r\n");
}

TEST(Debug1ImageTest, DblkDumpsBlocksAsXxdReadsThem) {
  std::string Base = testing::TempDir() + "debug1-" + DEBUG1_TEST_RELEASE + "-dblk";
  std::string Disk = Base + ".img";
  std::string Image;
  // 64 blocks of 512 bytes. 512 * 7 is a multiple of 256, so without the block number every block
  // would hold the same bytes and a dump of the wrong block would pass. With it, block 3 starts
  // with (1536 * 7 + 3) & 0xFF = 3 and block 0 with 0.
  for (int Index = 0; Index < 64 * 512; Index++) Image += char((Index * 7 + Index / 512) & 0xFF);
  testbed::test::WriteTextFile(Disk, Image);
  auto Run = [&](const std::string &Line) {
    ShellRunRequest Request;
    Request.Release = DEBUG1_TEST_RELEASE;
    Request.Folder = Base + ".fs";
    Request.TestbedOptions = "--disk '" + Disk + "'";
    Request.Script = std::string("@echo -off\r\necho ") + testbed::test::kScriptMarker + "\r\n" + Line +
                     "\r\necho ]] %lasterror%\r\n";
    return RunShell(Request);
  };
  // Reads the expected bytes back from the image file with xxd, as one run of hex digits with the
  // line breaks removed. If xxd cannot run, no digits arrive, the expected text has no dump lines
  // and the comparison fails.
  auto Xxd = [&](int Lba, int Length) {
    std::string Hex;
    if (FILE *Pipe = popen(("xxd -p -s " + std::to_string(Lba * 512) + " -l " + std::to_string(Length) + " '" + Disk +
                            "' | tr -d '\\n'").c_str(), "r")) {
      char Buffer[4096];
      size_t Got;
      while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Hex.append(Buffer, Got);
      pclose(Pipe);
    }
    std::string Bytes;
    for (size_t At = 0; At + 1 < Hex.size(); At += 2) Bytes += char(std::stoi(Hex.substr(At, 2), nullptr, 16));
    return Bytes;
  };
  struct Case {
    const char *Line;
    int Lba;
    int Blocks;  // dumped
  };
  // Numbers on the command line are hexadecimal. With none given, block 0 and a count of 1 apply.
  // "1f 20" asks for 32 blocks from block 31, but 16 are dumped, so the header has to show 16 *
  // 512 = 0x2000 bytes.
  for (const Case &C : {Case{"dblk blk2", 0, 1}, Case{"dblk blk2 3 2", 3, 2}, Case{"dblk blk2 1f 20", 0x1F, 16}}) {
    ShellRunResult Result = Run(C.Line);
    char Header[80];
    std::snprintf(Header, sizeof(Header), "LBA %016X Size %08X bytes BlkIo <address>\r\n", C.Lba, C.Blocks * 512);
    EXPECT_TRANSCRIPT(Header + HexDumpLines(Xxd(C.Lba, C.Blocks * 512)) + "]] 0x0\r\n", WithoutAddress(ScriptOutput(Result)))
        << C.Line;
  }
  struct Refusal {
    const char *Line;
    const char *Expected;
  };
  // The last line is well formed: 0x40 is block 64, one past the last block of the disk, so it
  // fails in the read with 0x7 and not as an argument with 0x2.
  for (const Refusal &C : {Refusal{"dblk", "dblk: Too few arguments.\r\n]] 0x2\r\n"},
                           Refusal{"dblk blk2 0 1 2", "dblk: Too many arguments.\r\n]] 0x2\r\n"},
                           Refusal{"dblk blk2 0 0", "dblk: Invalid argument - '0'\r\n]] 0x2\r\n"},
                           Refusal{"dblk blk2 zz", "dblk: Invalid argument - 'zz'\r\n]] 0x2\r\n"},
                           Refusal{"dblk nothere:", "dblk: Invalid argument - 'nothere:'\r\n]] 0x2\r\n"},
                           Refusal{"dblk blk2 40", "dblk: Read file error - 'BlockIo'\r\n]] 0x7\r\n"}}) {
    ShellRunResult Result = Run(C.Line);
    EXPECT_TRANSCRIPT(C.Expected, ScriptOutput(Result)) << C.Line;
  }
}

// ---- sermode ----

TEST(Debug1ImageTest, SermodeShowsAndSetsThePort) {
  ShellRunResult Run = RunScript("sermode", {"sermode"});
  std::smatch Match;
  // The handle number is taken from the output because every later line needs it; without a match
  // there is nothing to type, so the test stops here.
  ASSERT_TRUE(std::regex_search(Run.Out, Match, std::regex(R"(([0-9A-F]+)\([0-9A-F]{8}\) - \(115200, N, 8, 1\)\r\n)")))
      << Run.Out;
  std::string Port = Match[1];
  // The port's line with Settings; the interface's address in it changes from run to run.
  auto Shown = [&](const std::string &Settings) { return Port + "(<address>) - " + Settings + "\r\n"; };
  auto WithoutAddress = [](const std::string &Text) {
    return std::regex_replace(Text, std::regex(R"(\([0-9A-F]{8}\) - \()"), "(<address>) - (");
  };
  EXPECT_TRANSCRIPT(Shown("(115200, N, 8, 1)"), WithoutAddress(ScriptOutput(Run))) << "the machine has one serial port";
  struct Case {
    std::string Line;
    std::string Expected;
    const char *Status;
    std::string After;  // the port's settings shown afterwards
  };
  // An accepted setting reads back in normal form: "e" as E, and stop bits 0 as 1. A refused line
  // has to leave the port at 115200, N, 8, 1. An unknown handle gives 0x2 when settings follow it
  // and 0xE when it stands alone.
  const Case Cases[] = {
      {"sermode " + Port, Shown("(115200, N, 8, 1)"), "0x0", "(115200, N, 8, 1)"},
      {"sermode " + Port + " 9600 e 7 2", "Mode set on handle " + Port + " successfully.\r\n", "0x0", "(9600, E, 7, 2)"},
      {"sermode " + Port + " 9600 M 8 0", "Mode set on handle " + Port + " successfully.\r\n", "0x0", "(9600, M, 8, 1)"},
      {"sermode " + Port + " 9600 EE 7 1", "sermode: Invalid argument - 'EE'\r\n", "0x2", "(115200, N, 8, 1)"},
      {"sermode " + Port + " 9600 E 5 1", "sermode: Invalid argument - '5'\r\n", "0x2", "(115200, N, 8, 1)"},
      {"sermode " + Port + " 9600 E 7 3", "sermode: Invalid argument - '3'\r\n", "0x2", "(115200, N, 8, 1)"},
      // The command takes 4 data bits; a 16550 has no such setting.
      {"sermode " + Port + " 9600 N 4 1",
       "sermode: One or more of the new settings is not supported on handle " + Port + ".\r\n", "0x3",
       "(115200, N, 8, 1)"},
      {"sermode 1 2 3", "sermode: Too few arguments.\r\n", "0x2", "(115200, N, 8, 1)"},
      {"sermode 1 2 3 4 5 6", "sermode: Too many arguments.\r\n", "0x2", "(115200, N, 8, 1)"},
      {"sermode fff 9600 N 8 1", "sermode: Handle FFF is not a serial device handle.\r\n", "0x2", "(115200, N, 8, 1)"},
      {"sermode fff", "sermode: No serial port or specified serial port found.\r\n", "0xE", "(115200, N, 8, 1)"},
  };
  for (const Case &C : Cases) {
    // The closing sermode shows the port's state after the line under test, so a refusal that
    // still changed something fails. Each case starts a new run, which is why 9600 from one case
    // is not seen in the next.
    Run = RunScript("sermode", {C.Line, "echo ]] %lasterror%", "sermode " + Port});
    EXPECT_TRANSCRIPT(C.Expected + "]] " + C.Status + "\r\n" + Shown(C.After), WithoutAddress(ScriptOutput(Run)))
        << C.Line;
  }
}

}  // namespace

// The Debug-1 commands in the real shell image on the testbed, in the release the test is built
// for: command lines in, transcript (or screen) and "lasterror" out.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

ShellRunResult RunScript(const std::string &Name, const std::vector<std::string> &Lines, const std::string &Grid = "") {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = testing::TempDir() + "debug1-" + DEBUG1_TEST_RELEASE + "-" + Name;
  Request.Grid = Grid;
  Request.Script = "@echo -off\r\n";
  for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
  return RunShell(Request);
}

size_t CountOf(const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) Count++;
  return Count;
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
    ShellRunResult Run = RunScript("mode", {"echo [[", C.Line, "echo ]] %lasterror%"});
    std::string Expected = "[[\r\n" + C.Expected + "]] " + C.Status + "\r\n";
    EXPECT_NE(Run.Out.find(Expected), std::string::npos) << C.Line << "\n" << Run.Out;
  }
}

TEST(Debug1ImageTest, ModeSwitchesTheScreen) {
  // A 100 x 31 screen offers 80 x 25 and its own size, and starts in its own.
  ShellRunResult Run = RunScript("modegrid", {"mode"}, "100x31");
  EXPECT_NE(Run.Screen.find("  Col    80 Row    25"), std::string::npos) << Run.Screen;
  EXPECT_EQ(Run.Screen.find("Row    25  *"), std::string::npos) << Run.Screen;
  EXPECT_NE(Run.Screen.find("  Col   100 Row    31  *"), std::string::npos) << Run.Screen;
  EXPECT_EQ(CountOf(Run.Screen, "*"), 1u) << Run.Screen;
  Run = RunScript("modegrid", {"mode 80 25", "mode"}, "100x31");
  EXPECT_NE(Run.Screen.find("  Col    80 Row    25  *"), std::string::npos) << Run.Screen;
  EXPECT_EQ(CountOf(Run.Screen, "*"), 1u) << Run.Screen;
}

// ---- dblk ----

// The hexadecimal bytes of ShellHexDump's lines ("  00000000: 41 42 ...-... *AB..*").
std::string DumpedBytes(const std::string &Out) {
  std::string Bytes;
  std::regex Line(R"(  [0-9A-F]{8}: ([0-9A-F ]{23})[- ]([0-9A-F ]{23}) +\*)");
  for (std::sregex_iterator It(Out.begin(), Out.end(), Line), End; It != End; ++It) {
    std::string Hex = (*It)[1].str() + " " + (*It)[2].str();
    std::istringstream Words(Hex);
    std::string Word;
    while (Words >> Word) Bytes += char(std::stoi(Word, nullptr, 16));
  }
  return Bytes;
}

TEST(Debug1ImageTest, DblkDumpsBlocksAsXxdReadsThem) {
  std::string Base = testing::TempDir() + "debug1-" + DEBUG1_TEST_RELEASE + "-dblk";
  std::string Disk = Base + ".img";
  std::string Image;
  for (int Index = 0; Index < 64 * 512; Index++) Image += char((Index * 7 + Index / 512) & 0xFF);
  testbed::test::WriteTextFile(Disk, Image);
  auto Run = [&](const std::string &Line) {
    ShellRunRequest Request;
    Request.Release = DEBUG1_TEST_RELEASE;
    Request.Folder = Base + ".fs";
    Request.TestbedOptions = "--disk '" + Disk + "'";
    Request.Script = "@echo -off\r\necho [[\r\n" + Line + "\r\necho ]] %lasterror%\r\n";
    return RunShell(Request);
  };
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
  for (const Case &C : {Case{"dblk blk2", 0, 1}, Case{"dblk blk2 3 2", 3, 2}, Case{"dblk blk2 1f 20", 0x1F, 16}}) {
    ShellRunResult Result = Run(C.Line);
    char Header[80];
    std::snprintf(Header, sizeof(Header), "LBA %016X Size %08X bytes BlkIo ", C.Lba, C.Blocks * 512);
    EXPECT_NE(Result.Out.find(Header), std::string::npos) << C.Line << "\n" << Result.Out;
    EXPECT_EQ(DumpedBytes(Result.Out), Xxd(C.Lba, C.Blocks * 512)) << C.Line;
    EXPECT_NE(Result.Out.find("]] 0x0"), std::string::npos) << C.Line;
  }
  struct Refusal {
    const char *Line;
    const char *Expected;
  };
  for (const Refusal &C : {Refusal{"dblk", "dblk: Too few arguments.\r\n]] 0x2"},
                           Refusal{"dblk blk2 0 1 2", "dblk: Too many arguments.\r\n]] 0x2"},
                           Refusal{"dblk blk2 0 0", "dblk: Invalid argument - '0'\r\n]] 0x2"},
                           Refusal{"dblk blk2 zz", "dblk: Invalid argument - 'zz'\r\n]] 0x2"},
                           Refusal{"dblk nothere:", "dblk: Invalid argument - 'nothere:'\r\n]] 0x2"},
                           Refusal{"dblk blk2 40", "dblk: Read file error - 'BlockIo'\r\n]] 0x7"}}) {
    ShellRunResult Result = Run(C.Line);
    EXPECT_NE(Result.Out.find(std::string("[[\r\n") + C.Expected), std::string::npos) << C.Line << "\n" << Result.Out;
  }
}

// ---- sermode ----

TEST(Debug1ImageTest, SermodeShowsAndSetsThePort) {
  ShellRunResult Run = RunScript("sermode", {"sermode"});
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Run.Out, Match, std::regex(R"(([0-9A-F]+)\([0-9A-F]{8}\) - \(115200, N, 8, 1\)\r\n)")))
      << Run.Out;
  std::string Port = Match[1];
  std::string Line = Port + "(";
  struct Case {
    std::string Line;
    std::string Expected;
    const char *Status;
    std::string After;  // the port's settings shown afterwards
  };
  const Case Cases[] = {
      {"sermode " + Port, " - (115200, N, 8, 1)\r\n", "0x0", "(115200, N, 8, 1)"},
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
    Run = RunScript("sermode", {"echo [[", C.Line, "echo ]] %lasterror%", "sermode " + Port});
    EXPECT_NE(Run.Out.find("[[\r\n"), std::string::npos) << Run.Out;
    size_t At = Run.Out.find("[[\r\n");
    std::string Between = At == std::string::npos ? "" : Run.Out.substr(At + 4);
    EXPECT_NE(Between.find(C.Expected + "]] " + C.Status + "\r\n"), std::string::npos) << C.Line << "\n" << Run.Out;
    EXPECT_NE(Between.find(Line), std::string::npos) << C.Line;
    EXPECT_NE(Between.rfind(" - " + C.After + "\r\n"), std::string::npos) << C.Line << "\n" << Run.Out;
  }
}

}  // namespace

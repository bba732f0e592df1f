// dblk and sermode on the devices the machine description adds, in the real shell image on the
// testbed, in the release the test is built for: a disk of 4096-byte blocks against xxd, a
// removable drive without its medium, a serial port that stopped answering.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

// The release is part of the path, so tests built for different releases do not share a folder or
// disk image.
std::string Base() { return testing::TempDir() + "debug1blk-" + DEBUG1_TEST_RELEASE; }

// Runs one shell line between "[[" and "]]", with the line's %lasterror% after the closing mark,
// so a test can match the complete output and the status in one search. Disk may carry settings
// after the path, as in ",block=4096". Options is appended as it stands and needs its own leading
// space.
ShellRunResult RunLine(const std::string &Disk, const std::string &Line, const std::string &Options = "") {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Base() + ".fs";
  Request.TestbedOptions = "--disk '" + Disk + "'" + Options;
  Request.Script = "@echo -off\r\necho [[\r\n" + Line + "\r\necho ]] %lasterror%\r\n";
  return RunShell(Request);
}

std::string DumpedBytes(const std::string &Out) {
  std::string Bytes;
  // Each group is 23 characters wide: eight hex pairs and the seven spaces between them. A line
  // with fewer bytes passes if blanks fill the columns, because the word-wise reading below skips
  // them.
  std::regex Line(R"(  [0-9A-F]{8}: ([0-9A-F ]{23})[- ]([0-9A-F ]{23}) +\*)");
  for (std::sregex_iterator It(Out.begin(), Out.end(), Line), End; It != End; ++It) {
    std::istringstream Words((*It)[1].str() + " " + (*It)[2].str());
    std::string Word;
    while (Words >> Word) Bytes += char(std::stoi(Word, nullptr, 16));
  }
  return Bytes;
}

std::string Xxd(const std::string &Disk, long Offset, long Length) {
  std::string Hex;
  // Plain xxd output wraps its lines, so tr removes the newlines before the digits are taken in
  // pairs.
  std::string Command =
      "xxd -p -s " + std::to_string(Offset) + " -l " + std::to_string(Length) + " '" + Disk + "' | tr -d '\\n'";
  if (FILE *Pipe = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Hex.append(Buffer, Got);
    pclose(Pipe);
  }
  std::string Bytes;
  // The bound needs a whole pair, so empty output gives no bytes and a stray last digit is
  // ignored.
  for (size_t At = 0; At + 1 < Hex.size(); At += 2) Bytes += char(std::stoi(Hex.substr(At, 2), nullptr, 16));
  return Bytes;
}

TEST(Debug1DeviceImageTest, DumpsLargeBlocksAndRefusesAnEmptyDrive) {
  std::string Disk = Base() + ".img";
  std::string Image;
  // 13 * 4096 is a multiple of 256, so without the added block number all 16 blocks would be equal
  // and a read of the wrong one would go unnoticed. Block 3 starts with the byte 0x03.
  for (int Index = 0; Index < 16 * 4096; Index++) Image += char((Index * 13 + Index / 4096) & 0xFF);
  testbed::test::WriteTextFile(Disk, Image);
  // blk2 is the image (blk0 and blk1 are the volume's disk and partition).
  ShellRunResult Large = RunLine(Disk + ",block=4096", "dblk blk2 3 2");
  // Two blocks of 4096 bytes make 0x2000.
  EXPECT_NE(Large.Out.find("LBA 0000000000000003 Size 00002000 bytes BlkIo "), std::string::npos) << Large.Out;
  EXPECT_EQ(DumpedBytes(Large.Out), Xxd(Disk, 3 * 4096, 2 * 4096));
  EXPECT_NE(Large.Out.find("]] 0x0\r\n"), std::string::npos) << Large.Out;
  ShellRunResult Empty = RunLine(Disk + ",no-media", "dblk blk2");
  EXPECT_NE(Empty.Out.find("[[\r\ndblk: Read file error - 'BlockIo'\r\n]] 0x7\r\n"), std::string::npos) << Empty.Out;
}

TEST(Debug1DeviceImageTest, SermodeReportsAPortThatStoppedAnswering) {
  std::string Disk = Base() + ".serial.img";
  // The content does not matter here; the file exists because RunLine passes a disk on every run.
  testbed::test::WriteTextFile(Disk, std::string(4096, '\0'));
  // The first run, with a working port, only finds out the port's handle number. The second uses
  // that number on a machine that differs just by the serial fault option, so the handle has to
  // come out the same in both.
  ShellRunResult Listed = RunLine(Disk, "sermode");
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Listed.Out, Match, std::regex(R"(\r\n([0-9A-F]+)\([0-9A-F]{8}\) - \(115200, N, 8, 1\))")))
      << Listed.Out;
  std::string Port = Match[1];
  ShellRunResult Faulty = RunLine(Disk, "sermode " + Port + " 9600 E 8 1", " --serial-faults yes");
  EXPECT_NE(Faulty.Out.find("[[\r\nsermode: The serial device on handle " + Port +
                            " is not functioning correctly.\r\n]] 0xF\r\n"),
            std::string::npos)
      << Faulty.Out;
}

}  // namespace

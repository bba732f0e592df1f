// loadpcirom in the real shell image on the testbed, in the release the test is built for: option
// ROMs made here from a project driver image (widget.efi, a bus driver for the fixture's network
// controller), with a legacy image before it, and damaged ones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

std::string Folder() { return testing::TempDir() + "debug1rom-" + DEBUG1_TEST_RELEASE; }

void Put16(std::string &B, size_t At, uint16_t V) { B[At] = char(V), B[At + 1] = char(V >> 8); }
void Put32(std::string &B, size_t At, uint32_t V) { Put16(B, At, uint16_t(V)), Put16(B, At + 2, uint16_t(V >> 16)); }

// One ROM image: the header, the PCI data structure at 0x1C and (for a UEFI image) the driver at
// 0x40, padded to whole 512-byte units.
std::string RomImage(const std::string &Driver, uint8_t CodeType, bool Last, uint16_t LengthUnits = 0,
                     uint16_t Compression = 0) {
  size_t Units = (0x40 + Driver.size() + 511) / 512;
  std::string B(Units * 512, '\0');
  Put16(B, 0x00, 0xAA55);
  Put16(B, 0x02, uint16_t(Units));
  if (CodeType == 3) {
    Put32(B, 0x04, 0x0EF1);
    Put16(B, 0x08, 11);  // boot-service driver
    Put16(B, 0x0A, 0x8664);
    Put16(B, 0x0C, Compression);  // 0 none, 1 UEFI compression
    Put16(B, 0x16, 0x40);
  }
  Put16(B, 0x18, 0x1C);
  B.replace(0x1C, 4, "PCIR");
  Put16(B, 0x1C + 0x04, 0x8086);
  Put16(B, 0x1C + 0x06, 0x100E);
  Put16(B, 0x1C + 0x0A, 24);
  Put16(B, 0x1C + 0x10, LengthUnits != 0 ? LengthUnits : uint16_t(Units));
  B[0x1C + 0x14] = char(CodeType);
  B[0x1C + 0x15] = char(Last ? 0x80 : 0);
  B.replace(0x40, Driver.size(), Driver);
  return B;
}

ShellRunResult RunLines(const std::vector<std::string> &Lines) {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Folder();
  Request.Script = "@echo -off\r\n";
  for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
  return RunShell(Request);
}

TEST(Debug1RomImageTest, LoadsTheUefiDriversOfOptionRoms) {
  std::string Driver = testbed::test::ReadFile(testbed::test::ImagePath(DEBUG1_TEST_RELEASE, "widget.efi"));
  ASSERT_GT(Driver.size(), 1024u);
  mkdir(Folder().c_str(), 0755);
  std::string Legacy = RomImage(std::string(600, '\x90'), 0, false);
  testbed::test::WriteTextFile(Folder() + "/both.rom", Legacy + RomImage(Driver, 3, true));
  testbed::test::WriteTextFile(Folder() + "/plain.rom", RomImage(Driver, 3, true));
  std::string BadSignature = RomImage(Driver, 3, true);
  BadSignature[0] = 'M';
  testbed::test::WriteTextFile(Folder() + "/badsig.rom", BadSignature);
  std::string ZeroLength = Legacy;  // image length 0: the walk would never move on
  Put16(ZeroLength, 0x1C + 0x10, 0);
  testbed::test::WriteTextFile(Folder() + "/zerolength.rom", ZeroLength);
  testbed::test::WriteTextFile(Folder() + "/short.rom", Legacy + std::string("\x55\xAA\x01\x00", 4));
  testbed::test::WriteTextFile(Folder() + "/legacy.rom", RomImage(std::string(600, '\x90'), 0, true));

  struct Case {
    std::string Line;
    std::vector<std::string> Expected;
    std::string Status;
  };
  const Case Cases[] = {
      {"loadpcirom", {"loadpcirom: Too few arguments.\r\n"}, "0x2"},
      {"loadpcirom -x fs0:\\both.rom", {"loadpcirom: Unknown flag - '-x'\r\n"}, "0x2"},
      {"loadpcirom fs0:\\missing.rom", {"loadpcirom: Cannot open file - 'fs0:\\missing.rom'\r\n"}, "0xF"},
      {"loadpcirom -nc fs0:\\badsig.rom",
       {"loadpcirom: File 'FS0:\\badsig.rom' Image 0 is corrupt.\r\n",
        "Image 'FS0:\\badsig.rom' load result: Not Found\r\n"},
       "0x0"},
      {"loadpcirom -nc fs0:\\zerolength.rom", {"Image 'FS0:\\zerolength.rom' load result: Not Found\r\n"}, "0x0"},
      {"loadpcirom -nc fs0:\\short.rom", {"Image 'FS0:\\short.rom' load result: Not Found\r\n"}, "0x0"},
      {"loadpcirom -nc fs0:\\legacy.rom", {"Image 'FS0:\\legacy.rom' load result: Not Found\r\n"}, "0x0"},
  };
  for (const Case &C : Cases) {
    ShellRunResult Result = RunLines({"echo [[", C.Line, "echo ]] %lasterror%"});
    size_t At = Result.Out.find("[[\r\n");
    std::string Between = At == std::string::npos ? "" : Result.Out.substr(At + 4);
    for (const std::string &Expected : C.Expected) {
      EXPECT_NE(Between.find(Expected), std::string::npos) << C.Line << "\n" << Result.Out << Result.Err;
    }
    EXPECT_NE(Between.find("]] " + C.Status + "\r\n"), std::string::npos) << C.Line << "\n" << Result.Out;
  }

  // The legacy image is skipped and the driver, image 1, started; without -nc it then manages the
  // network controller, with -nc it is only loaded.
  ShellRunResult Loaded = RunLines({"loadpcirom -nc fs0:\\both.rom", "drivers", "echo SPLIT", "loadpcirom fs0:\\plain.rom",
                               "drivers"});
  EXPECT_NE(Loaded.Out.find("Image 'FS0:\\both.rom' load result: Success\r\n"), std::string::npos) << Loaded.Out;
  EXPECT_NE(Loaded.Out.find("Image 'FS0:\\plain.rom' load result: Success\r\n"), std::string::npos) << Loaded.Out;
  size_t Split = Loaded.Out.find("\r\nSPLIT\r\n");
  ASSERT_NE(Split, std::string::npos) << Loaded.Out;
  std::string Before = Loaded.Out.substr(0, Split), After = Loaded.Out.substr(Split);
  // Loaded, managing nothing; after connecting all, the network controller and its two ports.
  EXPECT_TRUE(std::regex_search(Before, std::regex(R"(\? X X +[-0] +[-0] Testbed Widget Bus Driver for the N FS0:\\both\.rom\[1\])")))
      << Before;
  EXPECT_TRUE(std::regex_search(After, std::regex(R"(B X X +1 +2 Testbed Widget Bus Driver for the N FS0:\\both\.rom\[1\])")))
      << After;
  EXPECT_EQ(Before.find("both.rom[0]"), std::string::npos) << Before;
  EXPECT_NE(After.find("plain.rom[0]"), std::string::npos) << After;
}

// A compressed image (the shell's own eficompress made it from widget.efi) is decompressed
// through the platform's decompression protocol and started.
TEST(Debug1RomImageTest, LoadsACompressedImage) {
  std::string Driver = testbed::test::ReadFile(testbed::test::ImagePath(DEBUG1_TEST_RELEASE, "widget.efi"));
  mkdir(Folder().c_str(), 0755);
  testbed::test::WriteTextFile(Folder() + "/widget.efi", Driver);
  RunLines({"eficompress fs0:\\widget.efi fs0:\\widget.z"});
  std::string Compressed = testbed::test::ReadFile(Folder() + "/widget.z");
  ASSERT_GT(Compressed.size(), 8u);
  ASSERT_LT(Compressed.size(), Driver.size());
  testbed::test::WriteTextFile(Folder() + "/packed.rom", RomImage(Compressed, 3, true, 0, 1));
  std::string Unknown = RomImage(Compressed, 3, true, 0, 2);  // no such compression: skipped
  testbed::test::WriteTextFile(Folder() + "/unknown.rom", Unknown);
  ShellRunResult Loaded = RunLines({"loadpcirom fs0:\\packed.rom fs0:\\unknown.rom", "drivers"});
  EXPECT_NE(Loaded.Out.find("Image 'FS0:\\packed.rom' load result: Success\r\n"), std::string::npos) << Loaded.Out;
  EXPECT_NE(Loaded.Out.find("Image 'FS0:\\unknown.rom' load result: Not Found\r\n"), std::string::npos) << Loaded.Out;
  EXPECT_TRUE(std::regex_search(Loaded.Out, std::regex(R"(B X X +1 +2 Testbed Widget Bus Driver for the N FS0:\\packed\.rom\[0\])")))
      << Loaded.Out;
}

}  // namespace

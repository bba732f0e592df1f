// pci in the real shell image on the testbed, in the release the test is built for: the listing,
// the argument table, dumps against the configuration images the testbed serves, and -i checked
// against what `lspci -F IMAGE -vvv` reads from the same images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

const bool kOlder = std::string(DEBUG1_TEST_RELEASE) == "older";
// File names are appended directly, so the slash at the end is needed.
const std::string kImages = std::string(DEBUG1_SOURCE_DIR) + "/Test/PciImages/";

// Images and run folders share this base and sometimes the name, as with "dump" and "bars"; the
// ".lspci" that Write adds keeps them apart.
std::string TempBase(const std::string &Name) {
  return testing::TempDir() + "debug1pci-" + DEBUG1_TEST_RELEASE + "-" + Name;
}

// A configuration image and its text form (lspci -x for 256 bytes, -xxxx for 4096).
struct PciImage {
  // The size decides the text form, so a test picks 256 or 4096 bytes by whether the function has
  // extended space. Bytes that are not set stay zero, which also ends a capability list. The Put
  // methods do not test At, so a value must lie wholly inside the image.
  std::vector<uint8_t> B;
  explicit PciImage(size_t Size = 4096) : B(Size, 0) {}
  void Put8(size_t At, uint8_t V) { B[At] = V; }
  // The low byte comes first, as in configuration space: 0x8086 at 0 is stored as 86 80.
  void Put16(size_t At, uint16_t V) { B[At] = uint8_t(V), B[At + 1] = uint8_t(V >> 8); }
  void Put32(size_t At, uint32_t V) { Put16(At, uint16_t(V)), Put16(At + 2, uint16_t(V >> 16)); }
  std::string Text(const std::string &Address) const {
    std::string Out = Address + " Unclassified device: test image\n";
    char Line[80];
    for (size_t At = 0; At < B.size(); At += 16) {
      // Offsets have two hex digits in the short form and three in the long one, where they run up
      // to ff0.
      int Used = std::snprintf(Line, sizeof(Line), B.size() > 256 ? "%03zx:" : "%02zx:", At);
      for (size_t Byte = 0; Byte < 16; Byte++) Used += std::snprintf(Line + Used, sizeof(Line) - Used, " %02x", B[At + Byte]);
      Out += std::string(Line) + "\n";
    }
    return Out;
  }
  // Address goes into the text's first line. Callers give the same bus, device and function to the
  // --pci-function option that serves the image.
  std::string Write(const std::string &Name, const std::string &Address) const {
    std::string Path = TempBase(Name) + ".lspci";
    testbed::test::WriteTextFile(Path, Text(Address));
    return Path;
  }
};

// A function with the PCI Express capability at 0x40 (PortType) and, from 0x100, extended
// capabilities.
PciImage Express(uint16_t Device, uint32_t ClassCode, uint8_t HeaderType, uint8_t PortType, bool Slot) {
  PciImage I;
  I.Put16(0x00, 0x8086);
  I.Put16(0x02, Device);
  I.Put16(0x06, 0x0010);  // capabilities list
  // The three class bytes go in from the lowest up: 0x020000 stores 0 at 09 and 0A and 2 at 0B,
  // the network class.
  I.Put8(0x09, uint8_t(ClassCode));
  I.Put8(0x0A, uint8_t(ClassCode >> 8));
  I.Put8(0x0B, uint8_t(ClassCode >> 16));
  I.Put8(0x0E, HeaderType);
  // The list starts at 0x40, and the next pointer at 0x41 stays zero, so this capability is the
  // only one until a test changes the pointers.
  I.Put8(0x34, 0x40);
  I.Put8(0x40, 0x10);
  // Version 2 is in the low four bits, the port type in the next four, and bit 8 says there is a
  // slot. A root port with a slot gives 2 | 0x40 | 0x100 = 0x142.
  I.Put16(0x42, uint16_t(2 | PortType << 4 | (Slot ? 1 << 8 : 0)));
  // Payload 256 bytes, L0s latency 3, L1 latency 6, FLR.
  I.Put32(0x44, 1 | 3 << 6 | 6 << 9 | 1u << 28);
  // The largest read request is in bits 12 to 14: 128 bytes shifted left by 2 is 512.
  I.Put16(0x48, 2 << 12);
  // Link: 5.0 GT/s, x4, ASPM L0s and L1, port 7; up at 2.5 GT/s x1.
  I.Put32(0x4C, 2 | 4 << 4 | 3 << 10 | 1 << 12 | 2 << 15 | 7u << 24);
  I.Put16(0x52, 1 | 1 << 4);
  if (Slot) {
    I.Put32(0x54, 1 | 1 << 6 | 25 << 7 | 5u << 19);  // attention button, hot-plug, slot 5
    I.Put16(0x5A, 1 << 6);                          // card present
  }
  // Space from 0x100 up is still zero here; the tests that need extended capabilities write them
  // afterwards.
  return I;
}

ShellRunResult RunLines(const std::string &Name, const std::vector<std::string> &Lines, const std::string &Options) {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = TempBase(Name);
  Request.TestbedOptions = Options;
  Request.Script = "@echo -off\r\n";
  for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
  return RunShell(Request);
}

struct LineCase {
  std::string Line, Expected, Status;
};

void ExpectLines(const std::string &Name, const std::vector<LineCase> &Cases, const std::string &Options) {
  std::vector<std::string> Lines;
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    Lines.push_back("echo [[" + std::to_string(Index));
    Lines.push_back(Cases[Index].Line);
    Lines.push_back("echo ]]" + std::to_string(Index) + " %lasterror%");
  }
  ShellRunResult Result = RunLines(Name, Lines, Options);
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    // Looks for the opening bracket, the output, and the closing bracket with the status as one
    // string, so a line passes only on its own output and nothing extra may stand between.
    std::string Want = "[[" + std::to_string(Index) + "\r\n" + Cases[Index].Expected + "]]" + std::to_string(Index) +
                       " " + Cases[Index].Status + "\r\n";
    EXPECT_NE(Result.Out.find(Want), std::string::npos)
        << Cases[Index].Line << "\nwanted:\n" << Want << "\ngot:\n" << Result.Out << Result.Err;
  }
}

// The bytes of the hex dump lines with two blanks of indent.
std::vector<uint8_t> DumpedBytes(const std::string &Out) {
  std::vector<uint8_t> Bytes;
  // The line has to start with exactly two blanks. The dumps of single capabilities that -i prints
  // are indented by four and are not collected.
  std::regex Line(R"((?:^|\n)  [0-9A-F]{8}: ([0-9A-F ]{23})[- ]([0-9A-F ]{23}) +\*)");
  for (std::sregex_iterator It(Out.begin(), Out.end(), Line), End; It != End; ++It) {
    std::istringstream Words((*It)[1].str() + " " + (*It)[2].str());
    std::string Word;
    while (Words >> Word) Bytes.push_back(uint8_t(std::stoi(Word, nullptr, 16)));
  }
  return Bytes;
}

// Errors are dropped, so without lspci the result is empty. The tests assert on this text before
// they compare the command with it, and stop there.
std::string Lspci(const std::string &Image) {
  std::string Out;
  if (FILE *Pipe = popen(("lspci -F '" + Image + "' -vvv 2>/dev/null").c_str(), "r")) {
    char Buffer[4096];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Out.append(Buffer, Got);
    pclose(Pipe);
  }
  return Out;
}

// Finds the pattern anywhere in Text. A '.' does not cross a line end, so patterns that span lines
// have to spell out \r\n.
bool Matches(const std::string &Text, const std::string &Pattern) {
  return std::regex_search(Text, std::regex(Pattern));
}

// ---- Listing ----

TEST(Debug1PciImageTest, ListsEveryFunctionWithItsClass) {
  PciImage Ide(256), Legacy(256), Unknown(256), Single(256), Second(256), Far(256);
  for (PciImage *I : {&Ide, &Legacy, &Unknown, &Single, &Second, &Far}) I->Put16(0, 0x8086);
  // Bit 7 of the header type marks a device with several functions, so function 1, the Legacy
  // image, is looked at and listed as well.
  Ide.Put16(2, 0x7111), Ide.Put8(0x09, 0x8A), Ide.Put8(0x0A, 0x01), Ide.Put8(0x0B, 0x01), Ide.Put8(0x0E, 0x80);
  Legacy.Put16(2, 0x7112), Legacy.Put8(0x09, 0x08), Legacy.Put8(0x0A, 0x01), Legacy.Put8(0x0B, 0x01);
  Unknown.Put16(2, 0x4242), Unknown.Put8(0x0B, 0x42);
  // The header type stays 0 here. Second answers as function 1 of the same device, but the listing
  // must stop after function 0.
  Single.Put16(2, 0x5555), Single.Put8(0x0B, 0x05);
  Second.Put16(2, 0x5556), Second.Put8(0x0B, 0x05);
  Far.Put16(2, 0x3030), Far.Put8(0x0A, 0x80), Far.Put8(0x0B, 0x02);
  std::string Functions = " --pci-function 1:00.0=" + kImages + "virtio-net.lspci --pci-function 1:01.0=" +
                          Ide.Write("ide", "01:01.0") + " --pci-function 1:01.1=" + Legacy.Write("legacy", "01:01.1") +
                          " --pci-function 1:02.0=" + Unknown.Write("unknown", "01:02.0") + " --pci-function 1:03.0=" +
                          Single.Write("single", "01:03.0") + " --pci-function 1:03.1=" +
                          Second.Write("second", "01:03.1") + " --pci-function 30:00.0=" + Far.Write("far", "30:00.0");
  auto Row = [](const char *Where, const char *Class, const char *Ids) {
    return std::string("    ") + Where + " ==> " + Class + "\r\n             " + Ids + "\r\n";
  };
  // With this option the listing still has to reach bus 0x30; the run with buses=0-1F below must
  // not.
  ShellRunResult Listed = RunLines("list", {"pci"}, "--root-bridge segment=0,configuration=unsupported" + Functions);
  // The heading and the first row are searched for together, so the host bridge has to come
  // directly under the heading.
  EXPECT_NE(Listed.Out.find("   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n" +
                            Row("00   00   00    00", "Bridge Device - Host/PCI bridge",
                                "Vendor 8086 Device 1237 Prog Interface 0")),
            std::string::npos)
      << Listed.Out;
  // These rows may come in any order. The interface is printed in hexadecimal without a leading
  // zero, so 0x08 shows as 8. Device 7010 is not among the images above: the machine itself
  // supplies it.
  for (const std::string &Expected :
       {Row("00   00   01    01", "Mass Storage Controller - IDE controller", "Vendor 8086 Device 7010 Prog Interface 80"),
        Row("00   01   00    00", "Network Controller - Ethernet controller", "Vendor 1AF4 Device 1041 Prog Interface 0"),
        Row("00   01   01    00", "Mass Storage Controller - IDE controller", "Vendor 8086 Device 7111 Prog Interface 8A"),
        Row("00   01   01    01", "Mass Storage Controller - IDE controller", "Vendor 8086 Device 7112 Prog Interface 8"),
        Row("00   01   02    00", "UNDEFINED - UNDEFINED", "Vendor 8086 Device 4242 Prog Interface 0"),
        Row("00   01   03    00", "Memory Controller - RAM memory controller", "Vendor 8086 Device 5555 Prog Interface 0"),
        Row("00   30   00    00", "Network Controller - Other network controller",
            "Vendor 8086 Device 3030 Prog Interface 0")}) {
    EXPECT_NE(Listed.Out.find(Expected), std::string::npos) << Expected << "\n" << Listed.Out;
  }
  // A single-function device is listed once, even though its function 1 answers.
  EXPECT_EQ(Listed.Out.find("Device 5556"), std::string::npos) << Listed.Out;
  // A root bridge decoding buses 0-0x1F does not reach bus 0x30.
  ShellRunResult Ranged = RunLines("listranged", {"pci"}, "--root-bridge segment=0,buses=0-1F" + Functions);
  EXPECT_NE(Ranged.Out.find("Device 1041"), std::string::npos) << Ranged.Out;
  EXPECT_EQ(Ranged.Out.find("Device 3030"), std::string::npos) << Ranged.Out;
  // Class names with the interface.
  ShellRunResult Explained = RunLines("listclass", {"pci 1 1 0 -i", "pci 1 1 1 -i", "pci 1 2 0 -i"}, Functions);
  // Interface 0x8A has bits 7, 3 and 1 set, and each adds a name. Legacy's 0x08 has bit 3 alone,
  // so just PI-secondary is left.
  EXPECT_NE(Explained.Out.find("Class: Mass Storage Controller - IDE controller - Master, PI-primary, PI-secondary\r\n"),
            std::string::npos)
      << Explained.Out;
  EXPECT_NE(Explained.Out.find("Class: Mass Storage Controller - IDE controller - PI-secondary\r\n"), std::string::npos)
      << Explained.Out;
  EXPECT_NE(Explained.Out.find("Class: UNDEFINED - UNDEFINED - UNDEFINED\r\n"), std::string::npos) << Explained.Out;

  ExpectLines("noroot", {{"pci", "pci: Protocol - PciRootBridgeIo not found.\r\n", "0xE"}}, "--driver-model no");
}

TEST(Debug1PciImageTest, RefusesBadArguments) {
  // Numbers are hexadecimal, and each of the first three range cases is one past a limit: bus FF,
  // device 1F and function 7. A number that cannot be read has its own message, while a segment
  // without a root bridge gives 0xE and not 0x2.
  std::vector<LineCase> Cases = {
      {"pci 0", "pci: Too few arguments.\r\n", "0x2"},
      {"pci 0 0 0 0", "pci: Too many arguments.\r\n", "0x2"},
      {"pci 100 0 0", "pci: Invalid argument - '100'\r\n", "0x2"},
      {"pci 0 20 0", "pci: Invalid argument - '20'\r\n", "0x2"},
      {"pci 0 0 8", "pci: Invalid argument - '8'\r\n", "0x2"},
      {"pci zz 0", "pci: Invalid parameter - 'zz'. Must be hexadecimal.\r\n", "0x2"},
      {"pci 0 0 -s 1", "pci: Cannot find protocol interface for segment 1, bus 0.\r\n", "0xE"},
      {"pci 0 0 -s", "pci: Missing argument for flag - '-s'\r\n", "0x2"},
      {"pci -x", "pci: Unknown flag - '-x'\r\n", "0x2"},
  };
  // The older release has no -ec, so there the flag itself is refused; in the current one its
  // missing value is.
  if (kOlder) {
    Cases.push_back({"pci 0 0 -ec 3", "pci: Unknown flag - '-ec'\r\n", "0x2"});
  } else {
    Cases.push_back({"pci 0 0 -ec", "pci: Missing argument for flag - '-ec'\r\n", "0x2"});
  }
  ExpectLines("arguments", Cases, "");
  // Only the low 16 bits of a number count: 10001 is bus 1; the function defaults to 0.
  ShellRunResult Dumped = RunLines("lowbits", {"pci 10001 0 0", "pci 0 1f"},
                              "--host-bridge 0x29C0 --pci-function 1:00.0=" + kImages + "virtio-blk.lspci");
  // In the bracketed address the bus starts at bit 24 and the device at bit 16, so bus 1 shows as
  // 0001000000 and device 1F as 00001F0000. 0x10001 keeps its low 16 bits, which is 1.
  EXPECT_NE(Dumped.Out.find("  PCI Segment 00 Bus 01 Device 00 Func 00 [EFI 0001000000]\r\n"), std::string::npos)
      << Dumped.Out;
  EXPECT_NE(Dumped.Out.find("  PCI Segment 00 Bus 00 Device 1F Func 00 [EFI 00001F0000]\r\n"), std::string::npos)
      << Dumped.Out;
}

// ---- Dumps ----

TEST(Debug1PciImageTest, DumpsEqualTheImages) {
  PciImage Endpoint = Express(0x10D3, 0x020000, 0, 0, false);
  Endpoint.Put32(0x100, 0x0003 | 1 << 16);  // serial number, the last capability
  Endpoint.Put32(0x104, 0x89ABCDEF), Endpoint.Put32(0x108, 0x01234567);
  // Fills the rest with a changing pattern, 0 at 0x200 and 7 at 0x201, so a dump that is shifted
  // by a few bytes does not match.
  for (size_t At = 0x200; At < 0x1000; At++) Endpoint.Put8(At, uint8_t(At * 7));
  std::string Net = kImages + "virtio-net.lspci";
  std::string Options = " --pci-function 1:00.0=" + Net + " --pci-function 2:00.0=" + Endpoint.Write("dump", "02:00.0");
  struct Case {
    std::string Bridge;
    std::string Line;
    std::vector<uint8_t> Expected;
  };
  std::vector<uint8_t> NetBytes;
  {
    std::istringstream In(testbed::test::ReadFile(Net));
    std::string Line;
    while (std::getline(In, Line)) {
      // Picks the data lines: "00: " has the colon at index 2 and a blank after it. The address
      // line, such as "01:00.0", has its colon in the same place but a digit next.
      if (Line.size() > 4 && Line[2] == ':' && Line[3] == ' ') {
        std::istringstream Words(Line.substr(4));
        std::string Word;
        while (Words >> Word) NetBytes.push_back(uint8_t(std::stoi(Word, nullptr, 16)));
      }
    }
  }
  // Tests the reading of the image file itself, so a wrong parse is not taken for a wrong dump.
  ASSERT_EQ(NetBytes.size(), 256u);
  std::vector<uint8_t> First256(Endpoint.B.begin(), Endpoint.B.begin() + 256);
  // 4096 bytes are expected only where all of it comes together: the current release, the 0x29C0
  // bridge and a function with the PCI Express capability.
  const Case Cases[] = {
      {"0x1237", "pci 1 0 0", NetBytes},
      {"0x29C0", "pci 1 0 0", NetBytes},  // no PCI Express capability: 256 bytes
      {"0x1237", "pci 2 0 0", First256},  // the extended space does not answer
      {"0x29C0", "pci 2 0 0", kOlder ? First256 : Endpoint.B},
  };
  for (const Case &C : Cases) {
    ShellRunResult Result = RunLines("dump", {C.Line}, "--host-bridge " + C.Bridge + Options);
    // Comparing the whole vectors also catches a dump that is too short or too long.
    EXPECT_EQ(DumpedBytes(Result.Out), C.Expected) << C.Bridge << " " << C.Line << "\n" << Result.Out;
    // The heading of the extended part has to appear exactly when 4096 bytes are expected.
    bool Extended = C.Expected.size() == 4096;
    EXPECT_EQ(Result.Out.find("Start dumping PCIex extended configuration space (0x100 - 0xFFF).") != std::string::npos,
              Extended)
        << Result.Out;
  }
}

// ---- Explanation ----

TEST(Debug1PciImageTest, ExplainsAsLspciReadsTheImages) {
  PciImage Endpoint = Express(0x10D3, 0x020000, 0, 0, false);
  // ID 1, version 2 and next pointer 0x140 make 0x14020001, which the dump of this capability
  // shows as 01 00 02 14.
  Endpoint.Put32(0x100, 0x0001 | 2 << 16 | 0x140u << 20);  // AER, then the serial number
  Endpoint.Put32(0x104, 0x00100000);
  Endpoint.Put32(0x140, 0x0003 | 1 << 16);
  // The low half of the number comes first. lspci prints it as 01-23-45-67-89-ab-cd-ef, and the
  // command as 123456789ABCDEF, without the leading zero.
  Endpoint.Put32(0x144, 0x89ABCDEF), Endpoint.Put32(0x148, 0x01234567);
  // The three images differ in what the capability may explain: a root port (type 4) with a slot,
  // one without, and an integrated endpoint (type 9). The root ports have header type 1, as
  // bridges do.
  PciImage RootPort = Express(0x2940, 0x060400, 1, 4, true);
  PciImage RootNoSlot = Express(0x2941, 0x060400, 1, 4, false);
  PciImage Integrated = Express(0x2942, 0x088000, 0, 9, false);
  std::string Options = "--host-bridge 0x29C0 --pci-function 2:00.0=" + Endpoint.Write("endpoint", "02:00.0") +
                        " --pci-function 3:00.0=" + RootPort.Write("rootport", "03:00.0") +
                        " --pci-function 4:00.0=" + RootNoSlot.Write("rootnoslot", "04:00.0") +
                        " --pci-function 5:00.0=" + Integrated.Write("integrated", "05:00.0") +
                        " --pci-function 6:00.0=" + kImages + "virtio-net.lspci";
  ShellRunResult Result = RunLines("explain", {"echo ==ep", "pci 2 0 0 -i", "echo ==rp", "pci 3 0 0 -i", "echo ==rn",
                                          "pci 4 0 0 -i", "echo ==ie", "pci 5 0 0 -i", "echo ==vn", "pci 6 0 0 -i",
                                          "echo ==end"},
                              Options);
  // Cuts out the text between two headings echoed by the script. If either is not there the part
  // is empty. That makes the searches for expected text fail, but a search for absent text would
  // pass on it, so each part needs at least one of the first kind.
  auto Part = [&](const std::string &From, const std::string &To) {
    size_t Begin = Result.Out.find("==" + From + "\r\n"), End = Result.Out.find("==" + To + "\r\n");
    return Begin == std::string::npos || End == std::string::npos ? std::string() : Result.Out.substr(Begin, End - Begin);
  };
  std::string Ep = Part("ep", "rp"), Rp = Part("rp", "rn"), Rn = Part("rn", "ie"), Ie = Part("ie", "vn"),
              Vn = Part("vn", "end");
  ASSERT_FALSE(Ep.empty()) << Result.Out;

  // The endpoint against lspci's reading of the same image.
  std::string Lspci = ::Lspci(TempBase("endpoint") + ".lspci");
  // lspci has to read the intended values first. These lines assert, so a mistake in the image
  // stops the test before the command is judged by it.
  ASSERT_TRUE(Matches(Lspci, R"(Capabilities: \[40\] Express \(v2\) Endpoint)")) << Lspci;
  ASSERT_TRUE(Matches(Lspci, R"(DevCap:\s+MaxPayload 256 bytes)")) << Lspci;
  ASSERT_TRUE(Matches(Lspci, R"(LnkCap:\s+Port #7, Speed 5GT/s, Width x4, ASPM L0s L1)")) << Lspci;
  ASSERT_TRUE(Matches(Lspci, R"(Capabilities: \[100 v2\] Advanced Error Reporting)")) << Lspci;
  ASSERT_TRUE(Matches(Lspci, R"(Capabilities: \[140 v1\] Device Serial Number 01-23-45-67-89-ab-cd-ef)")) << Lspci;
  EXPECT_TRUE(Matches(Ep, R"(Device/PortType\(7:4\): +PCI Express Endpoint\r\n)")) << Ep;
  EXPECT_TRUE(Matches(Ep, R"(Max_Payload_Size Supported\(2:0\): +256 bytes\r\n)")) << Ep;
  EXPECT_TRUE(Matches(Ep, R"(Maximum Link Speed\(3:0\): +5\.0 GT/s\r\n)")) << Ep;
  EXPECT_TRUE(Matches(Ep, R"(Maximum Link Width\(9:4\): +x4\r\n)")) << Ep;
  EXPECT_TRUE(Matches(Ep, R"(Active State Power Management Support\(11:10\): +L0s and L1 Supported\r\n)")) << Ep;
  EXPECT_TRUE(Matches(Ep, R"(Port Number\(31:24\): +0x07\r\n)")) << Ep;
  // The field holds 3, and 64 ns shifted left by 3 is 512 ns. The L1 field below holds 6, and 1 us
  // shifted left by 6 is 64 us.
  EXPECT_TRUE(Matches(Ep, R"(Endpoint L0s Acceptable Latency\(8:6\): +Maximum of 512 ns\r\n)")) << Ep;
  EXPECT_TRUE(Matches(Ep, R"(Endpoint L1 Acceptable Latency\(11:9\): +Maximum of 64 us\r\n)")) << Ep;
  // The lazy group skips as few whole lines as it can between the capability's title and its dump,
  // which is indented by four blanks.
  EXPECT_TRUE(Matches(Ep, R"(  Advanced Error Reporting\r\n(.*\r\n)*?    00000100: 01 00 02 14)")) << Ep;
  EXPECT_TRUE(Matches(Ep, R"(  Serial Number\r\n    SerialNumber +123456789ABCDEF\r\n    00000140: 03 00 01 00)"))
      << Ep;
  // The capability's line layout: label, blanks to the column, value.
  EXPECT_NE(Ep.find("  Capability Version(3:0):          0x0002\r\n"), std::string::npos) << Ep;

  // A root port with a slot: slot fields as lspci reads them, and the root registers.
  std::string RootLspci = ::Lspci(TempBase("rootport") + ".lspci");
  ASSERT_TRUE(Matches(RootLspci, R"(Express \(v2\) Root Port \(Slot\+\))")) << RootLspci;
  ASSERT_TRUE(Matches(RootLspci, R"(SltCap:\s+AttnBtn\+)")) << RootLspci;
  ASSERT_TRUE(Matches(RootLspci, R"(Slot #5)")) << RootLspci;
  EXPECT_TRUE(Matches(Rp, R"(Device/PortType\(7:4\): +Root Port of PCI Express Root Complex\r\n)")) << Rp;
  EXPECT_TRUE(Matches(Rp, R"(Attention Button Present\(0\): +1\r\n)")) << Rp;
  EXPECT_TRUE(Matches(Rp, R"(Physical Slot Number\(31:19\): +5\r\n)")) << Rp;
  EXPECT_TRUE(Matches(Rp, R"(Presence Detect State\(6\): +Card Present in slot\r\n)")) << Rp;
  EXPECT_TRUE(Matches(Rp, R"(PME Requester ID\(15:0\): +0x0000\r\n)")) << Rp;
  // Without the slot: the slot register lines but no slot fields; the root registers explained.
  EXPECT_NE(Rn.find("Slot Capabilities(14):"), std::string::npos) << Rn;
  EXPECT_EQ(Rn.find("Physical Slot Number"), std::string::npos) << Rn;
  EXPECT_NE(Rn.find("CRS Software Visibility(0):"), std::string::npos) << Rn;
  // An integrated endpoint: link register lines without their fields.
  EXPECT_NE(Ie.find("Link Capabilities( C):"), std::string::npos) << Ie;
  EXPECT_EQ(Ie.find("Maximum Link Speed"), std::string::npos) << Ie;
  EXPECT_TRUE(Matches(Ie, R"(Device/PortType\(7:4\): +Root Complex Integrated Endpoint\r\n)")) << Ie;
  // The virtio function has no PCI Express capability: the header only.
  EXPECT_NE(Vn.find("Vendor ID(0): 1AF4     Device ID(2): 1041\r\n"), std::string::npos) << Vn;
  EXPECT_EQ(Vn.find("Pci Express device capability structure"), std::string::npos) << Vn;
  EXPECT_NE(Vn.find("Class: Network Controller - Ethernet controller - \r\n"), std::string::npos) << Vn;
}

TEST(Debug1PciImageTest, WalksAreBoundedAndFiltered) {
  auto WithType = [](uint16_t Device, uint8_t PortType) { return Express(Device, 0x020000, 0, PortType, false); };
  PciImage Type3 = WithType(0x1003, 3), Type11 = WithType(0x1011, 11);
  PciImage SelfPointing = WithType(0x1100, 0);
  // The list starts at 0x50, and the entry there names itself as the next one. The PCI Express
  // capability at 0x40 is no longer linked, so it must not be found, and the walk has to end.
  SelfPointing.Put8(0x34, 0x50), SelfPointing.Put8(0x50, 0x05), SelfPointing.Put8(0x51, 0x50);
  PciImage NoStatusBit = WithType(0x1101, 0);
  // Clears the capabilities-list bit in the status register. The pointer at 0x34 still leads to
  // 0x40, but it must not be followed.
  NoStatusBit.Put16(0x06, 0);
  PciImage Cycle = WithType(0x1102, 0);
  // Two entries, 0x50 and 0x60, point to each other, so a walk that only compares an entry with
  // itself would go round without end.
  Cycle.Put8(0x34, 0x50), Cycle.Put8(0x50, 0x05), Cycle.Put8(0x51, 0x60), Cycle.Put8(0x60, 0x01), Cycle.Put8(0x61, 0x50);
  // Extended chains: serial number, SR-IOV (0x10), then a version-0 header; and a backward pointer.
  PciImage Chain = WithType(0x1103, 0);
  Chain.Put32(0x100, 0x0003 | 1 << 16 | 0x110u << 20), Chain.Put32(0x104, 0x11111111);
  Chain.Put32(0x110, 0x0010 | 1 << 16 | 0x150u << 20);
  Chain.Put32(0x150, 0x0018);  // LTR, version 0: the walk ends here
  PciImage Backward = WithType(0x1104, 0);
  Backward.Put32(0x100, 0x0018 | 1 << 16 | 0x120u << 20);
  // Points back to 0x100, which has been visited already.
  Backward.Put32(0x120, 0x0003 | 1 << 16 | 0x100u << 20);
  std::string Options = "--host-bridge 0x29C0";
  int Bus = 1;
  // The order here sets the bus numbers, 1 for type3 up to 7 for backward, and the pci lines below
  // rely on it. A new image belongs at the end, with a line for the next bus.
  for (auto [Name, Image] : std::vector<std::pair<std::string, PciImage *>>{
           {"type3", &Type3}, {"type11", &Type11}, {"self", &SelfPointing}, {"nostatus", &NoStatusBit},
           {"cycle", &Cycle}, {"chain", &Chain}, {"backward", &Backward}}) {
    char Address[16];
    std::snprintf(Address, sizeof(Address), "%02x:00.0", Bus++);
    Options += std::string(" --pci-function ") + Address + "=" + Image->Write(Name, Address);
  }
  std::vector<std::string> Lines = {"echo ==t3", "pci 1 0 0 -i", "echo ==t11", "pci 2 0 0 -i", "echo ==self",
                                    "pci 3 0 0 -i", "echo ==nostatus", "pci 4 0 0 -i", "echo ==cycle", "pci 5 0 0 -i",
                                    "echo ==chain", "pci 6 0 0 -i", "echo ==back", "pci 7 0 0 -i"};
  // Added after the backward case and before the closing heading, so the part for "back" ends at
  // "ec3" here and at "end" in the older release.
  if (!kOlder) {
    for (const char *Line : {"echo ==ec3", "pci 6 0 0 -i -ec 3", "echo ==ec10", "pci 6 0 0 -i -ec 10"}) {
      Lines.push_back(Line);
    }
  }
  Lines.push_back("echo ==end");
  ShellRunResult Result = RunLines("walks", Lines, Options);
  auto Part = [&](const std::string &From, const std::string &To) {
    size_t Begin = Result.Out.find("==" + From + "\r\n"), End = Result.Out.find("==" + To + "\r\n");
    return Begin == std::string::npos || End == std::string::npos ? std::string() : Result.Out.substr(Begin, End - Begin);
  };
  // Types 3 and 11 have different texts; the two patterns copy each one letter for letter as the
  // command prints it.
  EXPECT_TRUE(Matches(Part("t3", "t11"), R"(Device/PortType\(7:4\): +Unknonw Type\r\n)")) << Result.Out;
  EXPECT_TRUE(Matches(Part("t11", "self"), R"(Device/PortType\(7:4\): +Unknown Type\r\n)")) << Result.Out;
  // "Class: " shows that the header was explained and the part is not empty; only then does the
  // missing capability structure mean anything.
  for (auto [From, To] : {std::pair{"self", "nostatus"}, {"nostatus", "cycle"}, {"cycle", "chain"}}) {
    std::string Section = Part(From, To);
    EXPECT_NE(Section.find("Class: "), std::string::npos) << From << "\n" << Result.Out;
    EXPECT_EQ(Section.find("Pci Express device capability structure"), std::string::npos) << From << "\n" << Section;
  }
  std::string Chained = Part("chain", "back");
  EXPECT_NE(Chained.find("  Serial Number\r\n    SerialNumber           "), std::string::npos) << Chained;
  EXPECT_NE(Chained.find("Unknown PCIe extended capability ID (0010h).  No interpretation available.\r\n"),
            std::string::npos)
      << Chained;
  EXPECT_EQ(Chained.find("Latency Tolerance Reporting"), std::string::npos) << Chained;
  std::string Back = Part("back", kOlder ? "end" : "ec3");
  EXPECT_NE(Back.find("  Latency Tolerance Reporting\r\n"), std::string::npos) << Back;
  size_t Serials = 0;
  // Counts the titles, since a walk that followed the pointer back would print the capabilities
  // again.
  for (size_t At = Back.find("  Serial Number\r\n"); At != std::string::npos; At = Back.find("  Serial Number\r\n", At + 1)) {
    Serials++;
  }
  EXPECT_EQ(Serials, 1u) << Back;  // the pointer back to 0x100 ends the walk
  if (!kOlder) {
    // The value of -ec is a hexadecimal capability ID and picks entries out of the same chain: 3
    // leaves the serial number, and 10 leaves the entry with ID 0x0010.
    std::string Ec3 = Part("ec3", "ec10"), Ec10 = Part("ec10", "end");
    EXPECT_NE(Ec3.find("  Serial Number\r\n"), std::string::npos) << Ec3;
    EXPECT_EQ(Ec3.find("Unknown PCIe extended capability ID"), std::string::npos) << Ec3;
    EXPECT_EQ(Ec10.find("  Serial Number\r\n"), std::string::npos) << Ec10;
    EXPECT_NE(Ec10.find("Unknown PCIe extended capability ID (0010h)."), std::string::npos) << Ec10;
  }
}

TEST(Debug1PciImageTest, OlderSizesBaseAddressRegistersAndRestoresThem) {
  // This does not end the test: the current release still runs the command and must also leave the
  // registers unchanged.
  if (!kOlder) GTEST_SUCCEED() << "the current release explains the common header only";
  // Memory BAR at 0xFE000000 (32 MiB by its alignment), I/O BAR at 0xC040 (64 bytes).
  PciImage Device(256);
  Device.Put16(0, 0x8086), Device.Put16(2, 0x1234), Device.Put16(4, 0x0003), Device.Put8(0x0B, 0x02);
  // Bit 0 set marks an I/O register, so 0xC041 stands for ports from 0xC040.
  Device.Put32(0x10, 0xFE000000), Device.Put32(0x14, 0x0000C041);
  std::string Options = "--pci-function 1:00.0=" + Device.Write("bars", "01:00.0");
  ShellRunResult Result = RunLines("bars", {"pci 1 0 0 -i", "mm 01000010 -pci -w 4", "mm 01000004 -pci -w 2"}, Options);
  if (kOlder) {
    // The last column is the end of the range: FE000000 + 02000000 - 1 = FFFFFFFF. For the ports
    // below it is C040 + 40 - 1 = C07F.
    EXPECT_TRUE(Matches(Result.Out, R"(00000000FE000000  Mem   32 bits  No       0000000002000000  00000000FFFFFFFF)"))
        << Result.Out;
    EXPECT_TRUE(Matches(Result.Out, R"(000000000000C040  I/O            No       0000000000000040  000000000000C07F)"))
        << Result.Out;
  }
  // The registers are as they were.
  EXPECT_NE(Result.Out.find("\r\n0xFE000000\r\n0x0003\r\n"), std::string::npos) << Result.Out;
}

}  // namespace

// dmem, mm and memmap in the real shell image on the testbed, in the release the test is built
// for: tables of command lines against the machine the testbed describes (memory-map
// descriptors, configuration tables, host bridges, root bridges and CPU I/O).
//
// The system table lives in the testbed program's own data, so its address changes with the
// program's load address: these runs turn address-space randomisation off (setarch -R), which
// makes "dmem <the system table's address>" a line a test can type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/HostCapability.h>

namespace {
// This has to be built before the macro is redefined below: it needs the program's original path,
// and afterwards TESTBED_PROGRAM would name this very string.
const std::string kFixedLayoutTestbed = std::string("setarch x86_64 -R ") + TESTBED_PROGRAM;
}
#undef TESTBED_PROGRAM
// ShellRun.h is included after this line on purpose. Where the header expands TESTBED_PROGRAM, it
// gets the command with the setarch prefix; included earlier, it would start the testbed at a
// random load address.
#define TESTBED_PROGRAM kFixedLayoutTestbed
#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

// Any other release name counts as the current one.
const bool kOlder = std::string(DEBUG1_TEST_RELEASE) == "older";
const char kAcpi20Guid[] = "8868E871-E4F1-11D3-BC22-0080C73C8881";
const char kSmbios3Guid[] = "F2FD1544-9794-4A2C-992E-E5BBCF20E394";

// No marker is echoed here, so Out still holds the start-up text, and the tests search in it
// instead of comparing it whole.
ShellRunResult RunLines(const std::string &Name, const std::vector<std::string> &Lines,
                        const std::string &Options = "") {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = testing::TempDir() + "debug1mem-" + DEBUG1_TEST_RELEASE + "-" + Name;
  Request.TestbedOptions = Options;
  Request.Script = "@echo -off\r\n";
  for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
  return RunShell(Request);
}

struct LineCase {
  std::string Line;
  std::string Expected;  // the whole output of the line
  std::string Status;    // lasterror
};

// Runs every line in one shell and compares each line's output and status.
void ExpectLines(const std::string &Name, const std::vector<LineCase> &Cases, const std::string &Options = "") {
  std::vector<std::string> Lines;
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    // The index in both brackets ties an output to its line. Case 0 is framed as "[[0", the
    // output, then "]]0 0x2", so equal messages from two cases cannot stand in for each other.
    Lines.push_back("echo [[" + std::to_string(Index));
    Lines.push_back(Cases[Index].Line);
    Lines.push_back("echo ]]" + std::to_string(Index) + " %lasterror%");
  }
  // One shell runs all the lines in order, so a later line sees what an earlier one wrote. The mm
  // cases that write and then read back depend on this.
  ShellRunResult Run = RunLines(Name, Lines, Options);
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    std::string Open = "[[" + std::to_string(Index) + "\r\n";
    std::string Close = "]]" + std::to_string(Index) + " " + Cases[Index].Status + "\r\n";
    // The frame and the output are searched for as one unbroken string, so extra text before,
    // after or inside the expected output fails the case.
    std::string Want = Open + Cases[Index].Expected + Close;
    EXPECT_NE(Run.Out.find(Want), std::string::npos)
        << Cases[Index].Line << "\nwanted:\n" << Want << "\ngot:\n" << Run.Out << Run.Err;
  }
}

// The hexadecimal bytes of ShellHexDump's lines.
std::vector<int> DumpedBytes(const std::string &Out) {
  std::vector<int> Bytes;
  // Each half is 23 characters wide: eight two-digit bytes and seven blanks. A short line has to
  // be padded to that width to match. The character between the halves may be a blank, as when a
  // line has no ninth byte.
  std::regex Line(R"(  [0-9A-F]{8}: ([0-9A-F ]{23})[- ]([0-9A-F ]{23}) +\*)");
  for (std::sregex_iterator It(Out.begin(), Out.end(), Line), End; It != End; ++It) {
    // The blank put between the halves keeps the eighth and ninth bytes from running together as
    // one word.
    std::istringstream Words((*It)[1].str() + " " + (*It)[2].str());
    std::string Word;
    while (Words >> Word) Bytes.push_back(std::stoi(Word, nullptr, 16));
  }
  return Bytes;
}

std::string Hex16(unsigned long long Value) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%016llX", Value);
  return Text;
}

// The system table's address and the summary's ACPI 2.0 pointer, from a plain dmem.
struct SystemTable {
  // Zero means that the line was not found; the tests assert on the addresses they need before
  // they use them.
  unsigned long long Address = 0, Acpi20 = 0, Smbios = 0;
};

// Later runs are new processes. They can use these addresses because the layout is fixed and they
// are started with the same Options.
SystemTable ReadSystemTable(const std::string &Options) {
  ShellRunResult Run = RunLines("systable", {"dmem"}, Options);
  SystemTable Table;
  std::smatch Match;
  if (std::regex_search(Run.Out, Match, std::regex(R"(Valid EFI Header at Address ([0-9a-fA-F]{16}))"))) {
    Table.Address = std::stoull(Match[1], nullptr, 16);
  }
  if (std::regex_search(Run.Out, Match, std::regex(R"(ACPI 2\.0 Table   ([0-9A-F]{16}))"))) {
    Table.Acpi20 = std::stoull(Match[1], nullptr, 16);
  }
  if (std::regex_search(Run.Out, Match, std::regex(R"(SMBIOS Table     ([0-9A-F]{16}))"))) {
    Table.Smbios = std::stoull(Match[1], nullptr, 16);
  }
  return Table;
}

// Tries the prefix on a harmless command. A host without setarch, or one that refuses the request,
// gives a status other than zero, and the tests that type addresses are skipped.
bool FixedLayoutWorks() { return std::system("setarch x86_64 -R true >/dev/null 2>&1") == 0; }

// ---- dmem ----

TEST(Debug1MemoryImageTest, DmemDumpsTheSystemTableAndMemory) {
  if (!FixedLayoutWorks()) QOR_SKIP_WITHOUT_HOST_CAPABILITY("turning address-space randomisation off (personality)");
  // The same options go to every run below that uses the addresses, so that the tables are where
  // ReadSystemTable found them.
  std::string Tables = std::string("--configuration-table ") + kAcpi20Guid + " --configuration-table " + kSmbios3Guid;
  SystemTable Table = ReadSystemTable(Tables);
  ASSERT_NE(Table.Address, 0u);
  ASSERT_NE(Table.Acpi20, 0u);
  ASSERT_NE(Table.Smbios, 0u);
  std::string Address = Hex16(Table.Address);
  struct Case {
    std::string Line;
    std::string Header;  // first line
    size_t Bytes;        // dumped
    bool Summary;
  };
  // The ACPI 2.0 table is a zeroed page of the arena: memory cases use it.
  std::string Arena = Hex16(Table.Acpi20);
  // Sizes are hexadecimal: "16" dumps 22 bytes, a full line and one of six, and "1f" dumps 31. The
  // summary goes with the address and not with the size: 10 bytes at the system table still bring
  // it, while the arena page does not.
  const Case Cases[] = {
      {"dmem", "Memory Address " + Address + " 200 Bytes", 512, true},
      {"mem", "Memory Address " + Address + " 200 Bytes", 512, true},
      {"dmem " + Address + " 10", "Memory Address " + Address + " 10 Bytes", 16, true},
      {"dmem " + Arena + " 16", "Memory Address " + Arena + " 16 Bytes", 22, false},
      {"dmem " + Arena + " 1f", "Memory Address " + Arena + " 1F Bytes", 31, false},
  };
  for (const Case &C : Cases) {
    ShellRunResult Run = RunLines("dmem", {C.Line}, Tables);
    EXPECT_NE(Run.Out.find(C.Header + "\r\n"), std::string::npos) << C.Line << "\n" << Run.Out;
    EXPECT_EQ(DumpedBytes(Run.Out).size(), C.Bytes) << C.Line << "\n" << Run.Out;
    // The text stops before the revision number, so the test does not tie itself to a revision.
    std::string Summary = "\r\nValid EFI Header at Address " + Address +
                          "\r\n---------------------------------------------\r\n"
                          "System: Table Structure size 00000078 revision ";
    // Compares presence with expectation in both directions, so a summary printed for ordinary
    // memory fails too.
    EXPECT_EQ(Run.Out.find(Summary) != std::string::npos, C.Summary) << C.Line << "\n" << Run.Out;
    if (C.Summary) {
      // Only the two tables named in the options have addresses; the others must show as zero.
      EXPECT_NE(Run.Out.find("SAL System Table 0000000000000000\r\nACPI Table       0000000000000000\r\n"
                             "ACPI 2.0 Table   " + Arena + "\r\nMPS Table        0000000000000000\r\n"
                             "SMBIOS Table     " + Hex16(Table.Smbios) + "\r\n"),
                std::string::npos)
          << Run.Out;
    }
  }
  // The first 0x78 bytes at the system table are its header and pointers: "IBI SYST" first.
  ShellRunResult Run = RunLines("dmem", {"dmem " + Address + " 8"}, Tables);
  std::vector<int> Signature = DumpedBytes(Run.Out);
  EXPECT_EQ(std::string(Signature.begin(), Signature.end()), "IBI SYST") << Run.Out;

  ExpectLines("dmemrefusals",
              {{"dmem 1 2 3", "dmem: Too many arguments.\r\n", "0x2"},
               {"dmem zz", "dmem: Invalid argument - 'zz'\r\n", "0x2"},
               {"dmem " + Arena + " zz", "dmem: Invalid argument - 'zz'\r\n", "0x2"},
               {"dmem -q", "dmem: Unknown flag - '-q'\r\n", "0x2"}},
              Tables);
}

// The addresses here belong to the described machine and not to the testbed's own data, so this
// test needs no fixed layout. The configuration bytes are little-endian: 86 80 C0 29 is vendor
// 8086, device 29C0.
TEST(Debug1MemoryImageTest, DmemReadsMemoryMappedIoThroughTheRootBridge) {
  ExpectLines("dmemmmio", {{"dmem 10000000 10 -mmio", "dmem: Protocol - PciRootBridgeIo not found.\r\n", "0xE"}},
              "--driver-model no");
  // The Q35-like host bridge's configuration area: function 0:0.0 starts 86 80 C0 29.
  ExpectLines("dmemecam",
              {{"dmem 80000000 4 -mmio",
                "Memory Mapped IO Address 0000000080000000 4 Bytes\r\n"
                "  80000000: 86 80 C0 29                                      *...)*\r\n",
                "0x0"},
               {"dmem 7FFFFF000 10 -mmio", "dmem: Problem accessing the data using Protocol - PciRootBridgeIo\r\n",
                "0xE"}},
              "--host-bridge 0x29C0");
}

// ---- mm ----

TEST(Debug1MemoryImageTest, MmRefusesBadCommandLines) {
  // Several lines sit right at a limit. 10000 is the first port past FFFF. FFFF is in range but
  // not aligned for two bytes. 1FF does not fit the width of one byte that applies without -w. Two
  // address-space flags together count as too many arguments.
  std::vector<LineCase> Cases = {
      {"mm", "mm: Too few arguments.\r\n", "0x2"},
      {"mm 1000 1 2", "mm: Too many arguments.\r\n", "0x2"},
      {"mm 1000 -io -pci", "mm: Too many arguments.\r\n", "0x2"},
      {"mm 1000 -w", "mm: Missing argument for flag - '-w'\r\n", "0x2"},
      {"mm 1001 -w 2", "mm: Address parameter 0000000000001001 is not aligned.\r\n", "0x2"},
      {"mm 1000 -w 3", "mm: Bad value - '3' for flag - '-w'\r\n", "0x2"},
      {"mm 10000 -io", "mm: IO address out of range 0 - 0xFFFF\r\n", "0x2"},
      {"mm FFFF -io -w 2", "mm: Address parameter 000000000000FFFF is not aligned.\r\n", "0x2"},
      {"mm zz", "mm: Invalid argument - 'zz'\r\n", "0x2"},
      {"mm 1000 1FF", "mm: Invalid argument - '1FF'\r\n", "0x2"},
      {"mm 1000 -x", "mm: Unknown flag - '-x'\r\n", "0x2"},
  };
  if (kOlder) {
    // Every address space goes through a root bridge of the address's segment.
    Cases.push_back({"mm 100000000 -pci", "mm: Segment 1 not found.\r\n", "0x2"});
    // The segment starts at bit 32 for -pci and at bit 36 for -pcie, whose register field is one
    // hex digit wider. So 100000000 and 1000000000 both name segment 1.
    Cases.push_back({"mm 1000000000 -pcie", "mm: Segment 1 not found.\r\n", "0x2"});
  } else {
    // The root bridge decodes buses 0-0x1F only.
    Cases.push_back(
        {"mm 20000000 -pci", "mm: Address parameter 0000000020000000 is not a valid PCI/PCIE address.\r\n", "0x2"});
    // The bus is in bits 24 to 31, so 20000000 above is bus 0x20, one past the range given to the
    // root bridge. A segment without a root bridge gets the same message in this release.
    Cases.push_back(
        {"mm 100000000 -pci", "mm: Address parameter 0000000100000000 is not a valid PCI/PCIE address.\r\n", "0x2"});
  }
  ExpectLines("mmrefusals", Cases, "--root-bridge segment=0,buses=0-1F");
  ExpectLines("mmnobridge", {{"mm 0 -pci -n", "mm: Protocol - PciRootBridgeIo not found.\r\n", "0xE"}},
              "--driver-model no");
}

TEST(Debug1MemoryImageTest, MmReadsAndWritesEveryAddressSpace) {
  if (!FixedLayoutWorks()) QOR_SKIP_WITHOUT_HOST_CAPABILITY("turning address-space randomisation off (personality)");
  std::string Tables = std::string("--configuration-table ") + kAcpi20Guid;
  SystemTable Table = ReadSystemTable(Tables);
  ASSERT_NE(Table.Acpi20, 0u);
  char Scratch[32];
  std::snprintf(Scratch, sizeof(Scratch), "%llx", Table.Acpi20);
  // The order of the lines below matters, as each read shows what earlier writes left. After AB,
  // the two-byte write of 1234 leaves the rest of the zeroed page alone, so eight bytes read
  // 0x1234. Only then is everything set to FF.
  std::string At = Scratch;
  // Inside a script only the value is printed; a write prints nothing.
  ExpectLines("mmmemory",
              {{"mm " + At + " ab -w 4", "", "0x0"},
               {"mm " + At + " -w 4", "0x000000AB\r\n", "0x0"},
               {"mm " + At + " -w 1 -n", "0xAB\r\n", "0x0"},
               {"mm " + At + " 1234 -mem -w 2", "", "0x0"},
               {"mm " + At + " -w 8", "0x0000000000001234\r\n", "0x0"},
               {"mm " + At + " FFFFFFFFFFFFFFFF -w 8", "", "0x0"},
               {"mm " + At + " -w 2", "0xFFFF\r\n", "0x0"}},
              Tables);
  // Configuration space of function 0:0.0 on both host bridges, through the ports and the
  // extended area; ports through the root bridge or (outside its I/O window) CPU I/O.
  for (const char *Bridge : {"0x1237", "0x29C0"}) {
    std::string Device = std::string(Bridge) == "0x1237" ? "1237" : "29C0";
    // 0:2.0 is 00020000 for -pci and 00200000 for -pcie. 5A is written through one form and read
    // through the other, which shows that both reach the same register. The write to CF8 must come
    // before the reads of CFC: it selects function 0:0.0, register 0, and CFC then returns that
    // register.
    std::vector<LineCase> Cases = {
        {"mm 0 -pci -w 2", "0x8086\r\n", "0x0"},
        {"mm 2 -pci -w 2", "0x" + Device + "\r\n", "0x0"},
        {"mm 0 -pcie -w 4", "0x" + Device + "8086\r\n", "0x0"},
        {"mm 00020000 -pci -w 2", "0x8086\r\n", "0x0"},   // 0:2.0, the VGA controller
        {"mm 0020000E -pcie", "0x00\r\n", "0x0"},         // its header type
        {"mm 0020003C 5A -pcie", "", "0x0"},              // interrupt line, writable
        {"mm 0002003C -pci", "0x5A\r\n", "0x0"},
        {"mm CF8 80000000 -io -w 4", "", "0x0"},
        {"mm CFC -io -w 4", "0x" + Device + "8086\r\n", "0x0"},
        {"mm CFC -io -w 2", "0x8086\r\n", "0x0"},
    };
    // In the memory-mapped area each function has 4096 bytes and each device 8 functions, so
    // device 2 starts at 2 * 0x8000 = 0x10000 from the base.
    if (std::string(Bridge) == "0x29C0") {
      Cases.push_back({"mm 80000000 -mmio -w 4", "0x29C08086\r\n", "0x0"});
      Cases.push_back({"mm 80010000 -mmio -w 2", "0x8086\r\n", "0x0"});  // 0:2.0 in the area
    } else if (!kOlder) {
      // Extended registers fail on the i440FX-like machine: reported, not shown as a value.
      Cases.push_back(
          {"mm 100 -pcie -w 4", "mm: Unable to access address 0000000000000100 - Invalid Parameter\r\n", "0x7"});
    }
    // The memory window covers the configuration area at 80000000, so the -mmio lines go through
    // the root bridge here.
    ExpectLines(std::string("mmspaces") + Bridge, Cases,
                std::string("--host-bridge ") + Bridge + " --root-bridge segment=0,memory=80000000-FEBFFFFF");
  }
  // Memory-mapped I/O and ports outside the root bridge's windows go through CPU I/O (current
  // release), or, without it, the processor.
  if (!kOlder) {
    // Both settings must give the same values. 8000F800 is the enable bit plus device 0x1F shifted
    // left by 11. CFE is the upper half of the data port and so gives the device number of the
    // register pair that CFC starts.
    for (const char *CpuIo : {"yes", "no"}) {
      ExpectLines(std::string("mmcpuio") + CpuIo,
                  {{"mm 80000000 -mmio -w 4", "0x29C08086\r\n", "0x0"},
                   {"mm CF8 8000F800 -io -w 4", "", "0x0"},  // 0:1F.0, the LPC bridge
                   {"mm CFC -io -w 2", "0x8086\r\n", "0x0"},
                   {"mm CFE -io -w 2", "0x2918\r\n", "0x0"}},
                  std::string("--host-bridge 0x29C0 --root-bridge segment=0,io=C000-C0FF --cpu-io ") + CpuIo);
    }
  }
}

TEST(Debug1MemoryImageTest, MmUsesTheRootBridgeOfTheSegment) {
  // A function on segment 1 (bus 0, device 0) behind a second root bridge.
  std::string Dump = testing::TempDir() + "debug1mem-" + DEBUG1_TEST_RELEASE + "-seg1.lspci";
  testbed::test::WriteTextFile(Dump,
                               "0001:00:00.0 Non-Volatile memory controller: test function\n"
                               "00: f4 1a 10 10 06 04 10 00 02 02 08 01 00 00 00 00\n"
                               "10: 04 00 00 fe 00 00 00 00 00 00 00 00 00 00 00 00\n");
  std::string Options = "--root-bridge segment=0 --root-bridge segment=1 --pci-function 1:0:0.0=" + Dump;
  // The function's first bytes, f4 1a 10 10, read as 0x1AF4 in two bytes and 0x10101AF4 in four.
  // The last line reads segment 0 in the same shell, so a lookup that took the wrong root bridge
  // would show 1AF4 there.
  std::vector<LineCase> Cases = {
      {"mm 100000000 -pci -w 2", "0x1AF4\r\n", "0x0"},
      {"mm 1000000000 -pcie -w 4", "0x10101AF4\r\n", "0x0"},
      {"mm 100000000B -pcie", "0x01\r\n", "0x0"},
      {"mm 0 -pci -w 2", "0x8086\r\n", "0x0"},
  };
  ExpectLines("mmsegments", Cases, Options);
}

TEST(Debug1MemoryImageTest, MmAsksForValuesInALoop) {
  // Typed at the prompt (no script): an empty answer keeps the value and moves on, "zz" asks
  // again for the same address, a number is written, "q" ends after moving on once.
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = testing::TempDir() + "debug1mem-" + DEBUG1_TEST_RELEASE + "-mmloop";
  Request.ShellOptions = "-nostartup -noversion";
  // Addresses advance by the width: 2 goes to 4 with -w 2, and 3C to 3D with the default of one
  // byte. The "." ends the loop even with blanks before it. The later mm with -n shows that the 7
  // was really stored.
  Request.Keys = "mm 2 -pci -w 2{ENTER}{ENTER}zz{ENTER}  .{ENTER}"
                 "mm 0002003C -pci{ENTER}7{ENTER}q{ENTER}mm 0002003C -pci -n{ENTER}"
                 "mm FFFE -io -w 2{ENTER}{ENTER}exit{ENTER}";
  ShellRunResult Run = RunShell(Request);
  std::string Expected =
      "PCI  0x0000000000000002 : 0x1237 > \r\n\r\n"
      "PCI  0x0000000000000004 : 0x0000 > zz\r\n"
      "mm: Input had incorrect format\r\n"
      "PCI  0x0000000000000004 : 0x0000 >   .\r\n\r\n"
      "Shell> ";
  EXPECT_NE(Run.Out.find(Expected), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("PCI  0x000000000002003C : 0x00 > 7\r\n\r\nPCI  0x000000000002003D : 0x00 > q\r\n\r\nShell> "),
            std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Out.find("PCI  0x000000000002003C : 0x07\r\n"), std::string::npos) << Run.Out;
  // FFFE plus 2 is 0x10000, past the last port, so the loop ends with a message and the prompt can
  // take "exit".
  EXPECT_NE(Run.Out.find("IO  0x000000000000FFFE : 0xFFFF > \r\n\r\nmm: IO address out of range\r\n"),
            std::string::npos)
      << Run.Out;
}

// ---- memmap ----

struct MemmapRow {
  std::string Type;
  // End is the last byte of the range and not the one after it.
  unsigned long long Start, End, Pages, Attribute;
};

std::vector<MemmapRow> MemmapRows(const std::string &Out) {
  std::vector<MemmapRow> Rows;
  // Needs a range, a page count and attributes of 16 digits each, so the heading and the summary
  // lines are left out.
  std::regex Line(R"(([A-Za-z_0-9]+) +([0-9A-F]{16})-([0-9A-F]{16}) ([0-9A-F]{16}) ([0-9A-F]{16})\r\n)");
  for (std::sregex_iterator It(Out.begin(), Out.end(), Line), End; It != End; ++It) {
    Rows.push_back({(*It)[1], std::stoull((*It)[2], nullptr, 16), std::stoull((*It)[3], nullptr, 16),
                    std::stoull((*It)[4], nullptr, 16), std::stoull((*It)[5], nullptr, 16)});
  }
  return Rows;
}

std::string Grouped(unsigned long long Value) {
  std::string Digits = std::to_string(Value);
  // Works from the right so that an inserted comma does not shift the places still to come:
  // 1048576 becomes 1048,576 and then 1,048,576. With three digits or fewer At starts at 0 or
  // below and nothing is inserted.
  for (int At = int(Digits.size()) - 3; At > 0; At -= 3) Digits.insert(At, ",");
  return Digits;
}

TEST(Debug1MemoryImageTest, MemmapListsAndTotalsEveryType) {
  // Each descriptor is type, start, pages and, if given, attributes. They add 16 pages of type
  // 0x80000000, one page of memory-mapped I/O and 0x20 pages of unusable memory, whose attributes
  // default to 0.
  std::string Options =
      "--memory-descriptor 0x80000000,0x200000000,0x10,0xF --memory-descriptor 11,0xFEC00000,1,0x8000000000000001"
      " --memory-descriptor 8,0x300000000,0x20";
  ShellRunResult Run = RunLines("memmap", {"memmap", "memmap -sfo > fs0:\\m.txt", "type fs0:\\m.txt",
                                           "parse fs0:\\m.txt MemoryMapSummary 2",
                                           "parse fs0:\\m.txt MemoryMapSummary 13"},
                                Options);
  ASSERT_NE(Run.Out.find("Type       Start            End              # Pages          Attributes\r\n"),
            std::string::npos)
      << Run.Out;
  // Cuts the output before the standard-format text, so the rows come from the plain listing
  // alone.
  std::vector<MemmapRow> Rows = MemmapRows(Run.Out.substr(0, Run.Out.find("ShellCommand")));
  ASSERT_FALSE(Rows.empty()) << Run.Out;
  // The types that count as memory in the total. Memory-mapped I/O and unusable memory are listed
  // by memmap but left out here, so adding them to the total would fail the test.
  const std::vector<std::string> InTotal = {"LoaderCode", "LoaderData", "BS_Code",   "BS_Data", "RT_Code",
                                            "RT_Data",    "Available",  "ACPI_Recl", "ACPI_NVS", "PalCode",
                                            "Persistent", "80000000"};
  unsigned long long Total = 0;
  bool SawOsType = false;
  for (const MemmapRow &Row : Rows) {
    // For the one page at FEC00000 this gives FEC00FFF.
    EXPECT_EQ(Row.End, Row.Start + Row.Pages * 4096 - 1) << Row.Type;
    SawOsType = SawOsType || Row.Type == "80000000";
    if (std::find(InTotal.begin(), InTotal.end(), Row.Type) != InTotal.end()) Total += Row.Pages * 4096;
  }
  // The older release skips types above 14.
  EXPECT_EQ(SawOsType, !kOlder) << Run.Out;
  EXPECT_NE(Run.Out.find("MMIO       00000000FEC00000-00000000FEC00FFF 0000000000000001 8000000000000001\r\n"),
            std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Out.find("  MMIO      :              1 Pages (4,096 Bytes)\r\n"), std::string::npos) << Run.Out;
  EXPECT_EQ(Run.Out.find("  Persistent:") != std::string::npos, !kOlder) << Run.Out;
  EXPECT_EQ(Run.Out.find("  80000000  :             16 Pages (65,536 Bytes)\r\n") != std::string::npos, !kOlder)
      << Run.Out;
  char TotalLine[128];
  // The megabytes are rounded down by the integer division. The strings from Grouped live until
  // the end of this statement, so their c_str() pointers are valid during the call.
  std::snprintf(TotalLine, sizeof(TotalLine), "              -------------- \r\nTotal Memory: %14s MB (%s Bytes)\r\n",
                Grouped(Total / 0x100000).c_str(), Grouped(Total).c_str());
  EXPECT_NE(Run.Out.find(TotalLine), std::string::npos) << TotalLine << "\n" << Run.Out;
  // Standard format: the rows of types 0-14 with long names, the summary read back by parse.
  EXPECT_NE(Run.Out.find("ShellCommand,\"memmap\"\r\n"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("MemoryMap,\"MemoryMappedIO\",\"FEC00000\",\"FEC00FFF\",\"1\",\"8000000000000001\"\r\n"),
            std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Out.find("MemoryMap,\"UnusableMemory\",\"300000000\",\"30001FFFF\",\"20\",\"0\"\r\n"),
            std::string::npos)
      << Run.Out;
  EXPECT_EQ(Run.Out.find("MemoryMap,\"80000000"), std::string::npos) << Run.Out;
  // The current release has one more number in the summary, as it also has the line for persistent
  // memory above.
  std::regex Summary(kOlder ? R"(MemoryMapSummary(,"[0-9]+"){15}\r\n)" : R"(MemoryMapSummary(,"[0-9]+"){16}\r\n)");
  EXPECT_TRUE(std::regex_search(Run.Out, Summary)) << Run.Out;
  // The line ends on both sides require the number alone on its line, as parse prints it; the
  // quoted number in the summary record cannot match. The sum made from the rows thus has to equal
  // the command's own total.
  EXPECT_NE(Run.Out.find("\r\n" + std::to_string(Total) + "\r\n"), std::string::npos) << Total << "\n" << Run.Out;
  EXPECT_NE(Run.Out.find("\r\n" + std::to_string(0x20 * 4096) + "\r\n"), std::string::npos) << Run.Out;  // unusable

  ExpectLines("memmaprefusals", {{"memmap x", "memmap: Too many arguments.\r\n", "0x2"},
                                 {"memmap -x", "memmap: Unknown flag - '-x'\r\n", "0x2"}});
}

}  // namespace

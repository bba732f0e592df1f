// smbiosview in the real shell image on the testbed, in the release the test is built for, on
// machines whose SMBIOS tables are fixture files written here: whole transcripts of every
// structure type, the version gates, the options, damaged tables and event logs (compared with
// the files in SmbiosViewTranscripts/, QOR_UPDATE_TRANSCRIPTS=1 rewrites them), and what
// `dmidecode --from-dump` reads from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/HostCapability.h>
#include <TestSupport/ShellRun.h>

#include "SmbiosFixture.h"

namespace {

using namespace smbios_fixture;
using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

const std::string kRelease = DEBUG1_TEST_RELEASE;
const std::string kTranscripts = std::string(DEBUG1_SOURCE_DIR) + "/Test/SmbiosViewTranscripts/";

std::string TempBase(const std::string &Name) { return testing::TempDir() + "smbiosview-" + kRelease + "-" + Name; }

std::string WriteDump(const std::string &Name, const std::string &Bytes) {
  std::string Path = TempBase(Name) + ".bin";
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
  return Path;
}

// A 2.x dump of Structures whose type 15 log area follows the table.
std::string DumpWithLog2(uint8_t Major, uint8_t Minor, std::vector<Structure> Structures, const std::string &Log) {
  std::string Table = TableBytes(Structures);
  for (Structure &S : Structures) {
    if (S.Type == 15) S = EveryType(static_cast<uint32_t>(0x20 + Table.size()), static_cast<uint16_t>(Log.size()))[15];
  }
  return Dump2(Major, Minor, TableBytes(Structures), static_cast<uint16_t>(Structures.size()), -1, Log);
}

std::string DumpWithLog3(uint8_t Major, uint8_t Minor, std::vector<Structure> Structures, const std::string &Log) {
  std::string Table = TableBytes(Structures);
  for (Structure &S : Structures) {
    if (S.Type == 15) S = EveryType(static_cast<uint32_t>(0x20 + Table.size()), static_cast<uint16_t>(Log.size()))[15];
  }
  return Dump3(Major, Minor, TableBytes(Structures), -1, Log);
}

// The script's output, with the addresses the machine chose replaced by "<address>".
std::string Normalised(const std::string &Out) {
  std::string Text = testbed::test::UnixLineEnds(Out);
  Text = std::regex_replace(Text, std::regex("Addr=0x[0-9A-Fa-f]+"), "Addr=<address>");
  Text = std::regex_replace(Text, std::regex("(Table Address: +)0x[0-9A-Fa-f]+"), "$1<address>");
  Text = std::regex_replace(Text, std::regex("(AccessMethodAddress: )0x[0-9A-Fa-f]+"), "$1<address>");
  return Text;
}

// Runs the command lines on a machine with the dump files, each line followed by its status.
ShellRunResult RunLines(const std::string &Name, const std::vector<std::string> &Dumps,
                        const std::vector<std::string> &Lines) {
  ShellRunRequest Request;
  Request.Release = kRelease;
  Request.Folder = TempBase(Name);
  for (size_t Index = 0; Index < Dumps.size(); Index++) {
    Request.TestbedOptions += " --smbios " + WriteDump(Name + std::to_string(Index), Dumps[Index]);
  }
  Request.Script = std::string("@echo -off\r\necho ") + testbed::test::kScriptMarker + "\r\n";
  for (const std::string &Line : Lines) Request.Script += "echo \"> " + Line + "\"\r\n" + Line + "\r\necho \"status %lasterror%\"\r\n";
  return RunShell(Request);
}

// The run's transcript against SmbiosViewTranscripts/<Name>-<release>.txt.
void ExpectTranscript(const std::string &Name, const std::vector<std::string> &Dumps,
                      const std::vector<std::string> &Lines) {
  ShellRunResult Run = RunLines(Name, Dumps, Lines);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  std::string Got = Normalised(testbed::test::ScriptOutput(Run));
  std::string Path = kTranscripts + Name + "-" + kRelease + ".txt";
  if (std::getenv("QOR_UPDATE_TRANSCRIPTS") != nullptr) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Got;
    return;
  }
  std::ifstream File(Path, std::ios::binary);
  ASSERT_TRUE(File.good()) << "no transcript " << Path;
  std::stringstream Want;
  Want << File.rdbuf();
  EXPECT_TRANSCRIPT(Want.str(), Got) << Name;
}

std::vector<Structure> OfTypes(const std::vector<Structure> &All, std::initializer_list<uint8_t> Types) {
  std::vector<Structure> Out;
  for (const Structure &S : All) {
    for (uint8_t Type : Types) {
      if (S.Type == Type) Out.push_back(S);
    }
  }
  return Out;
}

TEST(SmbiosViewImageTest, EveryTypeInBothTables) {
  std::string Log = SampleLogArea();
  ExpectTranscript("every-type", {DumpWithLog2(2, 8, EveryType(), Log), DumpWithLog3(3, 1, EveryType(), Log)},
                   {"smbiosview"});
}

TEST(SmbiosViewImageTest, VersionGates) {
  // The structures with gated fields, at the versions on both sides of each gate.
  std::vector<Structure> Gated = OfTypes(EveryType(), {0, 1, 3, 4, 7, 9, 16, 17, 19, 20, 27, 127});
  for (auto [Major, Minor] : std::vector<std::pair<int, int>>{{2, 3}, {2, 5}, {2, 6}}) {
    std::string Name = "gates-" + std::to_string(Major) + "." + std::to_string(Minor);
    ExpectTranscript(Name, {Dump2(Major, Minor, TableBytes(Gated), static_cast<uint16_t>(Gated.size()))},
                     {"smbiosview"});
  }
  ExpectTranscript("gates-3.0", {Dump3(3, 0, TableBytes(Gated))}, {"smbiosview"});
}

TEST(SmbiosViewImageTest, Options) {
  std::vector<Structure> Platform = SmallPlatform();
  std::string Table = TableBytes(Platform);
  ExpectTranscript("options", {Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size())), Dump3(3, 0, Table)},
                   {"smbiosview -t 17", "smbiosview -t 1a", "smbiosview -h 0003", "smbiosview -h ffff",
                    "smbiosview -s", "smbiosview -s -a", "smbiosview -t 4 -h 2", "smbiosview -h 2 -s",
                    "smbiosview -x", "smbiosview extra", "smbiosview -t", "smbiosview -h", "smbiosview -a -t 127",
                    "smbiosview -a", "smbiosview -t 127"});
  ExpectTranscript("only-3.0", {Dump3(3, 0, Table)}, {"smbiosview -t 127"});
  ExpectTranscript("only-2.x", {Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size()))}, {"smbiosview -t 127"});
  ExpectTranscript("no-table", {}, {"smbiosview"});
}

TEST(SmbiosViewImageTest, DamagedTables) {
  std::vector<Structure> Platform = SmallPlatform();
  std::string Table = TableBytes(Platform);
  // More structures announced than present; a handle used twice; a 3.0 table whose end
  // structure lies past its maximum size.
  std::vector<Structure> Twice = Platform;
  Twice[3].Handle = 0x0001;
  ExpectTranscript("statistics",
                   {Dump2(2, 8, Table, static_cast<uint16_t>(Platform.size() + 3)), Dump3(3, 0, TableBytes(Twice))},
                   {"smbiosview -s", "smbiosview -t 3", "smbiosview -h 1"});
  ExpectTranscript("full-3.0", {Dump3(3, 0, Table, static_cast<int64_t>(Table.size() - 6))},
                   {"smbiosview -s", "smbiosview"});
  // A string number past the last, a structure whose strings run past the table, a formatted
  // length below 4.
  std::vector<Structure> BadIndex = {Platform[0], Platform[1], Platform[7]};
  BadIndex[1].Fields[0] = 9;
  std::string Cropped = TableBytes({Platform[0], Platform[1]});
  std::vector<Structure> Short = {Platform[0], Platform[1], Platform[7]};
  Short[1].LengthOverride = 3;
  ExpectTranscript("damaged",
                   {Dump2(2, 8, TableBytes(BadIndex), 3),
                    Dump3(3, 0, TableBytes(Short))},
                   {"smbiosview -h 1"});
  ExpectTranscript("cropped", {Dump2(2, 8, Cropped, 2, static_cast<int>(Cropped.size() - 6))}, {"smbiosview"});
}

// The cases of the value displays and decoders.
std::vector<Structure> EdgeCases() {
  std::vector<Structure> All = EveryType();
  std::vector<Structure> Out;
  Structure Bios = All[0];
  Bios.Fields.resize(0x12 - 4);  // no extension bytes
  Out.push_back(Bios);
  Bios = All[0];
  Bios.Fields.resize(0x13 - 4);  // only extension byte 1
  Bios.Handle = 0x0100;
  Out.push_back(Bios);
  Bios = All[0];
  Bios.Fields[0x13 - 4] = 0x1F;  // every extension-byte-2 bit a 2.7 table defines
  Bios.Handle = 0x0101;
  Out.push_back(Bios);
  Structure Board = All[2];
  Board.Fields[5] = 0;  // no feature flags: "No Info"
  Out.push_back(Board);
  Board.Handle = 0x0102;
  Board.Fields[5] = 0xE1;  // hosting board and reserved bits
  Out.push_back(Board);
  Structure Cpu = All[4];
  Cpu.Fields[0x11 - 4] = 0x03;  // 5V and 3.3V
  Cpu.Fields[0x18 - 4] = 0xA8;  // reserved bits 7, 5 and 3
  Cpu.Fields[0x26 - 4] = 0x01;  // only bit 0, which has no row
  Out.push_back(Cpu);
  Structure Controller = All[5];
  Controller.Fields[0x0e - 4] = 5;  // five slots announced, two present
  Controller.Fields.resize(0x13 - 4);
  Out.push_back(Controller);
  Structure Module = All[6];
  Module.Fields[1] = 0x0F;
  Out.push_back(Module);
  uint16_t Handle = 0x0200;
  for (auto [Type, Id] : std::vector<std::pair<uint8_t, uint16_t>>{
           {33, 1}, {34, 2}, {35, 3}, {4, 15}, {4, 0}, {4, 16}, {5, 7}, {7, 2}, {0x12, 3}, {0xB6, 4}, {0x13, 5}}) {
    Structure Slot = All[9];
    Slot.Handle = Handle++;
    Slot.Fields[1] = Type;
    Slot.Fields[5] = static_cast<uint8_t>(Id);
    Slot.Fields[6] = static_cast<uint8_t>(Id >> 8);
    Out.push_back(Slot);
  }
  Structure Devices = All[10];
  Devices.Fields.clear();  // length 4: no devices
  Devices.Strings.clear();
  Out.push_back(Devices);
  Structure Group = All[14];
  Group.Fields.resize(1);  // length 5: only the group name
  Out.push_back(Group);
  Structure Log = All[15];
  Log.Fields[0x0a - 4] = 1;  // indexed I/O: not read
  Out.push_back(Log);
  for (uint8_t Type : {21, 23, 24, 26, 30}) {
    Structure Memory = All[17];
    Memory.Handle = Handle++;
    Memory.Fields[0x12 - 4] = Type;
    Out.push_back(Memory);
  }
  Structure Channel = All[37];
  Channel.Fields.resize(3);
  Channel.Fields[2] = 0;  // no devices
  Out.push_back(Channel);
  Channel.Handle = 0x0125;
  Channel.Fields[2] = 4;  // four announced, none present
  Out.push_back(Channel);
  Structure Power = All[39];
  Power.Fields[0x0e - 4] = 0x00;
  Power.Fields[0x0f - 4] = 0xE0;  // reserved bits, type 8
  Out.push_back(Power);
  Structure Extra = All[40];
  Extra.Fields = {0};  // no entries
  Out.push_back(Extra);
  Extra.Handle = 0x0128;
  Extra.Fields = {3, 5, 1, 0, 4, 0, 3, 1, 2};  // an entry of 5 bytes, then one of 3 that ends the list
  Out.push_back(Extra);
  for (uint8_t Type : {1, 63, 65, 240}) {
    Structure Host = All[42];
    Host.Handle = Handle++;
    Host.Fields[0] = Type;
    Out.push_back(Host);
  }
  Out.push_back(All.back());
  return Out;
}

TEST(SmbiosViewImageTest, ValueDisplaysAndDecoders) {
  std::vector<Structure> Edge = EdgeCases();
  ExpectTranscript("edge-cases", {Dump2(2, 7, TableBytes(Edge), static_cast<uint16_t>(Edge.size()))}, {"smbiosview"});
}

TEST(SmbiosViewImageTest, DamagedEventLogs) {
  std::vector<Structure> All = EveryType();
  std::string Record = std::string("\x17\x08\x17\x12\x27\x11\x22\x33", 8);
  std::string LengthZero = std::string("\x17\x00\x17\x12\x27\x11\x22\x33", 8);
  // Header, a record, one of length 0, a record, and 4 bytes of one more.
  std::string Log = std::string(16, '\x01') + Record + LengthZero + Record + Record.substr(0, 4);
  struct Area {
    uint16_t Length, DataStart;
  };
  std::vector<Area> Areas = {
      {16 + 16, 16},          // the walk meets the record of length 0
      {8, 16},                // data start past the area (the length would wrap): no records, and
                              // the type 1 header does not fit in 8 bytes
      {16 + 24 + 4, 16 + 16}, // the last record's fixed bytes pass the end
      {0, 0},                 // an empty area
  };
  auto Build = [&](uint32_t LogAt) {
    std::vector<Structure> Logs;
    uint16_t Handle = 1;
    for (const Area &A : Areas) {
      Structure S = All[15];
      S.Handle = Handle++;
      S.Fields = Join({Le(A.Length, 2), Le(0, 2), Le(A.DataStart, 2), {3, 0x03}, Le(1, 4), Le(LogAt, 4), {1, 0, 2}});
      Logs.push_back(S);
    }
    Logs.push_back(All.back());
    return Logs;
  };
  std::vector<Structure> Logs = Build(static_cast<uint32_t>(0x20 + TableBytes(Build(0)).size()));
  ExpectTranscript("event-log", {Dump2(2, 8, TableBytes(Logs), static_cast<uint16_t>(Logs.size()), -1, Log)},
                   {"smbiosview -t 15"});
}

// ---- dmidecode's reading of the same files ----

std::string Pipe(const std::string &Command) {
  std::string Out;
  if (FILE *P = popen((Command + " 2>&1").c_str(), "r")) {
    char Line[1024];
    while (std::fgets(Line, sizeof(Line), P)) Out += Line;
    pclose(P);
  }
  return Out;
}

std::string Dmidecode(const std::string &File, const std::string &Options = "") {
  return Pipe("dmidecode --from-dump '" + File + "' " + Options);
}

struct Seen {
  unsigned Handle, Type, Length;
  std::vector<uint8_t> Bytes;  // formatted area and strings, as dumped
  bool operator==(const Seen &Other) const {
    return Handle == Other.Handle && Type == Other.Type && Length == Other.Length;
  }
};

std::ostream &operator<<(std::ostream &Out, const Seen &S) {
  return Out << "{handle " << S.Handle << ", type " << S.Type << ", length " << S.Length << "}";
}

// The structures a view printed, in order.
std::vector<Seen> ViewedStructures(const std::string &View) {
  std::vector<Seen> Out;
  std::regex Header(R"(Type=(\d+), Handle=0x([0-9A-F]+)\nDump Structure as:\nIndex=\d+,Length=0x[0-9A-F]+,Addr=[^\n]*\n((?:[0-9A-F]{8}: [^\n]*\n)*)Structure Type:[^\n]*\nFormat part Len : (\d+))");
  for (std::sregex_iterator It(View.begin(), View.end(), Header), End; It != End; ++It) {
    Seen S{static_cast<unsigned>(std::stoul((*It)[2], nullptr, 16)), static_cast<unsigned>(std::stoul((*It)[1])),
           static_cast<unsigned>(std::stoul((*It)[4])), {}};
    std::istringstream Lines((*It)[3]);
    std::string Line;
    while (std::getline(Lines, Line)) {
      std::istringstream Words(Line.substr(10, 48));
      std::string Word;
      while (Words >> Word) {
        if (Word.size() == 5) {  // "XX-YY" in the middle of a line
          S.Bytes.push_back(static_cast<uint8_t>(std::stoul(Word.substr(0, 2), nullptr, 16)));
          Word = Word.substr(3);
        }
        S.Bytes.push_back(static_cast<uint8_t>(std::stoul(Word, nullptr, 16)));
      }
    }
    Out.push_back(S);
  }
  return Out;
}

std::vector<Seen> DmidecodeStructures(const std::string &Text) {
  std::vector<Seen> Out;
  std::regex Pattern(R"(Handle 0x([0-9A-F]{4}), DMI type (\d+), (\d+) bytes)");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Pattern), End; It != End; ++It) {
    Out.push_back({static_cast<unsigned>(std::stoul((*It)[1], nullptr, 16)), static_cast<unsigned>(std::stoul((*It)[2])),
                   static_cast<unsigned>(std::stoul((*It)[3])), {}});
  }
  return Out;
}

// dmidecode -u: the bytes of each structure, its formatted area, then its strings with their NULs.
std::map<unsigned, std::vector<uint8_t>> DmidecodeBytes(const std::string &Text) {
  std::map<unsigned, std::vector<uint8_t>> Out;
  std::regex HexLine(R"(^\t\t([0-9A-F]{2}( [0-9A-F]{2})*)$)");
  unsigned Handle = 0;
  std::istringstream Lines(Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    std::smatch Match;
    if (std::regex_search(Line, Match, std::regex(R"(^Handle 0x([0-9A-F]{4}))"))) {
      Handle = static_cast<unsigned>(std::stoul(Match[1], nullptr, 16));
    } else if (std::regex_match(Line, Match, HexLine)) {
      std::istringstream Words(Match[1].str());
      std::string Word;
      while (Words >> Word) Out[Handle].push_back(static_cast<uint8_t>(std::stoul(Word, nullptr, 16)));
    }
  }
  return Out;
}

std::string FirstMatch(const std::string &Text, const std::string &Pattern) {
  std::smatch Match;
  return std::regex_search(Text, Match, std::regex(Pattern)) ? Match[1].str() : "<no " + Pattern + ">";
}

// One field as dmidecode reads it and as the view prints it, with the view's number converted to
// dmidecode's unit.
struct FieldCheck {
  const char *Dmidecode;
  const char *Ours;
  int Base;        // of the view's number (0: compare the texts)
  long Divisor;
};

constexpr FieldCheck kFields[] = {
    {R"(ROM Size: (\d+) MB)", R"(BiosSize:  (\d+) KB)", 10, 1024},
    {R"(BIOS Revision: (\d+)\.)", R"(SystemBiosMajorRelease: (\d+))", 10, 1},
    {R"(BIOS Revision: \d+\.(\d+))", R"(SystemBiosMinorRelease: (\d+))", 10, 1},
    {R"(Firmware Revision: (\d+)\.)", R"(EmbeddedControllerFirmwareMajorRelease: (\d+))", 10, 1},
    {R"(Firmware Revision: \d+\.(\d+))", R"(EmbeddedControllerFirmwareMinorRelease: (\d+))", 10, 1},
    {R"(Wake-up Type: ([^\n]+))", R"(System Wakeup Type: ([^\n]+))", 0, 0},
    {R"(Chassis Information\n\tManufacturer: [^\n]*\n\tType: ([^\n]+))", R"(Chassis Types:  ([^\n]+))", 0, 0},
    {R"(Core Count: (\d+))", R"(\nCoreCount: (\d+))", 10, 1},
    {R"(Core Enabled: (\d+))", R"(\nEnabledCoreCount: (\d+))", 10, 1},
    {R"(Thread Count: (\d+))", R"(\nThreadCount: (\d+))", 10, 1},
    {R"(Maximum Size: (\d+) kB)", R"(MaximumCacheSize: 0x([0-9A-F]+))", 16, 1},
    {R"(Installed Size: (\d+) kB)", R"(InstalledSize: 0x([0-9A-F]+))", 16, 1},
    {R"(\tID: (\d+))", R"(associated with this slot is: (\d+))", 10, 1},
    {R"(\tSize: (\d+) GB)", R"(\nSize: (\d+))", 10, 1024},
    {R"(\tSpeed: (\d+) MT/s)", R"(\nSpeed: 0x([0-9A-F]+))", 16, 1},
    {R"(Configured Memory Speed: (\d+) MT/s)", R"(ConfiguredMemoryClockSpeed: (\d+))", 10, 1},
};

TEST(SmbiosViewImageTest, AgreesWithDmidecode) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"dmidecode"}));
  std::string Log = SampleLogArea();
  std::vector<std::string> Dumps = {DumpWithLog2(2, 8, EveryType(), Log), DumpWithLog3(3, 1, EveryType(), Log)};
  ShellRunResult Run = RunLines("dmidecode", Dumps, {"smbiosview", "smbiosview -t 17", "smbiosview -h 0004"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  std::string Out = testbed::test::UnixLineEnds(testbed::test::ScriptOutput(Run));
  // Each run prints the 2.x pass, then the one of the 3.0 table after its entry point.
  auto Passes = [&Out](const std::string &Line) {
    std::string Run = testbed::test::TextBetween(Out, "> " + Line + "\n", "\nstatus ");
    size_t Three = Run.find("SMBIOS 3.0 (64-bit) Entry Point Structure:");
    return std::vector<std::string>{Run.substr(0, Three), Three == std::string::npos ? "" : Run.substr(Three)};
  };
  std::vector<std::string> All = Passes("smbiosview"), Type17 = Passes("smbiosview -t 17"),
                           Handle4 = Passes("smbiosview -h 0004");
  for (size_t Pass = 0; Pass < 2; Pass++) {
    SCOPED_TRACE(Pass == 0 ? "2.x table" : "3.0 table");
    std::string File = TempBase("dmidecode" + std::to_string(Pass)) + ".bin";
    std::string Text = Dmidecode(File);
    std::vector<Seen> Ours = ViewedStructures(All[Pass]);
    ASSERT_EQ(Ours, DmidecodeStructures(Text));
    // The bytes: the formatted area and the strings (the set's closing NUL aside). The log-area
    // address of type 15 is where the machine placed the area, dmidecode has the file offset.
    std::map<unsigned, std::vector<uint8_t>> Bytes = DmidecodeBytes(Dmidecode(File, "-u"));
    for (const Seen &S : Ours) {
      std::vector<uint8_t> Dumped(S.Bytes.begin(), S.Bytes.begin() + std::min<size_t>(S.Length, S.Bytes.size()));
      if (S.Bytes.size() > S.Length + 2) Dumped.insert(Dumped.end(), S.Bytes.begin() + S.Length, S.Bytes.end() - 1);
      std::vector<uint8_t> Theirs = Bytes[S.Handle];
      if (S.Type == 15 && Dumped.size() >= 0x14 && Theirs.size() >= 0x14) {
        std::fill(Dumped.begin() + 0x10, Dumped.begin() + 0x14, 0);
        std::fill(Theirs.begin() + 0x10, Theirs.begin() + 0x14, 0);
      }
      EXPECT_EQ(Dumped, Theirs) << "handle " << S.Handle;
    }
    EXPECT_EQ(ViewedStructures(Type17[Pass]), DmidecodeStructures(Dmidecode(File, "-t 17")));
    EXPECT_EQ(ViewedStructures(Handle4[Pass]), DmidecodeStructures(Dmidecode(File, "-H 0x0004")));
    for (const FieldCheck &Check : kFields) {
      std::string Theirs = FirstMatch(Text, Check.Dmidecode);
      std::string Mine = FirstMatch(All[Pass], Check.Ours);
      if (Check.Base == 0) {
        EXPECT_EQ(Mine.substr(Mine.find_first_not_of(' ')), Theirs) << Check.Ours;
      } else {
        ASSERT_EQ(Mine.find("<no"), std::string::npos) << Mine;
        ASSERT_EQ(Theirs.find("<no"), std::string::npos) << Theirs;
        EXPECT_EQ(std::to_string(std::stol(Mine, nullptr, Check.Base) / Check.Divisor), Theirs) << Check.Ours;
      }
    }
    EXPECT_NE(Text.find("Lock: Present"), std::string::npos);
    EXPECT_NE(All[Pass].find("Chassis Lock present"), std::string::npos);
  }
}

TEST(SmbiosViewImageTest, DamageAsDmidecodeReportsIt) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"dmidecode"}));
  std::vector<Structure> Platform = SmallPlatform();
  std::vector<Structure> BadIndex = {Platform[0], Platform[1], Platform[7]};
  BadIndex[1].Fields[0] = 9;
  std::string Cropped = TableBytes({Platform[0], Platform[1], Platform[7]});
  std::vector<std::string> Dumps = {Dump2(2, 8, Cropped, 3, static_cast<int>(Cropped.size() - 12)),
                                    Dump3(3, 0, TableBytes(BadIndex))};
  ShellRunResult Run = RunLines("damage", Dumps, {"smbiosview"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  std::string Out = testbed::test::UnixLineEnds(testbed::test::ScriptOutput(Run));
  size_t Three = Out.find("SMBIOS 3.0 (64-bit) Entry Point Structure:");
  ASSERT_NE(Three, std::string::npos);
  // A table that ends inside a structure's strings: the view shows what lies inside and stops.
  std::string Text = Dmidecode(TempBase("damage0") + ".bin");
  EXPECT_NE(Text.find("Wrong DMI structures length"), std::string::npos) << Text;
  std::vector<Seen> Theirs = DmidecodeStructures(Text);
  std::vector<Seen> Ours = ViewedStructures(Out.substr(0, Three));
  ASSERT_EQ(Ours.size(), 2u);
  ASSERT_GE(Theirs.size(), 2u);
  EXPECT_EQ(Ours, std::vector<Seen>(Theirs.begin(), Theirs.begin() + 2));
  // A string number past the last: dmidecode says so, the view prints nothing and goes on.
  Text = Dmidecode(TempBase("damage1") + ".bin");
  EXPECT_NE(Text.find("Manufacturer: <BAD INDEX>"), std::string::npos) << Text;
  EXPECT_NE(Out.find("Manufacturer: \nProductName: Virtual Machine\n", Three), std::string::npos) << Out;
  EXPECT_EQ(ViewedStructures(Out.substr(Three)), DmidecodeStructures(Text));
}

}  // namespace

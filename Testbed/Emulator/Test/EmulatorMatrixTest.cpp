// The emulator run matrix of one release (both host bridges x 1 / 4 processors x 512 MiB /
// 4 GiB) and its extra runs, side by side, each checked against the machine with decoders of its
// own (MachineDecoders.h): the exit and milestones, the HOB list against the emulator's memory
// map and the bridge, the configuration database's tokens, the effective memory types from the
// MTRRs, the stack's page-table entries and EFER, the processors; on the runs that halt for it,
// the monitor's memory tree, TLB, local APICs and processors agree with the dumps. What a ROM
// member brings is checked once the member is in the ROM (emulator-rom.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <TestSupport/Transcript.h>

#include "EmulatorMatrix.h"
#include "MachineDecoders.h"

namespace {

using emulator_test::MachineDump;
using emulator_test::MatrixRun;
using testbed::HobDump;
using testbed::HobDumpLine;

const std::string kRelease = QOR_TEST_RELEASE;
const bool kOlder = kRelease == "older";
constexpr uint64_t k4GiB = 0x100000000ull;
constexpr char kDxeStandInFile[] = "F902FD8A-41B9-4E81-A1A5-851C2D4B625C";
constexpr char kStackGuid[] = "4ED4BF27-4092-42E9-807D-527B1D00C9BD";
constexpr char kMemoryStatusCodeGuid[] = "060CC026-4C0D-4DDA-8F41-595FEF00A502";

bool RomHolds(const std::string &Image) { return emulator_test::RomHolds(kRelease, Image); }

// Resource HOBs of one type, in list order: {base, length, attributes}.
struct Range {
  uint64_t Base, Length, Attributes;
  bool operator==(const Range &Other) const {
    return Base == Other.Base && Length == Other.Length && Attributes == Other.Attributes;
  }
};
std::ostream &operator<<(std::ostream &Out, const Range &R) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "[0x%llx +0x%llx attr 0x%llx]", (unsigned long long)R.Base,
                (unsigned long long)R.Length, (unsigned long long)R.Attributes);
  return Out << Text;
}

std::vector<Range> Resources(const HobDump &Dump, uint64_t Type) {
  std::vector<Range> Ranges;
  for (const HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind == "RESOURCE" && Line.Number("type") == Type) {
      Ranges.push_back({*Line.Number("base"), *Line.Number("length"), *Line.Number("attributes")});
    }
  }
  return Ranges;
}

const HobDumpLine *Allocation(const HobDump &Dump, const std::string &Name) {
  for (const HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind == "ALLOCATION" && Line.Fields.count("name") && Line.Fields.at("name") == Name) {
      return &Line;
    }
  }
  return nullptr;
}

const HobDumpLine *GuidHob(const HobDump &Dump, const std::string &Guid) {
  for (const HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind == "GUID" && Line.Fields.count("guid") && Line.Fields.at("guid") == Guid) {
      return &Line;
    }
  }
  return nullptr;
}

// The RAM the platform module describes from the emulator's map: [0, 0xA0000), [1 MiB, top of
// low RAM) and the RAM above 4 GiB, page-rounded (the older release sizes it from CMOS, untested:
// attributes 0x3C03).
std::vector<Range> ExpectedRam(const MachineDump &Machine, uint64_t Attributes) {
  std::vector<Range> Ranges;
  for (const emulator_test::E820Entry &Entry : Machine.E820) {
    if (Entry.Type != 1) {
      continue;
    }
    if (Entry.Base < k4GiB) {
      uint64_t Top = std::min(Entry.Base + Entry.Length, k4GiB);
      Ranges.push_back({0, 0xA0000, Attributes});
      Ranges.push_back({0x100000, Top - 0x100000, Attributes});
    } else {
      uint64_t Base = (Entry.Base + 0xFFF) & ~0xFFFull, End = (Entry.Base + Entry.Length) & ~0xFFFull;
      Ranges.push_back({Base, End - Base, kOlder ? 0x3C03 : Attributes});
    }
  }
  return Ranges;
}

uint64_t TopOfLowRam(const MachineDump &Machine) {
  for (const emulator_test::E820Entry &Entry : Machine.E820) {
    if (Entry.Type == 1 && Entry.Base == 0) {
      return Entry.Base + Entry.Length;
    }
  }
  return 0;
}

// The lines must appear in the log in this order.
void ExpectInOrder(const std::string &Log, const std::vector<std::string> &Lines) {
  size_t At = 0;
  for (const std::string &Line : Lines) {
    size_t Found = Log.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "\"" << Line << "\" missing after offset " << At;
    At = Found + Line.size();
  }
}

class EmulatorMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testbed::test::EmulatorInstalled()) {
      return;
    }
    Runs = emulator_test::MatrixRuns(kRelease, ::testing::TempDir(), RomHolds);
    emulator_test::RunAll(Runs);
    // The matrix table of this release.
    std::printf("%-8s %-22s %-7s %5s %7s  %-13s %7s\n", "release", "run", "bridge", "cpus", "MiB", "ended on",
                "seconds");
    for (const MatrixRun &Run : Runs) {
      std::printf("%-8s %-22s %-7s %5u %7u  %-13s %7.2f\n", kRelease.c_str(), Run.Name.c_str(), Run.Bridge.c_str(),
                  Run.Options.Processors, Run.Options.MemoryMiB, Run.Result.EndedOn.c_str(), Run.Result.Seconds);
    }
  }
  void SetUp() override { ASSERT_TRUE(testbed::test::EmulatorInstalled()); }
  static std::vector<MatrixRun> Runs;
};
std::vector<MatrixRun> EmulatorMatrix::Runs;

// The platform module's address space, memory types and settings.
void CheckPlatform(const MatrixRun &Run, const MachineDump &Machine, uint64_t TopLow, unsigned Width) {
  const HobDump &Dump = Run.Result.Dump;
  const bool Q35 = Run.Bridge == "0x29C0";
  // MMIO, in the order the module builds them.
  const uint64_t WindowBase = Q35 ? (kOlder ? 0xC0000000ull : 0x90000000ull) : std::max<uint64_t>(TopLow, 0x80000000);
  std::vector<Range> Mmio = {{0xA0000, 0x60000, 0x407}, {WindowBase, 0xFC000000 - WindowBase, 0x407},
                             {0xFEC00000, 0x1000, 0x407}, {0xFED00000, 0x400, 0x407}};
  if (Q35) {
    Mmio.push_back({0xFED1C000, 0x4000, 0x407});
  }
  Mmio.push_back({0xFEE00000, 0x100000, 0x407});
  EXPECT_EQ(Resources(Dump, 1), Mmio);
  const uint64_t IoBase = Q35 && !kOlder ? 0x6000 : 0xC000, IoLength = Q35 && !kOlder ? 0xA000 : 0x4000;
  EXPECT_EQ(Resources(Dump, 2), (std::vector<Range>{{IoBase, IoLength, 0x3}}));
  // The PCI Express configuration window (current release, 0x29C0): reserved twice over.
  if (Q35 && !kOlder) {
    EXPECT_EQ(Resources(Dump, 5), (std::vector<Range>{{0x80000000, 0x10000000, 0x407}}));
    bool Reserved = false;
    for (const HobDumpLine &Line : Dump.Lines) {
      Reserved |= Line.Kind == "ALLOCATION" && Line.Number("base") == 0x80000000u &&
                  Line.Number("length") == 0x10000000u && Line.Number("type") == 0u;
    }
    EXPECT_TRUE(Reserved) << "no reserved allocation for the PCI Express window";
  } else {
    EXPECT_TRUE(Resources(Dump, 5).empty());
  }
  // The memory-type information HOB: 64 bytes of the module's table.
  const HobDumpLine *Types = GuidHob(Dump, "4C19049F-4137-4DD3-9C10-8B97A83FFDFA");
  ASSERT_NE(Types, nullptr) << "no memory-type information HOB";
  EXPECT_EQ(Types->Number("len"), 24u + 64u);
  std::string Table;
  for (const std::string &Word : Types->Words) {
    Table += Word + " ";
  }
  for (char &C : Table) {
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  EXPECT_EQ(Table, "MEMORY-TYPES 10:0X4 9:0X8 0:0X4 6:0X24 5:0X30 3:0X180 4:0XF00 15:0X0 ");

  // Tokens 1-16 in the database HOB.
  auto Token = [&](const char *Name) { return emulator_test::PcdTokenValue(Machine.PcdDatabase, kOlder, Name); };
  EXPECT_EQ(Token("PcdHostBridgeDevId"), Q35 ? 0x29C0u : 0x1237u);
  if (!kOlder) {
    EXPECT_EQ(Token("PcdPciIoBase"), IoBase);
    EXPECT_EQ(Token("PcdPciIoSize"), IoLength);
    EXPECT_EQ(Token("PcdPciMmio32Base"), WindowBase);
    EXPECT_EQ(Token("PcdPciMmio32Size"), 0xFC000000 - WindowBase);
    // The 64-bit aperture: the file's size (or the configured one), its base 1 GiB-aligned above
    // the RAM, and the address width just covering it.
    const uint64_t Size64 = Token("PcdPciMmio64Size").value_or(0), Base64 = Token("PcdPciMmio64Base").value_or(0);
    if (Run.Kind == "aperture") {
      EXPECT_EQ(Size64, 65536ull << 20);
    }
    if (Size64 != 0) {
      uint64_t RamEnd = 0;
      for (const emulator_test::E820Entry &Entry : Machine.E820) {
        RamEnd = Entry.Type == 1 ? std::max(RamEnd, Entry.Base + Entry.Length) : RamEnd;
      }
      EXPECT_EQ(Base64 % (1ull << 30), 0u);
      EXPECT_GE(Base64, std::max(RamEnd, k4GiB));
      const uint64_t End = Base64 + Size64;
      unsigned Bits = 64 - static_cast<unsigned>(__builtin_clzll(End));
      Bits -= (End & (End - 1)) == 0 ? 1 : 0;
      EXPECT_EQ(std::max(Bits, 36u), Width) << "aperture [0x" << std::hex << Base64 << ", 0x" << End << ")";
    }
    EXPECT_EQ(Token("PcdAcpiS3Enable"), Run.Kind == "no-s3" ? 0u : 1u);
  }
  EXPECT_EQ(Token("PcdSetNxForStack"), Run.Kind == "nx" || Run.Kind == "nx-without-cpu" ? 1u : 0u);
  auto Store = Token("PcdEmuVariableStoreBase");
  ASSERT_TRUE(Store.has_value());
  bool Allocated = false;
  for (const HobDumpLine &Line : Dump.Lines) {
    Allocated |= Line.Kind == "ALLOCATION" && Line.Number("base") == *Store && Line.Number("type") == 6u;
  }
  EXPECT_TRUE(Allocated) << "PcdEmuVariableStoreBase 0x" << std::hex << *Store << " is in no allocation HOB";

  // S3 offered (the emulator's default) or switched off on the power-management device: what the
  // resume needs, the lock box and the early volume's RAM among it, is kept as ACPI NVS, and as
  // boot-services data without S3 (both releases).
  const uint64_t Kept = Run.Kind == "no-s3" ? 4 : 10;
  for (const Range &Area : {Range{0x806000, 0x1000, 0}, Range{0x820000, 0xE0000, 0}}) {
    bool Found = false;
    for (const HobDumpLine &Line : Dump.Lines) {
      if (Line.Kind == "ALLOCATION" && Line.Number("base") == Area.Base && Line.Number("length") == Area.Length) {
        Found = true;
        EXPECT_EQ(Line.Number("type"), Kept) << "allocation " << Area;
      }
    }
    EXPECT_TRUE(Found) << "no allocation " << Area;
  }

  // Effective memory types: write-back RAM, uncacheable legacy and PCI holes.
  constexpr unsigned kMaskBits = 52;  // the mask registers' reserved bits read as zero
  for (const Range &Ram : ExpectedRam(Machine, 0x3C07)) {
    auto Page = emulator_test::FirstPageNotOfType(Machine, Ram.Base, Ram.Length, emulator_test::kWriteBack, kMaskBits);
    EXPECT_FALSE(Page.has_value()) << "RAM page 0x" << std::hex << *Page << " is not write-back";
  }
  auto Legacy = emulator_test::FirstPageNotOfType(Machine, 0xA0000, 0x60000, emulator_test::kUncacheable, kMaskBits);
  EXPECT_FALSE(Legacy.has_value()) << "page 0x" << std::hex << *Legacy << " below 1 MiB is cacheable";
  auto Hole = emulator_test::FirstPageNotOfType(Machine, TopLow, k4GiB - TopLow, emulator_test::kUncacheable, kMaskBits);
  EXPECT_FALSE(Hole.has_value()) << "page 0x" << std::hex << *Hole << " above low RAM is cacheable";
}

// The stack's page-table entries and EFER: no-execute exactly on the stack's 4 KiB pages when it
// is asked for and the processor has it, and nowhere (EFER's NXE clear) otherwise.
void CheckPaging(const MatrixRun &Run, const MachineDump &Machine, uint64_t StackBase) {
  const bool Nx = Run.Kind == "nx";
  const uint64_t Efer = Machine.Msr(0xC0000080).value_or(0);
  EXPECT_EQ((Efer >> 11) & 1, Nx ? 1u : 0u) << "EFER 0x" << std::hex << Efer;
  ASSERT_EQ(Machine.Pages.size(), 0x20000 / 0x1000 + 2);
  for (const emulator_test::PageEntry &Page : Machine.Pages) {
    const bool OnStack = Page.Address >= StackBase && Page.Address < StackBase + 0x20000;
    SCOPED_TRACE(Page.Address);
    ASSERT_NE(Page.Size, "none");
    const uint64_t Frame = Page.Size == "4k" ? 0xFFFull : Page.Size == "2m" ? 0x1FFFFFull : 0x3FFFFFFFull;
    EXPECT_EQ(Page.Entry & 0x000FFFFFFFFFF000ull & ~Frame, Page.Address & ~Frame) << "not an identity mapping";
    EXPECT_EQ(Page.Entry >> 63, Nx && OnStack ? 1u : 0u);
    if (Nx && OnStack) {
      EXPECT_EQ(Page.Size, "4k");
    }
  }
}

// The monitor's views on a run halted at "PAGING READY".
void CheckMonitor(const MatrixRun &Run, const MachineDump &Machine, uint64_t StackBase, bool Multi) {
  const testbed::test::EmulatorRun &Result = Run.Result;
  const unsigned N = Run.Options.Processors;
  const bool Q35 = Run.Bridge == "0x29C0";
  auto View = [&](const std::string &Key) {
    auto It = Result.Monitor.find(Key);
    return It == Result.Monitor.end() ? std::string() : It->second;
  };
  // The TLB listing: an identity mapping, no-execute exactly on the stack's pages when asked.
  std::vector<emulator_test::TlbEntry> Tlb = emulator_test::ParseTlb(View("info tlb"));
  ASSERT_FALSE(Tlb.empty()) << View("info tlb");
  unsigned NoExecute = 0;
  for (const emulator_test::TlbEntry &Entry : Tlb) {
    EXPECT_EQ(Entry.Virtual, Entry.Physical);
    if (Entry.NoExecute) {
      NoExecute++;
      EXPECT_TRUE(Entry.Virtual >= StackBase && Entry.Virtual < StackBase + 0x20000)
          << "no-execute at 0x" << std::hex << Entry.Virtual;
    }
  }
  EXPECT_EQ(NoExecute, Run.Kind == "nx" ? 0x20000u / 0x1000 : 0u);
  // The dumped stack entries agree with the TLB's.
  for (const emulator_test::PageEntry &Page : Machine.Pages) {
    for (const emulator_test::TlbEntry &Entry : Tlb) {
      if (Entry.Virtual == (Page.Address & ~0xFFFull) ||
          (Page.Size == "2m" && Entry.Virtual == (Page.Address & ~0x1FFFFFull))) {
        EXPECT_EQ(Entry.NoExecute, (Page.Entry >> 63) != 0) << "page 0x" << std::hex << Page.Address;
      }
    }
  }
  // The BSP's registers as the monitor shows them are those the DXE stand-in dumped.
  const std::string Bsp = View("info registers@0");
  auto Register = [&](const std::string &Name) -> std::optional<uint64_t> {
    for (size_t At = 0; (At = Bsp.find(Name + "=", At)) != std::string::npos; At++) {
      if (At == 0 || std::isspace(static_cast<unsigned char>(Bsp[At - 1]))) {
        size_t From = At + Name.size() + 1, To = From;
        while (To < Bsp.size() && std::isxdigit(static_cast<unsigned char>(Bsp[To]))) {
          To++;
        }
        return emulator_test::Hex(Bsp.substr(From, To - From));
      }
    }
    return std::nullopt;
  };
  EXPECT_EQ(Register("CR3"), Machine.Cr3) << Bsp;
  EXPECT_EQ(Register("CR4"), Machine.Cr4) << Bsp;
  EXPECT_EQ(Register("EFER"), Machine.Msr(0xC0000080)) << Bsp;
  // The processors: N of them, every one halted.
  const std::string Cpus = View("info cpus");
  unsigned Listed = 0;
  for (size_t At = 0; (At = Cpus.find("CPU #", At)) != std::string::npos; At++) {
    Listed++;
  }
  EXPECT_EQ(Listed, N) << Cpus;
  for (unsigned Cpu = 0; Cpu < N; Cpu++) {
    EXPECT_NE(View("info registers@" + std::to_string(Cpu)).find("HLT=1"), std::string::npos) << "processor " << Cpu;
  }
  // Each processor's local APIC in virtual-wire mode (the multi-processor module's work).
  if (Multi) {
    for (unsigned Cpu = 0; Cpu < N; Cpu++) {
      const std::string Lapic = View("info lapic@" + std::to_string(Cpu));
      SCOPED_TRACE("processor " + std::to_string(Cpu));
      EXPECT_NE(emulator_test::ListingLine(Lapic, "LVT0").find("ExtINT"), std::string::npos) << Lapic;
      EXPECT_NE(emulator_test::ListingLine(Lapic, "LVT1").find("NMI"), std::string::npos) << Lapic;
      EXPECT_NE(emulator_test::ListingLine(Lapic, "SPIV").find("APIC enabled"), std::string::npos) << Lapic;
    }
  }
  // The memory tree: the power-management I/O block where the module put it, and on 0x29C0 the
  // PCI Express configuration window (current release).
  const std::string Tree = View("info mtree");
  // The older release puts the block at 0xB000 on both bridges.
  EXPECT_TRUE(emulator_test::MemoryTreeHas(Tree, Q35 && !kOlder ? 0x600 : 0xB000, Q35 ? 0x80 : 0x40, "pm")) << Tree;
  if (Q35 && !kOlder) {
    EXPECT_TRUE(emulator_test::MemoryTreeHas(Tree, 0x80000000, 0x10000000, "mmcfg")) << Tree;
  }
}

// What every run that boots into the DXE stand-in shows.
void CheckBoot(const MatrixRun &Run) {
  const testbed::test::EmulatorRun &Result = Run.Result;
  const unsigned N = Run.Options.Processors;
  const bool Multi = !kOlder && RomHolds("apwaker");
  ASSERT_TRUE(Result.Started) << Result.Error << Result.Err;
  if (Run.Options.Paging) {
    EXPECT_EQ(Result.EndedOn, "paging ready") << Result.Err;
  } else {
    EXPECT_EQ(Result.EndedOn, "dump end") << Result.Err;
    EXPECT_EQ(Result.ExitStatus, testbed::test::kEmulatorPassStatus) << Result.EndedOn << "\n" << Result.Err;
  }
  EXPECT_LT(Result.Seconds, 60.0);
  EXPECT_EQ(Result.Log.find("ASSERT"), std::string::npos) << Result.Log;
  ASSERT_TRUE(Result.Dump.Complete) << Result.Dump.Error;
  EXPECT_TRUE(Result.Dump.Ok) << Result.Dump.Reason;
  MachineDump Machine = emulator_test::ParseMachineDump(Result.Log);
  ASSERT_TRUE(Machine.Complete) << Result.Log;
  EXPECT_EQ(Machine.PagingAsked, Run.Options.Paging);
  const HobDump &Dump = Result.Dump;

  // Milestones (only the current release prints).
  if (!kOlder) {
    std::vector<std::string> Lines;
    Lines.push_back("Platform PEIM Loaded");
    Lines.push_back("PeiInstallPeiMemory MemoryBegin");
    // The multi-processor module counts only when more than one processor may exist.
    if (Multi && N > 1) {
      Lines.push_back("MpInitLib: Find " + std::to_string(N) + " processors in system.");
    }
    Lines.push_back("DXE IPL Entry");
    ExpectInOrder(Result.Log, Lines);
  }

  // RAM: the emulator's map as the platform module shapes it.
  ASSERT_FALSE(Machine.E820.empty());
  const uint64_t TopLow = TopOfLowRam(Machine);
  EXPECT_EQ(Resources(Dump, 0), ExpectedRam(Machine, 0x3C07));
  // 4 GiB: the emulator puts what does not fit below the PCI window above 4 GiB, and so does the
  // module (tested RAM; the older release's from CMOS is untested).
  if (Run.Options.MemoryMiB == 4096) {
    std::vector<Range> Above;
    for (const Range &R : Resources(Dump, 0)) {
      if (R.Base >= k4GiB) Above.push_back(R);
    }
    EXPECT_EQ(Above, (std::vector<Range>{{k4GiB, k4GiB - TopLow, kOlder ? 0x3C03u : 0x3C07u}}));
  }

  // The DXE volume, the stack and the DXE stand-in's module HOB.
  const HobDumpLine *Fv = Dump.First("FV");
  ASSERT_NE(Fv, nullptr);
  EXPECT_EQ(Fv->Number("base"), 0x900000u);
  EXPECT_EQ(Fv->Number("length"), kOlder ? 0x900000u : 0xA00000u);
  const HobDumpLine *Stack = Allocation(Dump, kStackGuid);
  ASSERT_NE(Stack, nullptr);
  EXPECT_EQ(Stack->Number("length"), 0x20000u);
  bool Module = false;
  for (const HobDumpLine &Line : Dump.Lines) {
    Module |= Line.Kind == "ALLOCATION" && Line.Fields.count("module") && Line.Fields.at("module") == kDxeStandInFile;
  }
  EXPECT_TRUE(Module) << "no module HOB of the DXE stand-in";
  const HobDumpLine *Cpu = Dump.First("CPU");
  ASSERT_NE(Cpu, nullptr);
  const bool Aperture = Run.Kind == "aperture" && !kOlder;
  const unsigned Width = Aperture ? 37 : 36;
  EXPECT_EQ(Cpu->Number("memory-bits"), Width);
  EXPECT_EQ(Cpu->Number("io-bits"), 16u);

  // The status-code log: the foundation's progress codes around each module it dispatched once
  // reportsink was in: the end of reportsink's own, then a begin (0x3020002) and an end
  // (0x3020003) for each later member of the early volume; nothing wrapped.
  if (!kOlder) {
    const HobDumpLine *Log = GuidHob(Dump, kMemoryStatusCodeGuid);
    ASSERT_NE(Log, nullptr) << "no status-code log";
    std::vector<std::string> Expected = {"status-codes", "0x1:0x3020003"};
    const size_t Members = testbed::test::Lines(
        testbed::test::ReadFile(testbed::test::ImagesDirectory(kRelease) + "/emulator-rom.txt")).size();
    ASSERT_GT(Members, 3u);
    for (size_t Module = 3; Module < Members; Module++) {
      Expected.insert(Expected.end(), {"0x1:0x3020002", "0x1:0x3020003"});
    }
    EXPECT_EQ(Log->Words, Expected);
    EXPECT_EQ(Log->Number("wraps"), 0u);
  }

  // The processors (current release, with the multi-processor module).
  if (Multi) {
    ASSERT_TRUE(Machine.MpData.has_value());
    EXPECT_EQ(Machine.MpData->Number("count"), N);
    ASSERT_EQ(Machine.Cpus.size(), N);
    for (unsigned Index = 0; Index < N; Index++) {
      EXPECT_EQ(Machine.Cpus[Index].Number("apic"), Index) << "processors sorted by APIC id";
      EXPECT_EQ(Machine.Cpus[Index].Number("health"), 0u);
    }
    ASSERT_EQ(Machine.BistCount, N);
    ASSERT_EQ(Machine.Bist.size(), N);
    for (unsigned Index = 0; Index < N; Index++) {
      EXPECT_EQ(Machine.Bist[Index].Number("location"), Index);
      EXPECT_EQ(Machine.Bist[Index].Number("health"), 0u);
    }
  }

  // The configuration database's tokens.
  ASSERT_FALSE(Machine.PcdDatabase.empty());
  auto Token = [&](const char *Name) { return emulator_test::PcdTokenValue(Machine.PcdDatabase, kOlder, Name); };
  for (const char *Name : {"PcdEncryptionCBitMask", "PcdSetNxForStack", "PcdHostBridgeDevId", "PcdPciIoBase",
                           "PcdPciIoSize", "PcdPciMmio32Base", "PcdPciMmio32Size", "PcdPciMmio64Base",
                           "PcdPciMmio64Size", "PcdTsegMbytes", "PcdEmuVariableStoreBase",
                           "PcdPciBusEnumerationDisabled", "PcdPropertiesTableEnable", "PcdAcpiS3Enable",
                           "PcdMaxLogicalProcessors", "PcdApInitTimeoutMicroseconds"}) {
    EXPECT_TRUE(Token(Name).has_value()) << Name << " is not a plain token of the database HOB";
  }
  if (!kOlder) {
    EXPECT_EQ(Token("PcdMaxLogicalProcessors"), N);
  }

  CheckPlatform(Run, Machine, TopLow, Width);
  const uint64_t StackBase = Stack->Number("base").value_or(0);
  CheckPaging(Run, Machine, StackBase);
  if (Run.Options.Paging) {
    CheckMonitor(Run, Machine, StackBase, Multi);
  }
}

TEST_F(EmulatorMatrix, EveryRunBootsAndAgreesWithTheMachine) {
  for (const MatrixRun &Run : Runs) {
    if (Run.Kind == "ud2" || (Run.Kind == "low-ram-above-window" && !kOlder)) {
      continue;
    }
    SCOPED_TRACE(Run.Name);
    CheckBoot(Run);
  }
}

#if !QOR_RELEASE_OLDER
// The platform module's cap on its permanent memory (current release, which prints it), in KiB.
std::optional<uint64_t> PeiMemoryCapKiB(const std::string &Log) {
  const std::string Key = "PeiMemoryCap=";
  const size_t At = Log.find(Key);
  if (At == std::string::npos) {
    return std::nullopt;
  }
  return std::strtoull(Log.c_str() + At + Key.size(), nullptr, 10);
}

// The 64-bit aperture's file widens the address space to 37 bits (CheckBoot), so the platform
// module leaves room for more page tables: its cap is above the one of the same machine without
// the file (0x29C0, 1 processor, 4 GiB).
TEST_F(EmulatorMatrix, TheApertureRaisesTheMemoryCap) {
  const MatrixRun *Aperture = nullptr, *Plain = nullptr;
  for (const MatrixRun &Run : Runs) {
    Aperture = Run.Kind == "aperture" ? &Run : Aperture;
    Plain = Run.Name == "q35-1cpu-4g" ? &Run : Plain;
  }
  ASSERT_NE(Aperture, nullptr);
  ASSERT_NE(Plain, nullptr);
  auto Wide = PeiMemoryCapKiB(Aperture->Result.Log), Narrow = PeiMemoryCapKiB(Plain->Result.Log);
  ASSERT_TRUE(Wide.has_value()) << Aperture->Result.Log;
  ASSERT_TRUE(Narrow.has_value()) << Plain->Result.Log;
  EXPECT_GT(*Wide, *Narrow);
}
#endif

// The extra runs that end on a line of their own: a fault after the multi-processor module's
// exception handlers are in (current release) and low RAM above the PCI Express window.
TEST_F(EmulatorMatrix, ExtraRunsEndOnTheirExpectedLines) {
  for (const MatrixRun &Run : Runs) {
    SCOPED_TRACE(Run.Name);
    const testbed::test::EmulatorRun &Result = Run.Result;
    if (Run.Kind == "ud2") {
      ASSERT_TRUE(Result.Started) << Result.Error;
      EXPECT_EQ(Result.EndedOn, "exception");
      EXPECT_NE(Result.Log.find("EmulatorUd2Test: ud2"), std::string::npos) << Result.Log;
      EXPECT_NE(Result.Serial.find("!!!! X64 Exception Type - 06(#UD - Invalid Opcode)"), std::string::npos)
          << Result.Serial;
      // The dump names the faulting image by its base and entry (our images carry no PDB path):
      // those the foundation printed when it loaded the ud2 module.
      const std::string Image = emulator_test::ListingLine(Result.Serial, "!!!! Find image ");
      size_t Own = Result.Log.find("EmulatorUd2Test: ud2");
      size_t Loaded = Own == std::string::npos ? std::string::npos : Result.Log.rfind("Loading PEIM at ", Own);
      ASSERT_NE(Loaded, std::string::npos) << Result.Log;
      auto After = [](const std::string &Text, size_t From, const std::string &Key) {
        size_t At = Text.find(Key, From);
        return At == std::string::npos ? std::nullopt
                                       : emulator_test::Hex(Text.substr(At + Key.size(), Text.find_first_of(" ,)", At + Key.size()) - At - Key.size()));
      };
      EXPECT_EQ(After(Image, 0, "ImageBase="), After(Result.Log, Loaded, "Loading PEIM at ")) << Image;
      EXPECT_EQ(After(Image, 0, "EntryPoint="), After(Result.Log, Loaded, "EntryPoint=")) << Image;
      EXPECT_LT(Result.Seconds, 60.0);
    } else if (Run.Kind == "low-ram-above-window" && !kOlder) {
      ASSERT_TRUE(Result.Started) << Result.Error;
      EXPECT_EQ(Result.EndedOn, "ASSERT");
      EXPECT_NE(Result.Log.find("TopOfLowRam <= PciExBarBase"), std::string::npos) << Result.Log;
      EXPECT_LT(Result.Seconds, 60.0);
    }
  }
}

}  // namespace

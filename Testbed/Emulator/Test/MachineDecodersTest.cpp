// The boot tests' own decoders on small fixtures: the machine dump, the effective memory type
// from MTRR values (fixed ranges, variable-range precedence, MTRRs off), the configuration
// database's tokens by name (both header forms) and the monitor's TLB and memory-tree listings,
// so that a wrong verdict on the machine is the machine's.
#include <gtest/gtest.h>

#include <cstring>

#include "MachineDecoders.h"

namespace {

using emulator_test::EffectiveMemoryType;
using emulator_test::MachineDump;

MachineDump Mtrrs(uint64_t DefType, std::vector<std::pair<uint64_t, uint64_t>> Variable) {
  MachineDump Dump;
  Dump.Msrs[0xFE] = 0x500 | Variable.size();  // fixed ranges, write-combining, N pairs
  Dump.Msrs[0x2FF] = DefType;
  for (uint32_t Msr : {0x250u, 0x258u, 0x259u, 0x268u, 0x269u, 0x26Au, 0x26Bu, 0x26Cu, 0x26Du, 0x26Eu, 0x26Fu}) {
    Dump.Msrs[Msr] = 0x0606060606060606ull;
  }
  Dump.Msrs[0x259] = 0x0000000000000000ull;  // 0xA0000-0xBFFFF uncacheable
  Dump.Msrs[0x26F] = 0x0506060606060606ull;  // 0xFF000 write-protected
  for (uint32_t Pair = 0; Pair < Variable.size(); Pair++) {
    Dump.Msrs[0x200 + 2 * Pair] = Variable[Pair].first;
    Dump.Msrs[0x201 + 2 * Pair] = Variable[Pair].second;
  }
  return Dump;
}

TEST(EmulatorDecoders, EffectiveMemoryTypeFromTheMtrrs) {
  constexpr uint64_t kValid = 1u << 11, kMask4G = 0xFFFFFFFFFull & ~0xFFFull;  // 36 bits
  // Default WB; [2 GiB, 4 GiB) UC; [0x10000000, +256 MiB) WT over a WB pair of the same range;
  // [0x20000000, +256 MiB) WC over WB (undefined).
  MachineDump Dump = Mtrrs(0xC06, {{0x80000000 | 0, (kMask4G & ~0x7FFFFFFFull) | kValid},
                                   {0x10000000 | 4, (kMask4G & ~0xFFFFFFFull) | kValid},
                                   {0x10000000 | 6, (kMask4G & ~0xFFFFFFFull) | kValid},
                                   {0x20000000 | 1, (kMask4G & ~0xFFFFFFFull) | kValid},
                                   {0x20000000 | 6, (kMask4G & ~0xFFFFFFFull) | kValid},
                                   {0x30000000 | 0, kMask4G & ~0xFFFFFFFull}});  // not valid
  struct Case {
    uint64_t Address;
    int Type;
  } Cases[] = {{0x0, 6},          {0x9F000, 6},       {0xA0000, 0},   {0xBF000, 0}, {0xC0000, 6},
               {0xFF000, 5},      {0x100000, 6},      {0x10000000, 4}, {0x1FFFF000, 4}, {0x20000000, -1},
               {0x30000000, 6},   {0x7FFFF000, 6},    {0x80000000, 0}, {0xFFFFF000, 0}, {0x100000000, 6}};
  for (const Case &C : Cases) {
    EXPECT_EQ(EffectiveMemoryType(Dump, C.Address, 36), C.Type) << std::hex << C.Address;
  }
  // Fixed ranges switched off: the variable ranges and the default decide below 1 MiB too.
  Dump.Msrs[0x2FF] = 0x806;
  EXPECT_EQ(EffectiveMemoryType(Dump, 0xA0000, 36), 6);
  // MTRRs off: everything uncacheable.
  Dump.Msrs[0x2FF] = 0x006;
  EXPECT_EQ(EffectiveMemoryType(Dump, 0x100000, 36), 0);
  EXPECT_EQ(emulator_test::FirstPageNotOfType(Dump, 0, 0x3000, 0, 36), std::nullopt);
}

TEST(EmulatorDecoders, MonitorListings) {
  auto Tlb = emulator_test::ParseTlb(
      "0000000000000000: 0000000000000000 --PDA---W\r\n"
      "00000000072c1000: 00000000072c1000 X--DA---W\r\n"
      "garbage line\r\n");
  ASSERT_EQ(Tlb.size(), 2u);
  EXPECT_FALSE(Tlb[0].NoExecute);
  EXPECT_TRUE(Tlb[1].NoExecute);
  EXPECT_EQ(Tlb[1].Virtual, 0x72c1000u);
  const std::string Tree =
      "address-space: I/O\n"
      "  0000000000000000-000000000000ffff (prio 0, i/o): io\n"
      "    0000000000000600-000000000000067f (prio 0, i/o): ich9-pm\n"
      "      0000000000000600-0000000000000603 (prio 0, i/o): acpi-evt\n";
  EXPECT_TRUE(emulator_test::MemoryTreeHas(Tree, 0x600, 0x80, "pm"));
  EXPECT_FALSE(emulator_test::MemoryTreeHas(Tree, 0x600, 0x40, "pm"));
  EXPECT_FALSE(emulator_test::MemoryTreeHas(Tree, 0xB000, 0x40, "pm"));
  EXPECT_EQ(emulator_test::ListingLine("LVT0\t 0x00000700 active-hi edge ExtINT (vec 0)\n", "LVT0").find("ExtINT") !=
                std::string::npos,
            true);
}

TEST(EmulatorDecoders, MachineDump) {
  // Lines outside BEGIN ... END and other lines inside are passed over; a second BEGIN starts
  // over (the last dump counts); CR LF line ends.
  const std::string Log =
      "MACHINE MSR index=0x2FF value=0x1\r\n"
      "MACHINE BEGIN\r\nMACHINE MSR index=0xFE value=0x508\r\nMACHINE BEGIN\r\n"
      "MACHINE MSR index=0x2FF value=0xC06\r\nnoise MACHINE MSR index=0x200 value=0x6\r\n"
      "MACHINE CONTROL cr0=0x80000011 cr3=0x1000 cr4=0x668\r\n"
      "MACHINE PTE address=0x7F000 entry=0x800000000007F063 size=4k\r\n"
      "MACHINE E820 base=0x100000 length=0x1FF00000 type=1\r\n"
      "MACHINE MPDATA count=4 bsp=0\r\nMACHINE CPU index=1 apic=1\r\nMACHINE BISTRECORD count=4\r\n"
      "MACHINE BIST index=0 health=0\r\nMACHINE PCDDB bytes=0A0bFf\r\nMACHINE PAGING asked=1\r\n"
      "MACHINE\r\nMACHINE END\r\nMACHINE MSR index=0x250 value=0x1\r\n";
  emulator_test::MachineDump Dump = emulator_test::ParseMachineDump(Log);
  EXPECT_TRUE(Dump.Complete);
  EXPECT_EQ(Dump.Msrs, (std::map<uint32_t, uint64_t>{{0x2FF, 0xC06}}));
  EXPECT_EQ(Dump.Msr(0x2FF), 0xC06u);
  EXPECT_EQ(Dump.Msr(0xFE), std::nullopt);
  EXPECT_EQ(Dump.Cr0, 0x80000011u);
  EXPECT_EQ(Dump.Cr3, 0x1000u);
  EXPECT_EQ(Dump.Cr4, 0x668u);
  ASSERT_EQ(Dump.Pages.size(), 1u);
  EXPECT_EQ(Dump.Pages[0].Entry, 0x800000000007F063u);
  EXPECT_EQ(Dump.Pages[0].Size, "4k");
  ASSERT_EQ(Dump.E820.size(), 1u);
  EXPECT_EQ(Dump.E820[0].Length, 0x1FF00000u);
  EXPECT_EQ(Dump.E820[0].Type, 1u);
  ASSERT_TRUE(Dump.MpData.has_value());
  EXPECT_EQ(Dump.MpData->Number("count"), 4u);
  EXPECT_EQ(Dump.Cpus.size(), 1u);
  EXPECT_EQ(Dump.BistCount, 4u);
  EXPECT_EQ(Dump.Bist.size(), 1u);
  EXPECT_EQ(Dump.PcdDatabase, (std::vector<uint8_t>{0x0A, 0x0B, 0xFF}));
  EXPECT_TRUE(Dump.PagingAsked);
  // Without its END line the dump is incomplete.
  EXPECT_FALSE(emulator_test::ParseMachineDump("MACHINE BEGIN\nMACHINE MSR index=0xFE value=0x508\n").Complete);
}

// A database image in either header form: the token table, the string table and the name table
// at the header's offsets, with a 16-bit token, a boolean one and a string one.
std::vector<uint8_t> Database(bool Older) {
  std::vector<uint8_t> Image(0x100, 0);
  auto Put = [&](size_t At, uint64_t Value, size_t Width) {
    for (size_t Index = 0; Index < Width; Index++) Image[At + Index] = uint8_t(Value >> (8 * Index));
  };
  Put(Older ? 0x1C : 0x24, 0x80, 4);  // token table
  Put(Older ? 0x28 : 0x30, 0xC0, 4);  // strings
  Put(Older ? 0x34 : 0x3C, 0x90, 4);  // names: 8 bytes a token, the name's string index at +4
  Put(Older ? 0x38 : 0x40, 3, 2);
  Put(0x80, 0x02000060, 4);  // 2 bytes at 0x60
  Put(0x84, 0x00100062, 4);  // a boolean at 0x62
  Put(0x88, 0x10000064, 4);  // a string: not plain data
  Put(0x60, 0x29C0, 2);
  Image[0x62] = 1;
  const char Strings[] = "PcdHostBridgeDevId\0PcdAcpiS3Enable\0PcdBootLabel";
  std::memcpy(&Image[0xC0], Strings, sizeof(Strings));
  Put(0x94, 0, 4);
  Put(0x9C, 19, 4);
  Put(0xA4, 35, 4);
  return Image;
}

TEST(EmulatorDecoders, ConfigurationTokensByName) {
  for (bool Older : {false, true}) {
    SCOPED_TRACE(Older);
    const std::vector<uint8_t> Image = Database(Older);
    EXPECT_EQ(emulator_test::PcdTokenValue(Image, Older, "PcdHostBridgeDevId"), 0x29C0u);
    EXPECT_EQ(emulator_test::PcdTokenValue(Image, Older, "PcdAcpiS3Enable"), 1u);
    EXPECT_EQ(emulator_test::PcdTokenValue(Image, Older, "PcdBootLabel"), std::nullopt);
    EXPECT_EQ(emulator_test::PcdTokenValue(Image, Older, "PcdHostBridge"), std::nullopt);
    // The other header form reads other offsets; a cut image and one without names give nothing.
    EXPECT_EQ(emulator_test::PcdTokenValue(Image, !Older, "PcdHostBridgeDevId"), std::nullopt);
    EXPECT_EQ(emulator_test::PcdTokenValue(std::vector<uint8_t>(Image.begin(), Image.begin() + 0x61), Older,
                                           "PcdHostBridgeDevId"),
              std::nullopt);
    std::vector<uint8_t> NoNames = Image;
    NoNames[Older ? 0x34 : 0x3C] = 0;
    EXPECT_EQ(emulator_test::PcdTokenValue(NoNames, Older, "PcdHostBridgeDevId"), std::nullopt);
  }
}

}  // namespace

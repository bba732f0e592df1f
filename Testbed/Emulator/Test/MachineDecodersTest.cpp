// The boot tests' own decoders on small fixtures: the effective memory type from MTRR values
// (fixed ranges, variable-range precedence, MTRRs off) and the monitor's TLB and memory-tree
// listings, so that a wrong verdict on the machine is the machine's.
#include <gtest/gtest.h>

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

}  // namespace

// The MTRR library against the testbed's MTRR model: the fixed ranges, one MTRR for 2 GiB, the
// merge, refusals that write nothing, the change bracket as the model logs it, get-all and
// set-all; the older release's incremental MTRRs (overlap refusal, subtractive against
// positive); seeded random request sequences against the oracle, in both releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <Library/MtrrLib.h>

#include "MtrrTestMachine.h"

using namespace mtrrtest;

namespace {

constexpr bool kOlder = QOR_RELEASE_OLDER != 0;
constexpr uint64_t k1G = 1ull << 30, k4G = 1ull << 32;

class MtrrLibTest : public ::testing::Test {
 protected:
  void SetUp() override { StartProcessor(); }
  void TearDown() override { EXPECT_TRUE(dev::MtrrFaults().empty()) << dev::MtrrFaults()[0]; }
};

TEST_F(MtrrLibTest, FixedRangesBelowOneMegabyte) {
  StartMtrrs(6, 6);
  ASSERT_EQ(MtrrSetMemoryAttribute(0xA0000, 0x60000, CacheUncacheable), RETURN_SUCCESS);
  EXPECT_EQ(dev::ReadMsr(0x250), kWriteBackAll);
  EXPECT_EQ(dev::ReadMsr(0x258), kWriteBackAll);
  for (unsigned Index = 2; Index < 11; Index++) {
    EXPECT_EQ(dev::ReadMsr(kFixedMsrs[Index]), 0u) << Index;
    EXPECT_EQ(dev::MtrrWriteCount(kFixedMsrs[Index]), kOlder ? 1u : 1u) << Index;
  }
  EXPECT_EQ(dev::MtrrWriteCount(0x250) + dev::MtrrWriteCount(0x258), 0u);
  EXPECT_TRUE(ValidPairs().empty());
  // Part of a unit: the 4 KiB units take [0xC1000, +0x2000) exactly, a 16 KiB unit does not.
  ASSERT_EQ(MtrrSetMemoryAttribute(0xC1000, 0x2000, CacheWriteProtected), RETURN_SUCCESS);
  EXPECT_EQ(dev::ReadMsr(0x268), 0x0000000000050500ull);
  if (!kOlder) {
    EXPECT_EQ(MtrrSetMemoryAttribute(0x80000, 0x1000, CacheWriteBack), RETURN_UNSUPPORTED);
    EXPECT_EQ(dev::ReadMsr(0x258), kWriteBackAll);
  }
}

TEST_F(MtrrLibTest, OneVariableMtrrForTwoGigabytes) {
  StartMtrrs(6, 6);
  ASSERT_EQ(MtrrSetMemoryAttribute(0xA0000, 0x60000, CacheUncacheable), RETURN_SUCCESS);
  ASSERT_EQ(MtrrSetMemoryAttribute(0x80000000, 0x80000000, CacheUncacheable), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{{0x80000000, 0xF80000800}}));
}

TEST_F(MtrrLibTest, NeighbouringUncacheableRangesMerge) {
  StartMtrrs(6, 6);
  PutVariable(0, 0xE0000000, 0x20000000, CacheUncacheable);
  dev::ClearMtrrLog();
  ASSERT_EQ(MtrrSetMemoryAttribute(0xC0000000, 0x20000000, CacheUncacheable), RETURN_SUCCESS);
  if (kOlder) {  // ranges that only touch are not merged: a second MTRR
    EXPECT_EQ(ValidPairs(), (std::vector<Pair>{{0xE0000000, 0xFE0000800}, {0xC0000000, 0xFE0000800}}));
  } else {
    EXPECT_EQ(ValidPairs(), (std::vector<Pair>{{0xC0000000, 0xFC0000800}}));
  }
}

TEST_F(MtrrLibTest, RefusalsWriteNothing) {
  StartMtrrs(6, 6);
  PutVariable(0, 0xC0000000, 0x40000000, CacheUncacheable);
  dev::ClearMtrrLog();
  const std::vector<uint64_t> Before = AllRegisters();
  struct Case {
    const char *Name;
    uint64_t Base, Length;
    RETURN_STATUS Status;
  } const Cases[] = {
      {"length 0", 0x100000, 0, RETURN_INVALID_PARAMETER},
      {"length 0x1800", 0x100000, 0x1800, RETURN_UNSUPPORTED},
      {"unaligned base", 0x100800, 0x1000, RETURN_UNSUPPORTED},
      {"base beyond the width", 1ull << 36, 0x1000, RETURN_UNSUPPORTED},
      {"end beyond the width", (1ull << 36) - 0x1000, 0x2000, RETURN_UNSUPPORTED},
      {"wrapping", 0xFFFFF000, 0xFFFFFFFFFFFFF000ull & ((1ull << 36) - 1), RETURN_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(MtrrSetMemoryAttribute(C.Base, C.Length, CacheWriteThrough), C.Status);
    EXPECT_EQ(AllRegisters(), Before);
    EXPECT_TRUE(dev::MtrrWrites().empty());
  }
}

TEST_F(MtrrLibTest, TooManyMtrrsIsRefusedBeforeAnyWrite) {
  // Default UC: every WB range needs its own MTRR, and six of the eight are the firmware's.
  StartMtrrs(0, 6);
  for (uint64_t Index = 0; Index < 6; Index++) {
    ASSERT_EQ(MtrrSetMemoryAttribute(k4G + Index * 2 * k1G, k1G, CacheWriteBack), RETURN_SUCCESS) << Index;
  }
  EXPECT_EQ(ValidPairs().size(), 6u);
  const std::vector<uint64_t> Before = AllRegisters();
  dev::ClearMtrrLog();
  EXPECT_EQ(MtrrSetMemoryAttribute(k4G + 12 * k1G, k1G, CacheWriteBack), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(AllRegisters(), Before);
  EXPECT_TRUE(dev::MtrrWrites().empty());
  EXPECT_EQ(dev::ReadMsr(0x201 + 2 * 6) & 0x800, 0u);  // the kept-back pairs stay free
}

TEST_F(MtrrLibTest, TheSameRequestTwiceWritesOnce) {
  StartMtrrs(6, 6);
  ASSERT_EQ(MtrrSetMemoryAttribute(0x80000000, 0x80000000, CacheUncacheable), RETURN_SUCCESS);
  const size_t Writes = dev::MtrrWrites().size();
  const uint64_t Flushes = dev::CacheInvalidationCount(true);
  ASSERT_EQ(MtrrSetMemoryAttribute(0x80000000, 0x80000000, CacheUncacheable), RETURN_SUCCESS);
  if (!kOlder) {
    EXPECT_EQ(dev::MtrrWrites().size(), Writes);
    EXPECT_EQ(dev::CacheInvalidationCount(true), Flushes);
  } else {
    EXPECT_EQ(ValidPairs().size(), 1u);  // met by the MTRR already there
  }
}

TEST_F(MtrrLibTest, EveryWriteIsInsideTheChangeBracket) {
  StartMtrrs(6, 6);
  dev::SetControlRegister(4, dev::ControlRegister(4) | 0x80);  // global pages on
  dev::SetInterruptsEnabled(true);
  const uint64_t Cr4 = dev::ControlRegister(4);
  ASSERT_EQ(MtrrSetMemoryAttribute(0xA0000, 0x20000, CacheUncacheable), RETURN_SUCCESS);
  ASSERT_EQ(MtrrSetMemoryAttribute(0x80000000, 0x40000000, CacheWriteCombining), RETURN_SUCCESS);
  ASSERT_FALSE(dev::MtrrWrites().empty());
  for (const dev::MtrrWrite &Write : dev::MtrrWrites()) {
    SCOPED_TRACE(Write.Msr);
    EXPECT_TRUE(Write.CacheDisabled);
    EXPECT_FALSE(Write.GlobalPages);
    EXPECT_FALSE(Write.InterruptsEnabled);
    EXPECT_GT(Write.WriteBackInvalidations, 0u);
  }
  // Disabled first, enabled (E and FE) last; the processor as it was afterwards.
  EXPECT_EQ(dev::MtrrWrites().front().Msr, kDefType);
  EXPECT_EQ(dev::MtrrWrites().front().Value & 0x800, 0u);
  EXPECT_EQ(dev::MtrrWrites().back().Msr, kDefType);
  EXPECT_EQ(dev::MtrrWrites().back().Value & 0xC00, 0xC00u);
  EXPECT_EQ(dev::ControlRegister(0) & (1u << 30), 0u);
  EXPECT_EQ(dev::ControlRegister(4), Cr4);
  EXPECT_TRUE(dev::InterruptsEnabled());
}

TEST_F(MtrrLibTest, ReadAllAndWriteAllCarryEveryRegister) {
  StartMtrrs(6, 5);
  PutVariable(0, 0x80000000, 0x80000000, CacheUncacheable);
  PutVariable(3, 0x40000000, 0x10000000, CacheWriteCombining);
  MTRR_SETTINGS Settings = {};
  ASSERT_EQ(MtrrReadAll(&Settings), &Settings);
  EXPECT_EQ(Settings.MtrrDefType, 0xC06u);
  EXPECT_EQ(Settings.Fixed.Mtrr[10], 0x0505050505050505ull);
  EXPECT_EQ(Settings.Variables.Mtrr[3].Base, 0x40000001u);
  const std::vector<uint64_t> Snapshot = AllRegisters();
  // Another processor: all registers at power-on, then the snapshot replayed.
  StartProcessor();
  dev::SetInterruptsEnabled(true);
  MtrrWriteAll(&Settings);
  EXPECT_EQ(AllRegisters(), Snapshot);
  EXPECT_TRUE(dev::InterruptsEnabled());
  EXPECT_EQ(dev::ControlRegister(0) & (1u << 30), 0u);
  for (const dev::MtrrWrite &Write : dev::MtrrWrites()) {
    EXPECT_TRUE(Write.CacheDisabled);
  }
}

TEST_F(MtrrLibTest, SupportAndCounts) {
  EXPECT_TRUE(MtrrIsSupported());
  EXPECT_EQ(MtrrVariableCount(), 8u);
  EXPECT_EQ(MtrrFirmwareVariableCount(), 6u);
  StartMtrrs(5, 6);
  EXPECT_EQ(MtrrDefaultMemoryType(), CacheWriteProtected);
  dev::SetMtrrCapability({1, true});
  EXPECT_EQ(MtrrFirmwareVariableCount(), 0u);
  dev::SetMtrrCapability({8, false});
  EXPECT_FALSE(MtrrIsSupported());
  EXPECT_EQ(MtrrVariableCount(), 0u);
  EXPECT_EQ(MtrrSetMemoryAttribute(0x100000, 0x1000, CacheWriteBack), RETURN_UNSUPPORTED);
  MTRR_SETTINGS Settings = {};
  Settings.MtrrDefType = 0x1234;
  MtrrReadAll(&Settings);
  EXPECT_EQ(Settings.MtrrDefType, 0x1234u);  // nothing read
  // A count beyond the records' room (asserted) is used as 32.
  dev::SetMtrrCapability({40, true});
  dev::AssertionCatcher Catcher;
  EXPECT_EQ(MtrrVariableCount(), 32u);
  EXPECT_EQ(Catcher.Count() > 0, !kOlder);
}

TEST_F(MtrrLibTest, OlderReleaseRefusesAConflictingOverlap) {
  if (!kOlder) {
    return;  // the current release recomputes the whole map instead
  }
  StartMtrrs(0, 6);
  PutVariable(0, 0x80000000, 0x10000000, CacheWriteCombining);
  const std::vector<uint64_t> Before = AllRegisters();
  EXPECT_EQ(MtrrSetMemoryAttribute(0x80000000, 0x20000000, CacheWriteBack), RETURN_ACCESS_DENIED);
  EXPECT_EQ(AllRegisters(), Before);
  // The same range with another type replaces the MTRR; UC beside anything is tolerated.
  ASSERT_EQ(MtrrSetMemoryAttribute(0x80000000, 0x10000000, CacheWriteBack), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs(), (std::vector<Pair>{{0x80000006, 0xFF0000800}}));
  ASSERT_EQ(MtrrSetMemoryAttribute(0x88000000, 0x1000000, CacheUncacheable), RETURN_SUCCESS);
  EXPECT_EQ(ValidPairs().size(), 2u);
}

TEST_F(MtrrLibTest, SubtractiveAgainstPositiveCounts) {
  StartMtrrs(0, 6);
  // 0x70000000 from 4 GiB: three blocks positively, two subtractively (2 GiB WB and 256 MiB UC
  // at its top); both releases take the subtractive way.
  ASSERT_EQ(MtrrSetMemoryAttribute(k4G, 0x70000000, CacheWriteBack), RETURN_SUCCESS);
  EXPECT_EQ(SortedPairs(), (std::vector<Pair>{{k4G | 6, 0xF80000800}, {(k4G + 0x70000000) | 0, 0xFF0000800}}));
  // 0x60000000 from 8 GiB: two MTRRs either way. The older release's positive way wins the tie;
  // the current release takes the wider range on a tie.
  ASSERT_EQ(MtrrSetMemoryAttribute(2 * k4G, 0x60000000, CacheWriteBack), RETURN_SUCCESS);
  std::vector<Pair> Expected = {{k4G | 6, 0xF80000800}, {(k4G + 0x70000000) | 0, 0xFF0000800}};
  if (kOlder) {
    Expected.push_back({(2 * k4G) | 6, 0xFC0000800});
    Expected.push_back({(2 * k4G + k1G) | 6, 0xFE0000800});
  } else {
    Expected.push_back({(2 * k4G) | 6, 0xF80000800});
    Expected.push_back({(2 * k4G + 0x60000000) | 0, 0xFE0000800});
  }
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(SortedPairs(), Expected);
  if (kOlder) {
    // Each pair in a bracket of its own: four pairs, four enabling writes of MtrrDefType.
    unsigned Enables = 0;
    for (const dev::MtrrWrite &Write : dev::MtrrWrites()) {
      Enables += Write.Msr == kDefType && (Write.Value & 0x800) != 0 ? 1 : 0;
    }
    EXPECT_EQ(Enables, 4u);
  }
}

// Seeded random sequences above 1 MiB, checked against the oracle: each address has the type of
// the last accepted request covering it, and a refusal leaves every register as it was. The older
// release adds MTRRs incrementally and resolves overlaps by precedence, not by order, and writes
// nothing for a request of the default type: there, a request overlaps earlier ones only when it
// is UC on a default type that is not, where the last request wins too; and its subtractive way
// makes the excess of a rounded-up MTRR UC, so that any address may read UC there.
TEST_F(MtrrLibTest, RandomSequencesAgreeWithTheOracle) {
  constexpr unsigned kWidth = 36;
  constexpr uint64_t kTop = 1ull << kWidth;
  constexpr MTRR_MEMORY_CACHE_TYPE kTypes[] = {CacheUncacheable, CacheWriteCombining, CacheWriteThrough,
                                               CacheWriteProtected, CacheWriteBack};
  std::mt19937_64 Random(0x5EED0104);
  size_t AcceptedInAll = 0;
  for (unsigned Sequence = 0; Sequence < 400; Sequence++) {
    const unsigned VariableCount = 4 + Random() % 8;
    const uint64_t DefaultType = Random() % 2 ? 6 : 0;
    StartProcessor(kWidth, VariableCount);
    StartMtrrs(DefaultType, 6);
    std::vector<Request> Accepted;
    std::string Calls;
    for (unsigned Step = 0; Step < 12; Step++) {
      const unsigned Shift = 12 + Random() % 24;
      const uint64_t Base = ((Random() & 0xFFFF) << Shift) & (kTop - 1);
      const uint64_t Length = ((Random() & 0x3F) + 1) << (12 + (Random() % 3) * 6 + Random() % 8);
      const MTRR_MEMORY_CACHE_TYPE Type = kTypes[Random() % 5];
      if (Base < (1ull << 20)) {
        continue;  // the fixed ranges have their own tests
      }
      const bool Overlaps = std::any_of(Accepted.begin(), Accepted.end(), [&](const Request &R) {
        return Base < R.Base + R.Length && R.Base < Base + Length;
      });
      if (kOlder && Overlaps && (Type != CacheUncacheable || DefaultType == CacheUncacheable)) {
        continue;
      }
      const std::vector<uint64_t> Before = AllRegisters(VariableCount);
      const RETURN_STATUS Status = MtrrSetMemoryAttribute(Base, Length, Type);
      char Call[96];
      std::snprintf(Call, sizeof(Call), "(0x%llx, 0x%llx, %d) = 0x%llx\n", static_cast<unsigned long long>(Base),
                    static_cast<unsigned long long>(Length), int(Type), static_cast<unsigned long long>(Status));
      Calls += Call;
      if (Status == RETURN_SUCCESS) {
        ASSERT_LE(Length, kTop - Base) << Calls;
        Accepted.push_back({Base, Length, uint64_t(Type)});
      } else {
        ASSERT_TRUE(Status == RETURN_OUT_OF_RESOURCES || (Status == RETURN_UNSUPPORTED && Length > kTop - Base)) << Calls;
        ASSERT_EQ(AllRegisters(VariableCount), Before) << Calls;
      }
    }
    const uint64_t Wrong = FirstWrongAddress(Accepted, DefaultType, VariableCount, kWidth, kOlder);
    ASSERT_EQ(Wrong, ~0ull) << "default type " << DefaultType << ", " << VariableCount << " MTRRs:\n"
                            << Calls << std::hex << "wrong at 0x" << Wrong;
    for (uint32_t Msr : kFixedMsrs) {
      ASSERT_EQ(dev::ReadMsr(Msr), kWriteBackAll);
    }
    AcceptedInAll += Accepted.size();
  }
  // About four accepted requests a sequence: the sequences reach the MTRR programming.
  EXPECT_GT(AcceptedInAll, 1000u);
}

}  // namespace

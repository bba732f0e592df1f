// The processor model's MTRRs as rdmsr/wrmsr see them: MtrrCap, accepted and refused writes,
// registers beyond VCNT, the per-register counts and the state logged with each write.
#include <gtest/gtest.h>

#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

// Checks the MTRR registers by writing MSRs and then looking at the read-back value, the fault
// list and the write log. Every test starts from reset devices and a CPUID that reports 36
// physical address bits, which makes bit 36 of a base register reserved. Faults and logged writes
// accumulate until they are cleared, so a test that counts them clears them first or starts from
// the reset.
class MtrrModel : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    // Announces 0x80000008 as the highest extended leaf, which is what makes the address width in
    // that leaf valid to read.
    dev::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
    dev::SetCpuid(0x80000008, 0, {36, 0, 0, 0});
  }
};

TEST_F(MtrrModel, CapabilityAndPowerOn) {
  EXPECT_EQ(dev::ReadMsr(0xFE), 0x508u);  // VCNT 8, fixed ranges, write-combining
  dev::SetMtrrCapability({10, false});
  // The mask keeps the register count and the fixed-range bit 8, so 10 means ten pairs without
  // fixed ranges.
  EXPECT_EQ(dev::ReadMsr(0xFE) & 0x1FF, 10u);
  EXPECT_EQ(dev::ReadMsr(0x2FF), 0u);
  // The mask of pair 9 (0x200 + 2 * 9 + 1), which exists only because the count was raised to 10.
  EXPECT_EQ(dev::ReadMsr(0x213), 0u);
  dev::ResetProcessor();
  EXPECT_EQ(dev::ReadMsr(0xFE) & 0x1FF, 0x108u);
}

TEST_F(MtrrModel, WritesAreCheckedAsTheProcessorChecksThem) {
  struct Case {
    const char *Name;
    uint32_t Msr;
    uint64_t Value;
    const char *Fault;  // nullptr: accepted
  } const Cases[] = {
      {"default type WB, E and FE", 0x2FF, 0xC06, nullptr},
      {"default type 2", 0x2FF, 0xC02, "undefined type"},
      {"default type, bit 9", 0x2FF, 0x206, "reserved bits"},
      {"base, UC", 0x200, 0x80000000, nullptr},
      {"base, type 7", 0x200, 0x80000007, "undefined type"},
      {"base, bit 8", 0x200, 0x80000106, "reserved bits"},
      {"base, bit 36", 0x200, 0x1000000006ull, "reserved bits"},
      {"mask, valid", 0x201, 0xF80000800, nullptr},
      {"mask, bit 3", 0x201, 0xF80000808, "reserved bits"},
      {"pair 8 of 8", 0x210, 0x6, "no such register"},
      {"fixed, all WB", 0x268, 0x0606060606060606, nullptr},
      {"fixed, one byte 3", 0x26F, 0x0606060603060606, "undefined type"},
      {"MtrrCap", 0xFE, 0x10, "read-only register"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Read before the log is cleared: for 0x210, the base of pair 8, the read adds a fault that
    // must not be counted with the write's.
    const uint64_t Before = dev::ReadMsr(C.Msr);  // (a register beyond VCNT: a fault of its own)
    dev::ClearMtrrLog();
    dev::WriteMsr(C.Msr, C.Value);
    if (C.Fault == nullptr) {
      EXPECT_TRUE(dev::MtrrFaults().empty());
      EXPECT_EQ(dev::ReadMsr(C.Msr), C.Value);
      EXPECT_EQ(dev::MtrrWriteCount(C.Msr), 1u);
    } else {
      ASSERT_EQ(dev::MtrrFaults().size(), 1u);
      EXPECT_NE(dev::MtrrFaults()[0].find(C.Fault), std::string::npos) << dev::MtrrFaults()[0];
      EXPECT_EQ(dev::MtrrWriteCount(C.Msr), 0u);
      // A refused write leaves the old value. This read comes after the fault count because
      // reading 0x210 adds another fault.
      EXPECT_EQ(dev::ReadMsr(C.Msr), Before);
    }
  }
}

TEST_F(MtrrModel, EachWriteRecordsTheProcessorAroundIt) {
  // CR0 bit 30 disables the cache and CR4 bit 7 enables global pages. All of this state is set up
  // before the write, since the log entry holds the state at the time of the write.
  dev::SetControlRegister(0, dev::ControlRegister(0) | (1u << 30));
  dev::SetControlRegister(4, dev::ControlRegister(4) | 0x80);
  dev::SetInterruptsEnabled(true);
  dev::NoteCacheInvalidation(true);
  dev::WriteMsr(0x250, 0);
  ASSERT_EQ(dev::MtrrWrites().size(), 1u);
  const dev::MtrrWrite &Write = dev::MtrrWrites()[0];
  EXPECT_EQ(Write.Msr, 0x250u);
  EXPECT_TRUE(Write.CacheDisabled);
  EXPECT_TRUE(Write.GlobalPages);
  EXPECT_TRUE(Write.InterruptsEnabled);
  EXPECT_EQ(Write.WriteBackInvalidations, 1u);
  // Other MSRs are not MTRRs.
  dev::WriteMsr(0x3A, 5);
  EXPECT_EQ(dev::MtrrWrites().size(), 1u);
  EXPECT_EQ(dev::ReadMsr(0x3A), 5u);
}

}  // namespace

// Port and MMIO access over the device models: read-modify-write helpers, alignment checks,
// and the string transfers with the encrypted-guest fallback.
#include <gtest/gtest.h>

#include <Library/IoLib.h>
#include <Testbed/Devices.h>

#include <string>
#include <vector>

namespace dev = testbed::devices;

namespace {

// One 32-bit register at 0x600-0x603 that keeps what is written, and a log of every access.
class IoLib : public ::testing::Test {
 protected:
  // One access as a port handler saw it: Value is what a read returned or what a write carried.
  struct Access {
    uint16_t Port;
    unsigned Width;
    uint32_t Value;
    bool Write;
  };
  std::vector<Access> Log;
  uint32_t Register = 0;
  // Bytes still waiting at the FIFO port; reads consume them from the front.
  std::vector<uint8_t> FifoIn;

  void SetUp() override {
    dev::ResetDevices();
    // The handlers capture this, so they may run only while the fixture object exists.
    dev::RegisterPorts(0x600, 4,
                       dev::PortHandler{[this](uint16_t Port, unsigned Width) -> uint32_t {
                                          // The port offset selects the starting byte: with
                                          // 0x11223344 in Register, a read at 0x602 shifts by 16
                                          // and yields 0x1122. The result is not trimmed to Width,
                                          // so a narrower read can return and log higher bits as
                                          // well.
                                          uint32_t Value = Register >> (8 * (Port - 0x600));
                                          Log.push_back({Port, Width, Value, false});
                                          return Value;
                                        },
                                        [this](uint16_t Port, unsigned Width, uint32_t Value) {
                                          unsigned Shift = 8 * (Port - 0x600);
                                          // Covers just the bytes being written: width 2 at 0x602
                                          // gives 0xFFFF shifted by 16, or 0xFFFF0000. Width 4 has
                                          // its own case because shifting a 32-bit 1 by 32 is
                                          // undefined.
                                          uint32_t Mask = (Width == 4 ? 0xFFFFFFFFu : ((1u << (8 * Width)) - 1)) << Shift;
                                          // Bytes outside the mask keep their old contents, which
                                          // lets narrow writes be checked against the whole
                                          // register.
                                          Register = (Register & ~Mask) | ((Value << Shift) & Mask);
                                          Log.push_back({Port, Width, Value, true});
                                        }});
    // A FIFO port at 0x700: reads deliver FifoIn in order, writes are logged.
    dev::RegisterPorts(0x700, 1,
                       dev::PortHandler{[this](uint16_t Port, unsigned Width) -> uint32_t {
                                          uint32_t Value = 0;
                                          // Assembles the unit with the first queued byte lowest.
                                          // If the queue runs dry, the remaining bytes read as
                                          // zero.
                                          for (unsigned Index = 0; Index < Width && !FifoIn.empty(); Index++) {
                                            Value |= uint32_t(FifoIn.front()) << (8 * Index);
                                            FifoIn.erase(FifoIn.begin());
                                          }
                                          // Reads at this port leave no entry, so Log holds only
                                          // writes for 0x700.
                                          return Value;
                                        },
                                        [this](uint16_t Port, unsigned Width, uint32_t Value) {
                                          Log.push_back({Port, Width, Value, true});
                                        }});
  }

  // The CPUID leaves and MSR that decide whether string transfers must be unrolled.
  static void SetEncryption(bool Hypervisor, uint32_t MaxExtended, bool SevSupported, uint64_t SevStatus) {
    // The third value is ECX, where IoFifoMustUnroll looks for the hypervisor bit.
    dev::SetCpuid(1, 0, {0, 0, Hypervisor ? 0x80000000u : 0u, 0});
    dev::SetCpuid(0x80000000, 0, {MaxExtended, 0, 0, 0});
    dev::SetCpuid(0x8000001F, 0, {SevSupported ? 0x2u : 0u, 0, 0, 0});
    // The status is set even in cases that say the feature is unsupported, so those cases show
    // that the earlier CPUID checks decide the result.
    dev::WriteMsr(0xC0010131, SevStatus);
  }
};

TEST_F(IoLib, ReadModifyWriteReturnsTheWrittenValue) {
  Register = 0x11223344;
  // The calls build on one another. Here the low byte 0x44 | 0x80 gives 0xC4, leaving 0x112233C4
  // in the register.
  EXPECT_EQ(IoOr8(0x600, 0x80), 0xC4);
  // The upper half 0x1122 becomes 0x1123 and the lower half stays as it was.
  EXPECT_EQ(IoOr16(0x602, 0x0001), 0x1123);
  EXPECT_EQ(IoAndThenOr32(0x600, 0xFFFF0000, 0x5A), 0x1123005Au);
  EXPECT_EQ(Register, 0x1123005Au);
  // Port 0x601 is bits 8-15 of 0x1123005A, already 0x00, so the AND leaves the register unchanged.
  EXPECT_EQ(IoAnd8(0x601, 0x0F), 0x00);
  EXPECT_EQ(IoWrite16(0x600, 0xBEEF), 0xBEEF);
  EXPECT_EQ(IoRead32(0x600), 0x1123BEEFu);
}

TEST_F(IoLib, MisalignedPortsAndSixtyFourBitAccessesAreAssertions) {
  // Must exist before the first failing access, so that assertions are counted and execution
  // carries on past them.
  dev::AssertionCatcher Catcher;
  IoRead16(0x601);
  // 0x602 is a multiple of 2 but not of 4, so it fails the 32-bit check.
  IoWrite32(0x602, 0);
  EXPECT_EQ(IoRead64(0x600), 0u);
  EXPECT_EQ(IoWrite64(0x600, 1), 0u);
  // One assertion for each of the four calls above, including both 64-bit ones.
  ASSERT_EQ(Catcher.Count(), 4u);
  EXPECT_NE(Catcher.Texts()[0].find("): (Port & 1) == 0"), std::string::npos) << Catcher.Texts()[0];
  EXPECT_NE(Catcher.Texts()[1].find("): (Port & 3) == 0"), std::string::npos);
}

TEST_F(IoLib, MmioReachesClaimingModelsAndMemoryOtherwise) {
  uint64_t Last = 0;
  // The low bits of the answer carry the access width, so a 32-bit read yields 0xCAFE0004 and
  // proves that the width reached the model.
  dev::RegisterMmio(0xFEC00000, 0x100,
                    dev::MmioHandler{[](uint64_t Address, unsigned Width) -> uint64_t { return 0xCAFE0000 | Width; },
                                     [&](uint64_t, unsigned, uint64_t Value) { Last = Value; }});
  EXPECT_EQ(MmioRead32(0xFEC00010), 0xCAFE0004u);
  EXPECT_EQ(MmioOr32(0xFEC00010, 0x10), 0xCAFE0014u);
  // The return value alone would not show that the write arrived; Last comes from the model's
  // write handler.
  EXPECT_EQ(Last, 0xCAFE0014u);

  alignas(8) UINT64 Memory[2] = {};
  EXPECT_EQ(MmioWrite64((UINTN)&Memory[1], 0x0102030405060708ull), 0x0102030405060708ull);
  // Ordinary memory is little-endian, so the lowest two bytes of 0x0102030405060708 read as
  // 0x0708.
  EXPECT_EQ(MmioRead16((UINTN)&Memory[1]), 0x0708);
  // The lowest byte is 0x08: the AND with 0xF0 leaves 0, then the OR gives 0x01.
  EXPECT_EQ(MmioAndThenOr8((UINTN)&Memory[1], 0xF0, 0x01), 0x01);

  dev::AssertionCatcher Catcher;
  // The array is 8-byte aligned, so adding 2 breaks the 4-byte rule while the read stays inside
  // the array.
  MmioRead32((UINTN)&Memory[0] + 2);
  EXPECT_EQ(Catcher.Count(), 1u);
}

TEST_F(IoLib, StringTransfersUnrollOnlyForEncryptedMemoryWithoutEncryptedState) {
  struct Case {
    bool Hypervisor;
    uint32_t MaxExtended;
    bool SevSupported;
    uint64_t SevStatus;
    bool Unroll;
  };
  static constexpr Case Cases[] = {
      {true, 0x8000001F, true, 0x1, true},    // encrypted memory, plain register state
      {true, 0x8000001F, true, 0x3, false},   // encrypted register state too
      {true, 0x8000001F, true, 0x0, false},   // supported but not active
      {true, 0x8000001F, true, 0x2, false},
      {true, 0x8000001E, true, 0x1, false},   // leaf not reported
      {true, 0x8000001F, false, 0x1, false},  // not supported
      {false, 0x8000001F, true, 0x1, false},  // not a hypervisor guest
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "status " << C.SevStatus << " max " << std::hex << C.MaxExtended);
    SetEncryption(C.Hypervisor, C.MaxExtended, C.SevSupported, C.SevStatus);
    EXPECT_EQ(IoFifoMustUnroll() != FALSE, C.Unroll);

    Log.clear();
    // The counter is compared before and after the transfer, so strings counted earlier do not
    // matter.
    uint64_t Strings = dev::StringTransferCount();
    UINT8 Bytes[] = {1, 2, 3};
    IoWriteFifo8(0x700, 3, Bytes);
    // Unrolling must use no string instruction; otherwise a single one must cover all three bytes.
    EXPECT_EQ(dev::StringTransferCount() - Strings, C.Unroll ? 0u : 1u);
    // Both paths must look the same to the device: one write per unit, in buffer order.
    ASSERT_EQ(Log.size(), 3u);
    EXPECT_EQ(Log[2].Value, 3u);

    UINT16 Words[] = {0x1122, 0x3344};
    Log.clear();
    IoWriteFifo16(0x700, 2, Words);
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_EQ(Log[1].Width, 2u);
    EXPECT_EQ(Log[1].Value, 0x3344u);

    // Refilled for each case because the read below drains it. Eight bytes make two units, the
    // first being A1 B2 C3 D4, or 0xD4C3B2A1.
    FifoIn = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    UINT32 Dwords[2] = {};
    IoReadFifo32(0x700, 2, Dwords);
    EXPECT_EQ(Dwords[0], 0xD4C3B2A1u);
    EXPECT_EQ(Dwords[1], 0x1807F6E5u);
  }
}

TEST_F(IoLib, EmptyFifoTransferWritesNothingInEitherMode) {
  // Status 0x1 takes the unrolled loop and 0x0 takes the string instruction.
  for (uint64_t SevStatus : {0x1ull, 0x0ull}) {
    SetEncryption(true, 0x8000001F, true, SevStatus);
    Log.clear();
    UINT8 Byte = 0;
    IoWriteFifo8(0x700, 0, &Byte);
    IoReadFifo8(0x700, 0, &Byte);
    EXPECT_TRUE(Log.empty());
  }
}

}  // namespace

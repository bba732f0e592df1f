// The port mechanism against the testbed's host-bridge model.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/PciCf8Lib.h>
#include <Testbed/Devices.h>
#include <Testbed/PciHostBridge.h>

namespace dev = testbed::devices;

namespace {

// These tests drive the port-based PCI functions and compare the results with the testbed's device
// model. Each test starts from reset devices, so register contents, access counters and port
// handlers can be asserted exactly. Values are checked both through the library and through the
// model's own view, and further tests watch what an access leaves behind in the address port and
// the interrupt flag.
class PciCf8 : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

TEST_F(PciCf8, ReadsOfEveryWidthSeeTheFunctionsRegisters) {
  struct Case {
    UINTN Address;
    unsigned Width;
    UINT32 Value;
  };
  const Case Cases[] = {
      {PCI_CF8_LIB_ADDRESS(0, 0, 0, 0), 4, 0x12378086},
      {PCI_CF8_LIB_ADDRESS(0, 0, 0, 2), 2, 0x1237},
      {PCI_CF8_LIB_ADDRESS(0, 0, 0, 3), 1, 0x12},
      {PCI_CF8_LIB_ADDRESS(0, 1, 3, 2), 2, 0x7113},
      {PCI_CF8_LIB_ADDRESS(0, 1, 3, 0x40), 4, 0xB001},   // the programmed power-management base
      {PCI_CF8_LIB_ADDRESS(0, 1, 0, 0x0E), 1, 0x80},     // multi-function header
      {PCI_CF8_LIB_ADDRESS(0, 5, 0, 0), 4, 0xFFFFFFFF},  // no such function
      {PCI_CF8_LIB_ADDRESS(3, 0, 0, 0), 2, 0xFFFF},
  };
  for (const Case &C : Cases) {
    // Narrow results widen to 32 bits without sign, so a missing function shows 0xFFFF for a
    // 16-bit read and 0xFFFFFFFF for a 32-bit one.
    UINT32 Value = C.Width == 1 ? PciCf8Read8(C.Address) : C.Width == 2 ? PciCf8Read16(C.Address) : PciCf8Read32(C.Address);
    EXPECT_EQ(Value, C.Value) << std::hex << C.Address;
  }
  EXPECT_EQ(dev::PciAccesses().Ecam, 0u);
  // One count per case is expected, so saving, setting and restoring the address port must not
  // count as configuration accesses.
  EXPECT_EQ(dev::PciAccesses().Port, ARRAY_SIZE(Cases));
}

TEST_F(PciCf8, WritesReachTheirByteLane) {
  const UINTN Base = PCI_CF8_LIB_ADDRESS(0, 1, 3, 0x3C);
  EXPECT_EQ(PciCf8Write32(Base, 0x11223344), 0x11223344u);
  // Replaces only bits 8-15: 0x11223344 becomes 0x1122AB44, and the next write makes it
  // 0xCDEFAB44.
  EXPECT_EQ(PciCf8Write8(Base + 1, 0xAB), 0xAB);
  EXPECT_EQ(PciCf8Write16(Base + 2, 0xCDEF), 0xCDEF);
  EXPECT_EQ(dev::PciConfigRead(0, 1, 3, 0x3C, 4), 0xCDEFAB44u);
  // 0x44 | 0x03 gives 0x47; the low half is then 0xAB47, and ANDed with 0x0FF0 it gives 0x0B40.
  EXPECT_EQ(PciCf8Or8(Base, 0x03), 0x47);
  EXPECT_EQ(PciCf8And16(Base, 0x0FF0), 0x0B40);
  EXPECT_EQ(PciCf8AndThenOr32(Base, 0xFFFF0000, 0x5), 0xCDEF0005u);
  // Bit 0 of 0xCDEF is already set, so the value stays the same.
  EXPECT_EQ(PciCf8Or16(Base + 2, 0x1), 0xCDEF);
  EXPECT_EQ(PciCf8Read32(Base), 0xCDEF0005u);
  // Identity registers do not change.
  PciCf8Write16(PCI_CF8_LIB_ADDRESS(0, 0, 0, 2), 0xBEEF);
  // The register is read again because the write itself returns the value sent, even when the
  // device ignores it.
  EXPECT_EQ(PciCf8Read16(PCI_CF8_LIB_ADDRESS(0, 0, 0, 2)), 0x1237);
}

TEST_F(PciCf8, TheAddressPortAndTheInterruptFlagAreLeftAsFound) {
  for (bool Enabled : {true, false}) {
    // A value neither access below would select, so a missing restore shows up.
    IoWrite32(PCI_CF8_ADDRESS_PORT, 0x80001234);
    RestoreInterrupts(Enabled);
    PciCf8Read32(PCI_CF8_LIB_ADDRESS(0, 0, 0, 0));
    PciCf8Or8(PCI_CF8_LIB_ADDRESS(0, 1, 3, 0x3C), 1);
    EXPECT_EQ(IoRead32(PCI_CF8_ADDRESS_PORT), 0x80001234u);
    EXPECT_EQ(dev::InterruptsEnabled(), Enabled);
  }
}

TEST_F(PciCf8, InterruptsAreOffBetweenAddressAndData) {
  // Starting with interrupts on means that an off state seen by the handler was caused by the
  // access itself.
  EnableInterrupts();
  std::vector<bool> SeenEnabled;
  // The handler stands in for the data port and records the interrupt flag at the moment of the
  // read.
  dev::RegisterPorts(PCI_CF8_DATA_PORT, 4,
                     dev::PortHandler{[&](uint16_t, unsigned) -> uint32_t {
                                        SeenEnabled.push_back(dev::InterruptsEnabled());
                                        return 0x5A5A5A5A;
                                      },
                                      nullptr});
  EXPECT_EQ(PciCf8Read16(PCI_CF8_LIB_ADDRESS(0, 0, 0, 2)), 0x5A5A);
  ASSERT_EQ(SeenEnabled.size(), 1u);
  EXPECT_FALSE(SeenEnabled[0]);
  EXPECT_TRUE(dev::InterruptsEnabled());
}

#if !QOR_RELEASE_OLDER
TEST_F(PciCf8, RegistersBeyondThePortMechanismOrMisalignedAreAssertionFailures) {
  dev::AssertionCatcher Catcher;
  // Register 0x100 is aligned, so it adds one assertion; the two misaligned calls add two each,
  // which makes five.
  PciCf8Read32(PCI_CF8_LIB_ADDRESS(0, 0, 0, 0x100));
  PciCf8Read32(PCI_CF8_LIB_ADDRESS(0, 0, 0, 2));
  PciCf8Write16(PCI_CF8_LIB_ADDRESS(0, 1, 3, 0x3D), 0);
  PciCf8Read8(PCI_CF8_LIB_ADDRESS(0, 0, 0, 0xFF));  // fine
  // The misaligned accesses also reach the port library's own alignment assertions.
  ASSERT_EQ(Catcher.Count(), 5u);
  EXPECT_NE(Catcher.Texts()[0].find("0xffff0ff"), std::string::npos) << Catcher.Texts()[0];
  EXPECT_NE(Catcher.Texts()[1].find("0xffff0ff"), std::string::npos) << Catcher.Texts()[1];
}
#endif

}  // namespace

// The memory-mapped mechanism against the ECAM window of host bridge 0x29C0.
#include <gtest/gtest.h>

#include <Library/PciExpressLib.h>
#include <Testbed/Devices.h>
#include <Testbed/PciHostBridge.h>

namespace dev = testbed::devices;

namespace {

// These tests run the memory-mapped PCI functions against a modelled host bridge that has a
// configuration window. They cover reads and writes of each width, registers past the first 256
// bytes and the assertions for misaligned registers, and use the access counters to show that the
// ports stay unused.
class PciExpress : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    // Selected after the reset, because devices that have only been reset present the other
    // bridge, 0x1237, as the port tests see.
    dev::SetPciHostBridge(0x29C0);
  }
};

TEST_F(PciExpress, TheWholeFunctionIsReachable) {
  EXPECT_EQ(PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(0, 0, 0, 0)), 0x29C08086u);
  EXPECT_EQ(PciExpressRead16(PCI_EXPRESS_LIB_ADDRESS(0, 0x1F, 0, 2)), 0x2918);
  EXPECT_EQ(PciExpressRead8(PCI_EXPRESS_LIB_ADDRESS(0, 0x1F, 0, 0x44)), 0x80);  // PM block enabled
  // Extended registers, beyond the 256 bytes the ports reach.
  const UINTN Extended = PCI_EXPRESS_LIB_ADDRESS(0, 0, 0, 0x104);
  EXPECT_EQ(PciExpressWrite32(Extended, 0xA5A55A5A), 0xA5A55A5Au);
  EXPECT_EQ(PciExpressAndThenOr32(Extended, 0xFFFF0000, 0x0001), 0xA5A50001u);
  // From 0xA5A50001 the steps give 0xA5A51001, 0x00A51001, 0x00A57777 and finally 0x42A57777.
  EXPECT_EQ(PciExpressOr8(Extended + 1, 0x10), 0x10);
  EXPECT_EQ(PciExpressAnd16(Extended + 2, 0x00FF), 0x00A5);
  EXPECT_EQ(PciExpressWrite16(Extended, 0x7777), 0x7777);
  EXPECT_EQ(PciExpressWrite8(Extended + 3, 0x42), 0x42);
  EXPECT_EQ(dev::PciConfigRead(0, 0, 0, 0x104, 4), 0x42A57777u);
  EXPECT_EQ(PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(7, 0, 0, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(dev::PciAccesses().Port, 0u);
  EXPECT_GT(dev::PciAccesses().Ecam, 0u);
}

#if !QOR_RELEASE_OLDER
TEST_F(PciExpress, MisalignedRegistersAreAssertionFailures) {
  dev::AssertionCatcher Catcher;
  PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(0, 0, 0, 2));
  PciExpressWrite16(PCI_EXPRESS_LIB_ADDRESS(0, 0, 0, 0x41), 0);
  // Each also reaches the memory-mapped access's own alignment assertion.
  ASSERT_EQ(Catcher.Count(), 4u);
  // Texts 0 and 2 are the library's own reports; each is followed by the one from the memory
  // access.
  EXPECT_NE(Catcher.Texts()[0].find("0xfffffff"), std::string::npos) << Catcher.Texts()[0];
  EXPECT_NE(Catcher.Texts()[2].find("0xfffffff"), std::string::npos) << Catcher.Texts()[2];
}
#endif

}  // namespace

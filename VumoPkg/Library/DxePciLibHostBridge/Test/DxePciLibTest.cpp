// The DXE PCI library chooses its mechanism by the host bridge.
#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/IoLib.h>
#include <Library/PciLib.h>
#include <Testbed/Devices.h>
#include <Testbed/PciHostBridge.h>

namespace dev = testbed::devices;

EFI_STATUS EFIAPI DxePciLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// MemoryMapped is the expected choice, not an input to the library; the test compares the access
// counters with it.
struct BridgeCase {
  uint16_t DeviceId;
  bool MemoryMapped;
};

class DxePciLib : public ::testing::TestWithParam<BridgeCase> {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    dev::SetPciHostBridge(GetParam().DeviceId);
    // Must follow SetPciHostBridge: the constructor reads the id once, and later accesses keep to
    // that choice.
    ASSERT_EQ(DxePciLibConstructor(nullptr, nullptr), EFI_SUCCESS);
  }
};

TEST_P(DxePciLib, HostBridgeRegistersGoThroughTheChosenMechanism) {
  // Puts a known value in the configuration address port; the last check needs it back, so port
  // accesses must restore what they overwrite.
  IoWrite32(0xCF8, 0x8000ABCC);
  // Taken after the constructor, whose own id read uses the ports on either bridge; counting from
  // here leaves that read out.
  dev::PciAccessCounts Before = dev::PciAccesses();
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 0, 0, 0)), (UINT32(GetParam().DeviceId) << 16) | 0x8086);
  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0, 0, 0, 0)), 0x8086);
  EXPECT_EQ(PciWrite8(PCI_LIB_ADDRESS(0, 0, 0, 0x3C), 0x0B), 0x0B);
  // The byte at 0x3C holds 0x0B and its neighbour 0, so the OR gives 0x010B. The next line masks
  // that to 0x0B and adds 0x200, which leaves 0x02 in the byte at 0x3D.
  EXPECT_EQ(PciOr16(PCI_LIB_ADDRESS(0, 0, 0, 0x3C), 0x0100), 0x010B);
  EXPECT_EQ(PciAndThenOr32(PCI_LIB_ADDRESS(0, 0, 0, 0x3C), 0xFF, 0x200), 0x20Bu);
  EXPECT_EQ(PciRead8(PCI_LIB_ADDRESS(0, 0, 0, 0x3D)), 0x02);
  dev::PciAccessCounts After = dev::PciAccesses();
  if (GetParam().MemoryMapped) {
    EXPECT_EQ(After.Port, Before.Port);
    EXPECT_GT(After.Ecam, Before.Ecam);
  } else {
    EXPECT_EQ(After.Ecam, Before.Ecam);
    EXPECT_GT(After.Port, Before.Port);
  }
  EXPECT_EQ(IoRead32(0xCF8), 0x8000ABCCu);  // left as found
}

INSTANTIATE_TEST_SUITE_P(Bridges, DxePciLib, ::testing::Values(BridgeCase{0x1237, false}, BridgeCase{0x29C0, true}),
                         [](const ::testing::TestParamInfo<BridgeCase> &Info) {
                           // gtest allows just letters, digits and underscores in these names.
                           return Info.param.MemoryMapped ? std::string("MemoryMapped29C0") : std::string("Ports1237");
                         });

TEST(DxePciLibExtended, OnlyTheMemoryMappedAreaReachesRegistersAbove255) {
  dev::ResetDevices();
  dev::SetPciHostBridge(0x29C0);
  ASSERT_EQ(DxePciLibConstructor(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(PciWrite32(PCI_LIB_ADDRESS(0, 0x1F, 0, 0x200), 0x600D), 0x600Du);
  // Read back through the simulated device instead of the library, so the write is known to have
  // reached register 0x200 itself.
  EXPECT_EQ(dev::PciConfigRead(0, 0x1F, 0, 0x200, 4), 0x600Du);
#if !QOR_RELEASE_OLDER
  dev::SetPciHostBridge(0x1237);
  // Running the constructor again switches the library to the ports, whose address has 8 bits for
  // the register; 0x100 does not fit and must raise an assertion.
  ASSERT_EQ(DxePciLibConstructor(nullptr, nullptr), EFI_SUCCESS);
  dev::AssertionCatcher Catcher;
  PciRead32(PCI_LIB_ADDRESS(0, 0, 0, 0x100));
  EXPECT_EQ(Catcher.Count(), 1u);
#endif
}

}  // namespace

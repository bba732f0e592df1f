// The early-phase timer library: programs and enables the power-management block when needed.
#include <gtest/gtest.h>

#include <PiPei.h>

#include <Library/TimerLib.h>
#include <Testbed/Devices.h>
#include <Testbed/PciHostBridge.h>
#include <Testbed/PmTimer.h>

#include "TimerTestSupport.h"

namespace dev = testbed::devices;

// The early-phase signature; the DXE instance has a constructor of the same name with other
// parameter types.
EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

TEST(BaseAcpiTimerLib, ProgramsAndEnablesTheBlockOnEitherHostBridge) {
  struct Case {
    uint16_t HostBridge;
    uint8_t Device, Function;
    uint16_t EnableRegister;
    uint8_t EnableBit;
    uint16_t Port;
  };
  // Each port is the base the constructor programs plus the timer's offset of 8: 0xB000 gives
  // 0xB008 and 0x600 gives 0x608.
  for (const Case &C : {Case{0x1237, 1, 3, 0x80, 0x01, 0xB008}, Case{0x29C0, 0x1F, 0, 0x44, 0x80, 0x608}}) {
    dev::ResetDevices();
    dev::SetPciHostBridge(C.HostBridge, false);
    EXPECT_EQ(dev::PmTimerPort(), 0);
    ASSERT_EQ(AcpiTimerLibConstructor(nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(dev::PciConfigRead(0, C.Device, C.Function, C.EnableRegister, 1) & C.EnableBit, C.EnableBit);
    EXPECT_EQ(dev::PmTimerPort(), C.Port) << std::hex << C.HostBridge;
    // 100 us at 3579545 Hz is 357 whole ticks. The start lies 256 ticks before the 24-bit wrap, so
    // the wait crosses it; the few ticks above 357 are the polling reads themselves.
    uint32_t Waited = timertest::TicksDuring(0xFFFF00, 1, [] { DelayMicroseconds(100); });
    EXPECT_GE(Waited, 357u);
    EXPECT_LE(Waited, 360u);
  }
}

TEST(BaseAcpiTimerLib, AnEnabledBlockKeepsItsBase) {
  dev::ResetDevices();
  dev::SetPciHostBridge(0x1237, false);
  dev::PciConfigWrite(0, 1, 3, 0x40, 4, 0xC000);
  // With the enable bit already set the constructor must skip programming; otherwise the base
  // would become 0xB000 and the port 0xB008.
  dev::PciConfigWrite(0, 1, 3, 0x80, 1, 0x01);
  ASSERT_EQ(AcpiTimerLibConstructor(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(dev::PmTimerPort(), 0xC008);
  // The register reads back with bit 0 set, which the library masks off before it adds the offset.
  EXPECT_EQ(dev::PciConfigRead(0, 1, 3, 0x40, 4), 0xC001u);
}

TEST(BaseAcpiTimerLib, AnUnknownHostBridgeIsUnsupported) {
  dev::ResetDevices();
  dev::SetPciHostBridge(0x7190);
  dev::AssertionCatcher Catcher;
  EXPECT_EQ(AcpiTimerLibConstructor(nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 1u);
}

}  // namespace

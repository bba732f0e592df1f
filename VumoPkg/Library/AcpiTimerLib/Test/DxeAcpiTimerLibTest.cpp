// The DXE timer library: the constructor on both host bridges and an unknown one, the counter's
// range, and delays across the 24-bit wrap.
#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/TimerLib.h>
#include <Testbed/Devices.h>
#include <Testbed/PciHostBridge.h>
#include <Testbed/PmTimer.h>

#include "TimerTestSupport.h"

namespace dev = testbed::devices;

EFI_STATUS EFIAPI DxePciLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// The order matters: the PCI library's constructor reads the bridge's id, and the timer's
// constructor then reads the power-management base through the mechanism chosen there. A failure
// of the first is returned without running the second.
EFI_STATUS Construct(uint16_t HostBridge) {
  dev::ResetDevices();
  dev::SetPciHostBridge(HostBridge);
  EFI_STATUS Status = DxePciLibConstructor(nullptr, nullptr);
  return Status == EFI_SUCCESS ? AcpiTimerLibConstructor(nullptr, nullptr) : Status;
}

TEST(DxeAcpiTimerLib, TheTimerPortFollowsTheHostBridgesPowerManagementBase) {
  struct Case {
    uint16_t HostBridge;
    uint16_t Port;
  };
  for (const Case &C : {Case{0x1237, 0xB008}, Case{0x29C0, 0x608}}) {
    ASSERT_EQ(Construct(C.HostBridge), EFI_SUCCESS);
    EXPECT_EQ(dev::PmTimerPort(), C.Port);
    dev::SetPmTimerStep(1);
    dev::SetPmTimerCount(0x123456);
    // The simulated counter moves on after each read, so this read returns the value just set and
    // the next one is a single tick further.
    EXPECT_EQ(ReadPerformanceCounter(), 0x123456u) << std::hex << C.HostBridge;
    EXPECT_EQ(ReadAcpiTimerTick(), 0x123457u);
  }
}

TEST(DxeAcpiTimerLib, AnUnknownHostBridgeIsUnsupported) {
  dev::ResetDevices();
  dev::SetPciHostBridge(0x7190);
  // The PCI library accepts an unknown bridge and uses the ports for it; the timer library is the
  // one to refuse, having no table entry for the power-management base.
  ASSERT_EQ(DxePciLibConstructor(nullptr, nullptr), EFI_SUCCESS);
  dev::AssertionCatcher Catcher;
  EXPECT_EQ(AcpiTimerLibConstructor(nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 1u);
#if !QOR_RELEASE_OLDER
  EXPECT_NE(dev::DebugPortText().find("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x7190"), std::string::npos)
      << dev::DebugPortText();
#endif
}

TEST(DxeAcpiTimerLib, PerformanceCounterRange) {
  ASSERT_EQ(Construct(0x1237), EFI_SUCCESS);
  // Set to 9 so that the 0 and 0xFFFFFF below must have been written by the call. Both pointers
  // are optional, as the last call shows.
  UINT64 Start = 9, End = 9;
  EXPECT_EQ(GetPerformanceCounterRange(&Start, &End), 3579545u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(End, 0xFFFFFFu);
  EXPECT_EQ(GetPerformanceCounterRange(nullptr, nullptr), 3579545u);
}

TEST(DxeAcpiTimerLib, DelaysWaitTheirTicksAcrossTheWrap) {
  ASSERT_EQ(Construct(0x29C0), EFI_SUCCESS);
  struct Case {
    const char *Name;
    uint32_t Start, Step;
    UINTN Microseconds;
    uint32_t Ticks;  // at least; at most a few steps more
  };
  // Ticks are microseconds * 3579545 / 1000000, rounded down: 1000 gives 3579. Two seconds give
  // 7159090, which is one pass of 2^22 (4194304) after a first wait of 2964786.
  const Case Cases[] = {
      {"1000 us", 0x100, 1, 1000, 3579},
      {"1000 us across the wrap", 0xFFFFF0, 1, 1000, 3579},
      {"2 s in passes of 2^22", 0, 997, 2000000, 7159090},
  };
  for (const Case &C : Cases) {
    UINTN Result = 0;
    uint32_t Waited = timertest::TicksDuring(C.Start, C.Step, [&] { Result = DelayMicroseconds(C.Microseconds); });
    EXPECT_EQ(Result, C.Microseconds) << C.Name;
    // TicksDuring reports the distance modulo the counter's period, so the bounds mean something
    // just for waits shorter than that.
    if (C.Ticks < dev::kPmTimerMask) {
      EXPECT_GE(Waited, C.Ticks) << C.Name;
      EXPECT_LE(Waited, C.Ticks + 6 * C.Step) << C.Name;
    }
  }
  // Long waits: count the passes through the counter's reads instead of its wrapped value.
  uint64_t Reads = dev::PmTimerReads();
  // Split into a first wait of 5 ticks and three passes of 2^22. At 1000 ticks a read that is 2
  // reads and then 4196 for each pass, 12590 in all, or 12590000 ticks. The lower bound is
  // 12582917, and the slack of 8 steps allows two for each of the four waits.
  timertest::TicksDuring(0xFFFF00, 1000, [] { AcpiTimerDelayTicks(3 * BIT22 + 5); });
  uint64_t Ticks = (dev::PmTimerReads() - Reads) * 1000;
  EXPECT_GE(Ticks, 3ull * BIT22 + 5);
  EXPECT_LE(Ticks, 3ull * BIT22 + 5 + 8 * 1000);
}

}  // namespace

// The empty performance and debug-agent hooks and the cache maintenance of this processor.
#include <gtest/gtest.h>

#include <Library/CacheMaintenanceLib.h>
#include <Library/PerformanceLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

// Pins down what callers may expect from hooks that do no work: the performance marks report
// success while measurement stays off and no record is found, and a cache range call just hands
// its address back. Argument checks are tested only when QOR_RELEASE_OLDER is zero.
TEST(Hooks, NothingIsMeasured) {
  dev::ResetDevices();
  EXPECT_EQ(PerfMarkStart(nullptr, "Token", "Module", 1), RETURN_SUCCESS);
  EXPECT_EQ(PerfMarkEnd(nullptr, "Token", "Module", 2), RETURN_SUCCESS);
  EXPECT_EQ(PerfMarkStartEx(nullptr, "Token", "Module", 1, 7), RETURN_SUCCESS);
  EXPECT_EQ(PerfMarkEndEx(nullptr, "Token", "Module", 2, 7), RETURN_SUCCESS);
  EXPECT_FALSE(PerfMeasurementEnabled());
  CONST VOID *Handle;
  CONST CHAR8 *Token, *Module;
  UINT64 Start, End;
  EXPECT_EQ(PerfGetMeasurement(0, &Handle, &Token, &Module, &Start, &End), 0u);
  EXPECT_FALSE(DebugAgentTimerInterruptHook(TRUE));
#if !QOR_RELEASE_OLDER
  dev::AssertionCatcher Catcher;
  PerfGetMeasurement(0, nullptr, &Token, &Module, &Start, nullptr);
  // Handle and End are null, and each counts separately.
  EXPECT_EQ(Catcher.Count(), 2u);
#endif
}

TEST(Hooks, InstructionCacheRangesNeedNothing) {
  dev::ResetDevices();
  UINT8 Code[16];
  EXPECT_EQ(InvalidateInstructionCacheRange(Code, sizeof(Code)), Code);
  EXPECT_EQ(InvalidateInstructionCacheRange(nullptr, 0), nullptr);
#if !QOR_RELEASE_OLDER
  dev::AssertionCatcher Catcher;
  // Only 4 bytes remain from MAX_ADDRESS - 3 up to and including MAX_ADDRESS, so a range of 8 runs
  // past the end of the address space.
  InvalidateInstructionCacheRange((VOID *)(MAX_ADDRESS - 3), 8);
  EXPECT_EQ(Catcher.Count(), 1u);
#endif
}

}  // namespace

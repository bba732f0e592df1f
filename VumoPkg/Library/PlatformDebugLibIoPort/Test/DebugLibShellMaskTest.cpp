// The shell's property mask (0xFF): a failed assertion executes a breakpoint, not the loop.
#include <gtest/gtest.h>

#include <Library/DebugLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

TEST(DebugLibShellMask, FailedAssertionExecutesABreakpoint) {
  dev::ResetDevices();
  int Breakpoints = 0, DeadLoops = 0;
  dev::SetBreakpointHandler([&] { Breakpoints++; });
  dev::SetDeadLoopHandler([&] { DeadLoops++; });
  ASSERT (1 + 1 == 3);
  dev::SetBreakpointHandler(nullptr);
  dev::SetDeadLoopHandler(nullptr);
  EXPECT_EQ(Breakpoints, 1);
  EXPECT_EQ(DeadLoops, 0);
  EXPECT_EQ(dev::DebugPortText().rfind("ASSERT ", 0), 0u);
}

}  // namespace

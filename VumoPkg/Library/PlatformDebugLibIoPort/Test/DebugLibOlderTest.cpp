// The older release: call sites hold no assertion or print code; debug-only blocks still run.
#include <gtest/gtest.h>

#include <Library/DebugLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

TEST(DebugLibOlder, AssertionsAndMessagesAreCompiledOut) {
  dev::ResetDevices();
  dev::AssertionCatcher Catcher;
  int Evaluated = 0;
  ASSERT ((Evaluated++, FALSE));
  ASSERT_EFI_ERROR (EFI_NOT_FOUND);
  DEBUG ((DEBUG_ERROR, "never %d\n", Evaluated++));
  EXPECT_EQ(Evaluated, 0);
  EXPECT_EQ(Catcher.Count(), 0u);
  EXPECT_EQ(dev::DebugPortText(), "");

  int Ran = 0;
  DEBUG_CODE (Ran++;);
  EXPECT_EQ(Ran, 1);
}

}  // namespace

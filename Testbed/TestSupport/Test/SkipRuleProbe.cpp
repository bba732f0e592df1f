// A test program for the skip rule, run by TestSupportTest and by the test of `./fw test`: each
// case does one thing the rule must catch or let through (pick it with --gtest_filter).
#include <gtest/gtest.h>

#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, SkipsForMissingImage) { GTEST_SKIP() << "image not built: Missing.efi"; }

TEST(Probe, AsksForMissingImage) { EXPECT_FALSE(testbed::test::ImagePath("current", "NoSuchImage.efi").empty()); }

TEST(Probe, NeedsMissingTool) { ASSERT_TRUE(testbed::test::ToolsInstalled({"sh", "qor-no-such-peer-tool"})); }

TEST(Probe, NeedsInstalledTool) { ASSERT_TRUE(testbed::test::ToolsInstalled({"sh"})); }

TEST(Probe, LacksHostCapability) { QOR_SKIP_WITHOUT_HOST_CAPABILITY("no tap device (probe)"); }

TEST(Probe, FailsAfterSkipElsewhere) { ADD_FAILURE() << "a real failure"; }

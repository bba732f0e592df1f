// The device manager page inside a real image (DeviceManagerProbe, current release) under the
// testbed's form browser with formpainter as a driver, on a grid driven by key scripts: the
// devices list (one "Network Device List" entry for a NIC's two form sets, a form set without a
// device path, not one registered later), the network device list (the plain and the VLAN MAC
// texts) and one device's form sets under its title.
#include <gtest/gtest.h>

#include <filesystem>

#include <TestSupport/PageRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace testbed::test;

PageRun ShowPage(const std::string &Keys) { return RunPage("DeviceManagerProbe", "", Keys); }

std::string Page(const std::string &Screen) { return PageTop(Screen); }

const std::string kFrameTop = "┌──────────────────────────────────────────────────────────────────────────────┐\n";
const std::string kFrameBottom = "└──────────────────────────────────────────────────────────────────────────────┘\n";

// A NIC's two form sets are one "Network Device List" entry; the form set on a handle without a
// device path is listed (it opens by its GUID); the one registered after the page was built is not.
TEST(DeviceManagerImage, TheDevicesList) {
  PageRun R = ShowPage("");
  EXPECT_TRANSCRIPT(kFrameTop +
                    "│                               Device Manager                                 │\n" + kFrameBottom +
                    "\n"
                    "   Devices List                                          Select the network\n"
                    " ► Network Device List                                   device according the\n"
                    " ► Plain Settings                                        MAC address\n"
                    "\n"
                    "\n"
                    "   Press ESC to exit.\n",
                    Page(R.Screen));
  EXPECT_FALSE(Has(R.Screen, "Late Settings")) << R.Screen;
  R = ShowPage("{DOWN}{ENTER}");
  EXPECT_TRUE(Has(R.Screen, "Plain Settings") && Has(R.Screen, "Nothing to set")) << R.Screen;
}

// The plain MAC text and the VLAN child's; a device's page is titled with its text and lists the
// NIC's two form sets, which open by the controller's device-path text; choosing the device again
// builds the same page.
TEST(DeviceManagerImage, NetworkDevices) {
  PageRun R = ShowPage("{ENTER}");
  EXPECT_TRANSCRIPT(kFrameTop +
                    "│                             Network Device List                              │\n" + kFrameBottom +
                    "\n"
                    "   Network Device List                                   Network Device\n"
                    " ► MAC:52:54:00:12:34:56\n"
                    " ► MAC:52:54:00:12:34:56\\0064\n"
                    "\n"
                    "   Press ESC to exit.\n",
                    Page(R.Screen));
  const std::string Device = kFrameTop +
                             "│                    Network Device MAC:52:54:00:12:34:56                      │\n" +
                             kFrameBottom +
                             "\n"
                             "   Network Device                                        A test form set\n"
                             " ► NIC Address Settings\n"
                             " ► NIC Boot Settings\n"
                             "\n"
                             "   Press ESC to exit.\n";
  EXPECT_TRANSCRIPT(Device, Page(ShowPage("{ENTER}{ENTER}").Screen));
  EXPECT_TRANSCRIPT(Device, Page(ShowPage("{ENTER}{ENTER}{ESC}{ENTER}").Screen));
  R = ShowPage("{ENTER}{ENTER}{DOWN}{ENTER}");
  EXPECT_TRUE(Has(R.Screen, "NIC Boot Settings") && Has(R.Screen, "Nothing to set")) << R.Screen;
}

}  // namespace

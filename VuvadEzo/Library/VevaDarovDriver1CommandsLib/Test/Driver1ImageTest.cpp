// The driver-model commands in the real shell image on the testbed's driver-model fixture, in the
// release the test is built for. What a script prints is compared whole. Handle numbers are never
// written here: those of the handles a test names come from the shell's own "devices -sfo" and
// "drivers -sfo" rows (the fixture builds its handles in a fixed order, so they repeat from run to
// run), the others are compared as "##"; host addresses as "<address>".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::Has;
using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

std::string Release() { return DRIVER1_TEST_RELEASE; }
bool IsOlder() { return Release() == "older"; }

std::string ImagesDir() { return IsOlder() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR; }

// A fresh folder with the test drivers of this release in it.
std::string NewFolder(const std::string &Name) {
  std::string Folder = testing::TempDir() + "driver1-" + Release() + "-" + Name;
  std::string Command = "rm -rf '" + Folder + "' && mkdir -p '" + Folder + "' && cp '" + ImagesDir() +
                        "/widget.efi' '" + ImagesDir() + "/bare.efi' '" + ImagesDir() + "/many.efi' '" + Folder +
                        "/'";
  EXPECT_EQ(std::system(Command.c_str()), 0);
  return Folder;
}

ShellRunResult RunScript(const std::string &Folder, const std::vector<std::string> &Lines,
                         const std::string &Keys = "") {
  ShellRunRequest Run;
  Run.Release = Release();
  Run.Folder = Folder;
  Run.ShellOptions = "-nostartup -noversion -nomap";
  Run.Script = "@echo -off\r\nfs0:\r\n";
  for (const std::string &Line : Lines) {
    Run.Script += Line + "\r\n";
  }
  Run.Keys = Keys;
  return RunShell(Run);
}

// The quoted fields of the rows of one kind of a standard-format listing.
std::vector<std::vector<std::string>> SfoRows(const std::string &Out, const std::string &Kind) {
  std::vector<std::vector<std::string>> Rows;
  std::istringstream In(Out);
  std::string Line;
  std::regex Field(R"re("([^"]*)")re");
  while (std::getline(In, Line)) {
    if (Line.rfind(Kind + ",", 0) != 0) {
      continue;
    }
    std::vector<std::string> Fields;
    for (std::sregex_iterator It(Line.begin(), Line.end(), Field), End; It != End; ++It) {
      Fields.push_back((*It)[1]);
    }
    Rows.push_back(Fields);
  }
  return Rows;
}

// Handle numbers by device name and by driver name, after Lines have run (the test drivers
// loaded, for example).
struct Handles {
  std::map<std::string, std::string> Devices, Drivers;
};

Handles Numbers(const std::string &Folder, const std::vector<std::string> &Lines = {}) {
  std::vector<std::string> Script = Lines;
  Script.push_back("devices -sfo");
  Script.push_back("drivers -sfo");
  ShellRunResult Run = RunScript(Folder, Script);
  Handles Result;
  for (const auto &Row : SfoRows(Run.Out, "DevicesInfo")) {
    if (Row.size() == 8) Result.Devices[Row[7]] = Row[0];
  }
  for (const auto &Row : SfoRows(Run.Out, "DriversInfo")) {
    if (Row.size() == 9) Result.Drivers[Row[7]] = Row[0];
  }
  EXPECT_FALSE(Result.Devices.empty()) << Run.Out;
  EXPECT_FALSE(Result.Drivers.empty()) << Run.Out;
  return Result;
}

const char *const kLoad[] = {"load fs0:\\widget.efi", "load fs0:\\bare.efi"};
const std::vector<std::string> kLoadLines(std::begin(kLoad), std::end(kLoad));
constexpr const char *kWidget = "Testbed Widget Bus Driver for the Network Controller";

// A handle number as brackets and messages show it (two digits at least).
std::string Hex2(const std::string &Number) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%02X", unsigned(std::stoul(Number, nullptr, 16)));
  return Text;
}

// Text with every handle number in brackets replaced by "##", but those of Kept.
std::string WithoutNumbers(const std::string &Text, const std::vector<std::string> &Kept = {}) {
  std::vector<std::string> Shown;
  for (const std::string &Number : Kept) Shown.push_back(Hex2(Number));
  std::regex Bracketed(R"(\[([0-9A-F]{2})\])");
  std::string Out;
  auto Last = Text.cbegin();
  for (std::sregex_iterator It(Text.begin(), Text.end(), Bracketed), End; It != End; ++It) {
    Out.append(Last, (*It)[0].first);
    bool Keep = std::find(Shown.begin(), Shown.end(), (*It)[1].str()) != Shown.end();
    Out += Keep ? (*It)[0].str() : "[##]";
    Last = (*It)[0].second;
  }
  Out.append(Last, Text.cend());
  return Out;
}

// The transcript as the tests compare it: host addresses as "<address>", the handle column of
// listing rows (devices, drivers, their standard-format rows, dh) and every handle number in
// brackets as "##", but the bracketed numbers of Kept.
std::string Shape(const std::string &Text, const std::vector<std::string> &Kept = {}) {
  std::string Out = std::regex_replace(Text, std::regex(R"(loaded at [0-9A-F]+ )"), "loaded at <address> ");
  Out = std::regex_replace(Out, std::regex(R"((^|\n)Handle ([0-9A-F]+) \([0-9A-F]+\))"), "$1Handle $2 (<address>)");
  Out = std::regex_replace(Out, std::regex(R"((^|\n) *[0-9A-F]+ ([RBD?] [-X] [-X] ))"), "$1## $2");
  Out = std::regex_replace(Out, std::regex(R"((^|\n) *[0-9A-F]+ ([0-9A-F]{8} [BD?] [-X] [-X] ))"), "$1## $2");
  Out = std::regex_replace(Out, std::regex(R"((^|\n)(DevicesInfo|DriversInfo),"[0-9A-F]+")"), "$1$2,\"##\"");
  Out = std::regex_replace(Out, std::regex(R"((^|\n)[0-9A-F]{2,}: )"), "$1##: ");
  return WithoutNumbers(Out, Kept);
}

// The lines loading the test drivers (kLoadLines) print.
constexpr const char *kLoaded = "Image 'FS0:\\widget.efi' loaded at <address> - Success\n"
                                "Image 'FS0:\\bare.efi' loaded at <address> - Success\n";

// ---- devices, drivers, devtree, openinfo ----

TEST(Driver1ImageTest, DevicesShowsTypesCountsAndNames) {
  std::string Folder = NewFolder("devices");
  ShellRunResult Run = RunScript(Folder, {"devices", "echo LE=%lasterror%", "devices x", "echo LE=%lasterror%",
                                          "devices -l", "echo LE=%lasterror%"});
  // Handles without a name or any relation (the driver images) are not listed.
  EXPECT_TRANSCRIPT("     T   D\n"
                    "     Y C I\n"
                    "     P F A\n"
                    "CTRL E G G #P #D #C  Device Name\n"
                    "==== = = = == == === =========================================================\n"
                    "## R - -  0  1   7 PciRoot(0x0)\n"
                    "## D - -  1  0   0 PciRoot(0x0)/Pci(0x0,0x0)\n"
                    "## B - -  1  1   1 Testbed ISA Bridge\n"
                    "## B - -  1  1   1 Testbed Storage Controller\n"
                    "## B - -  1  1   1 Testbed USB Host Controller\n"
                    "## D - -  1  0   0 PciRoot(0x0)/Pci(0x1,0x3)\n"
                    "## B - -  1  1   1 Testbed VGA Controller\n"
                    "## D - -  1  0   0 PciRoot(0x0)/Pci(0x4,0x0)\n"
                    "## D - -  1  0   0 Testbed Serial Port COM1\n"
                    "## B - -  1  1   1 Testbed Disk\n"
                    "## D - -  1  0   0 Testbed Host Directory Volume\n"
                    "## D - -  1  0   0 Testbed Graphics Output 800x600\n"
                    "## D - -  1  0   0 Testbed USB Keyboard\n"
                    "LE=0x0\n"
                    "devices: Too many arguments\n"
                    "LE=0x2\n"
                    "devices: Missing argument for flag - '-l'\n"
                    "LE=0x2\n",
                    Shape(Run.Out));
}

TEST(Driver1ImageTest, DriversShowsTypeCountsNamesAndImages) {
  std::string Folder = NewFolder("drivers");
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("drivers");
  Lines.push_back("drivers -sfo");
  ShellRunResult Run = RunScript(Folder, Lines);
  // The current release cuts the name to 35 characters and shows the file path or the UI
  // section as the image name; the older one shows the image's whole path. The standard-format
  // rows are alike.
  std::string Listing =
      IsOlder() ? "             T   D\n"
                  "D            Y C I\n"
                  "R            P F A\n"
                  "V   VERSION  E G G  #D  #C DRIVER NAME                         IMAGE PATH\n"
                  "=== ======== = = = === === =================================== ==========\n"
                  "## 00000010 B - -   1   7 Testbed PCI Bus Driver              Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(3C1A9E52-7B40-4F1D-8E26-550AD3719C04)\n"
                  "## 00000010 B - -   1   1 Testbed Storage Controller Driver   Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(8F0E2B71-1C5D-4A93-B60F-4E229A7C3D18)\n"
                  "## 00000010 B - -   1   1 Testbed Partition Driver            Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(2D6B4F90-A3E1-4C57-913A-6C08E45B27D1)\n"
                  "## 00000010 D - -   1   0 Testbed Host Directory File System  Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(6E93C1A4-58F2-4B0E-87D4-1F6A30C95E42)\n"
                  "## 00000010 B - -   1   1 Testbed Graphics Output Driver      Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(B4C27D19-0E6A-4F38-A15D-92473BE06C85)\n"
                  "## 00000010 B - -   1   1 Testbed USB Host Controller Driver  Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(71E5A03C-9B2F-4D16-8C70-2ED914A65F3B)\n"
                  "## 00000010 B - -   1   1 Testbed ISA Bus and Serial Driver   Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(D9A0463E-2B7C-4E51-9F18-63C40AE72D96)\n"
                  "## 00000020 B X X   1   2 Testbed Widget Bus Driver for the N FS0:\\widget.efi\n"
                  "## 00000001 ? - -   0   0                                     FS0:\\bare.efi\n"
                : "            T   D\n"
                  "D           Y C I\n"
                  "R           P F A\n"
                  "V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME\n"
                  "== ======== = = = == == =================================== ==========\n"
                  "## 00000010 B - -  1  7 Testbed PCI Bus Driver              Testbed PCI Bus Driver\n"
                  "## 00000010 B - -  1  1 Testbed Storage Controller Driver   Testbed Storage Controller Driver\n"
                  "## 00000010 B - -  1  1 Testbed Partition Driver            Testbed Partition Driver\n"
                  "## 00000010 D - -  1  - Testbed Host Directory File System  Testbed Host Directory File System Driver\n"
                  "## 00000010 B - -  1  1 Testbed Graphics Output Driver      Testbed Graphics Output Driver\n"
                  "## 00000010 B - -  1  1 Testbed USB Host Controller Driver  Testbed USB Host Controller Driver\n"
                  "## 00000010 B - -  1  1 Testbed ISA Bus and Serial Driver   Testbed ISA Bus and Serial Driver\n"
                  "## 00000020 B X X  1  2 Testbed Widget Bus Driver for the N \\widget.efi\n"
                  "## 00000001 ? - -  -  -                                     \\bare.efi\n";
  EXPECT_TRANSCRIPT(kLoaded + Listing +
                        "ShellCommand,\"drivers\"\n"
                        "DriversInfo,\"##\",\"10\",\"B\",\"N\",\"N\",\"1\",\"7\",\"Testbed PCI Bus Driver\",\"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(3C1A9E52-7B40-4F1D-8E26-550AD3719C04)\"\n"
                        "DriversInfo,\"##\",\"10\",\"B\",\"N\",\"N\",\"1\",\"1\",\"Testbed Storage Controller Driver\",\"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(8F0E2B71-1C5D-4A93-B60F-4E229A7C3D18)\"\n"
                        "DriversInfo,\"##\",\"10\",\"B\",\"N\",\"N\",\"1\",\"1\",\"Testbed Partition Driver\",\"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(2D6B4F90-A3E1-4C57-913A-6C08E45B27D1)\"\n"
                        "DriversInfo,\"##\",\"10\",\"D\",\"N\",\"N\",\"1\",\"0\",\"Testbed Host Directory File System Driver\",\"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(6E93C1A4-58F2-4B0E-87D4-1F6A30C95E42)\"\n"
                        "DriversInfo,\"##\",\"10\",\"B\",\"N\",\"N\",\"1\",\"1\",\"Testbed Graphics Output Driver\",\"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(B4C27D19-0E6A-4F38-A15D-92473BE06C85)\"\n"
                        "DriversInfo,\"##\",\"10\",\"B\",\"N\",\"N\",\"1\",\"1\",\"Testbed USB Host Controller Driver\",\"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(71E5A03C-9B2F-4D16-8C70-2ED914A65F3B)\"\n"
                        "DriversInfo,\"##\",\"10\",\"B\",\"N\",\"N\",\"1\",\"1\",\"Testbed ISA Bus and Serial Driver\",\"Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(D9A0463E-2B7C-4E51-9F18-63C40AE72D96)\"\n"
                        "DriversInfo,\"##\",\"20\",\"B\",\"Y\",\"Y\",\"1\",\"2\",\"Testbed Widget Bus Driver for the Network Controller\",\"FS0:\\widget.efi\"\n"
                        "DriversInfo,\"##\",\"1\",\"?\",\"N\",\"N\",\"0\",\"0\",\"\",\"FS0:\\bare.efi\"\n",
                    Shape(Run.Out));
  std::vector<std::vector<std::string>> Rows = SfoRows(Run.Out, "DriversInfo");
  auto Widget = std::find_if(Rows.begin(), Rows.end(), [](const auto &Row) { return Row.size() == 9 && Row[7] == kWidget; });
  ASSERT_NE(Widget, Rows.end());
  EXPECT_EQ((*Widget)[0], Numbers(Folder, kLoadLines).Drivers.at(kWidget));
}

TEST(Driver1ImageTest, DevtreeIndentsChildrenAndShowsPaths) {
  std::string Folder = NewFolder("devtree");
  Handles H = Numbers(Folder);
  std::string Root = Hex2(H.Devices.at("PciRoot(0x0)"));
  std::string Disk = H.Devices.at("Testbed Disk");
  ShellRunResult Run = RunScript(Folder, {"devtree", "devtree " + Disk + " -d", "devtree zz", "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT(                    " Ctrl[##] VenHw(9836241E-5071-44F8-B381-A0DFB3A37246)/Uart(115200,8,N,1)/VenVt100()\n"
                    " Ctrl[##] Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)\n"
                    " Ctrl[" + Root + "] PciRoot(0x0)\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x0,0x0)\n"
                    "   Ctrl[##] Testbed ISA Bridge\n"
                    "     Ctrl[##] Testbed Serial Port COM1\n"
                    "   Ctrl[##] Testbed Storage Controller\n"
                    "     Ctrl[##] Testbed Disk\n"
                    "       Ctrl[##] Testbed Host Directory Volume\n"
                    "   Ctrl[##] Testbed USB Host Controller\n"
                    "     Ctrl[##] Testbed USB Keyboard\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x1,0x3)\n"
                    "   Ctrl[##] Testbed VGA Controller\n"
                    "     Ctrl[##] Testbed Graphics Output 800x600\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x4,0x0)\n"
                    " Ctrl[##] PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\n"
                    "devtree: Handle - 'zz' not found\n"
                    "LE=0x2\n",
                    Shape(Run.Out, {Root}));
}

TEST(Driver1ImageTest, ManyChildrenAndHandlesThatWentAreAllDrawn) {
  std::string Folder = NewFolder("many");
  ShellRunResult Run =
      RunScript(Folder, {"load fs0:\\many.efi", "drivers", "devtree"});
  SCOPED_TRACE(Run.Out);
  EXPECT_TRUE(std::regex_search(Run.Out, std::regex(IsOlder() ? R"( B - -   1 120 Testbed Many Children Bus Driver)"
                                                              : R"( B - -  1 120 Testbed Many Children Bus Driver)")));
  std::string Shape = WithoutNumbers(Run.Out);
  EXPECT_NE(Shape.find("   Ctrl[##] VenHw(93E0C6B2-5D1A-4F8E-B73C-0D62A914E57F)/Ctrl(0x77)\r\n"), std::string::npos);
  // The disk and volume handles that went leave gaps in the numbers; every tree after them is
  // still drawn.
  Handles H = Numbers(Folder);
  Run = RunScript(Folder, {"load fs0:\\many.efi", "disconnect " + H.Devices.at("Testbed Storage Controller"), "devtree"});
  EXPECT_NE(WithoutNumbers(Run.Out).find(" Ctrl[##] VenHw(93E0C6B2-5D1A-4F8E-B73C-0D62A914E57F)\r\n"), std::string::npos)
      << Run.Out;
}

TEST(Driver1ImageTest, OpeninfoShowsOpeningsWithTheirAttributes) {
  std::string Folder = NewFolder("openinfo");
  Handles H = Numbers(Folder);
  std::string Controller = H.Devices.at("Testbed Storage Controller");
  std::string C = Hex2(Controller);
  ShellRunResult Run = RunScript(Folder, {"openinfo " + Controller, "openinfo", "echo LE=%lasterror%",
                                          "openinfo 1 2", "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT("Handle " + Controller + " (<address>)\n"
                    "DevicePath\n"
                    "  Drv[##] Ctrl[  ] Cnt(01) HandProt  Image()\n"
                    "PCIIO\n"
                    "  Drv[##] Ctrl[" + C + "] Cnt(01) Driver    Image(Testbed Storage Controller Driver)\n"
                    "  Drv[##] Ctrl[##] Cnt(01) Child     Image(Testbed Storage Controller Driver)\n"
                    "openinfo: Too few arguments\n"
                    "LE=0x2\n"
                    "openinfo: Too many arguments\n"
                    "LE=0x2\n",
                    Shape(Run.Out, {Controller}));
}

TEST(Driver1ImageTest, OpeninfoShowsAnExclusiveDriverOpening) {
  // The widget takes its network controller's PCI I/O by driver and exclusively.
  std::string Folder = NewFolder("openinfo-ex");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Nic = H.Devices.at("Widget Network Controller");
  std::string N = Hex2(Nic), W = Hex2(H.Drivers.at(kWidget));
  std::string P0 = Hex2(H.Devices.at("Widget Port 0")), P1 = Hex2(H.Devices.at("Widget Port 1"));
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("openinfo " + Nic);
  ShellRunResult Run = RunScript(Folder, Lines);
  EXPECT_TRANSCRIPT(std::string(kLoaded) + "Handle " + Nic + " (<address>)\n"
                    "DevicePath\n"
                    "  Drv[##] Ctrl[  ] Cnt(01) HandProt  Image()\n"
                    "  Drv[" + W + "] Ctrl[" + N + "] Cnt(01) GetProt   Image(" + kWidget + ")\n"
                    "PCIIO\n"
                    "  Drv[" + W + "] Ctrl[" + N + "] Cnt(01) DriverEx  Image(" + kWidget + ")\n"
                    "  Drv[" + W + "] Ctrl[" + P0 + "] Cnt(01) Child     Image(" + kWidget + ")\n"
                    "  Drv[" + W + "] Ctrl[" + P1 + "] Cnt(01) Child     Image(" + kWidget + ")\n",
                    Shape(Run.Out, {N, W, P0, P1}));
}

TEST(Driver1ImageTest, ParseReadsDevicesAndDriversRows) {
  std::string Folder = NewFolder("parse");
  ShellRunResult Run = RunScript(Folder, {"devices -sfo > fs0:\\d.txt", "drivers -sfo > fs0:\\r.txt",
                                          "parse fs0:\\d.txt DevicesInfo 9 -i 1",
                                          "parse fs0:\\r.txt DriversInfo 9 -i 1"});
  EXPECT_TRANSCRIPT("PciRoot(0x0)\nTestbed PCI Bus Driver\n", Run.Out);
}

// ---- connect, disconnect, reconnect ----

TEST(Driver1ImageTest, ConnectRefusesWhatItCannotDo) {
  std::string Folder = NewFolder("connect-refusals");
  Handles H = Numbers(Folder);
  std::string Controller = H.Devices.at("Testbed Storage Controller");
  ShellRunResult Run = RunScript(
      Folder, {"connect 1 2 3", "echo LE=%lasterror%", "connect -c " + Controller, "echo LE=%lasterror%",
               "connect -r -c", "echo LE=%lasterror%", "connect zz", "echo LE=%lasterror%",
               "connect " + Controller + " " + Controller, "echo LE=%lasterror%",
               "connect " + H.Devices.at("PciRoot(0x0)/Pci(0x4,0x0)"), "echo LE=%lasterror%",
               "disconnect", "echo LE=%lasterror%", "disconnect 1 2 3 4", "echo LE=%lasterror%",
               "disconnect " + Controller + " " + Controller, "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT("connect: Too many arguments\nLE=0x2\n"
                    "connect: Too many arguments\nLE=0x2\n"
                    "connect: Too many arguments\nLE=0x2\n"
                    "connect: Handle - 'zz' not found\nLE=0x2\n"
                    "connect: Handle - '" + Controller + "' not found\nLE=0x2\n"
                    "Connect No drivers could be connected.\nLE=0x7\n"
                    "disconnect: Too few arguments\nLE=0x2\n"
                    "disconnect: Too many arguments\nLE=0x2\n"
                    "disconnect: Handle [" + Hex2(Controller) + "] is not a valid driver handle\nLE=0x2\n",
                    Run.Out);
  if (!IsOlder()) {
    Run = RunScript(Folder, {"disconnect -nc", "echo LE=%lasterror%", "reconnect -nc", "echo LE=%lasterror%"});
    EXPECT_TRANSCRIPT("disconnect: Too few arguments\nLE=0x2\nreconnect: Unknown flag - '-nc'\nLE=0x2\n", Run.Out);
  }
}

TEST(Driver1ImageTest, ConnectWithDriverOrControllerAndDisconnectThem) {
  std::string Folder = NewFolder("connect");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Nic = H.Devices.at("Widget Network Controller");
  std::string Widget = H.Drivers.at(kWidget);
  std::string N = Hex2(Nic), W = Hex2(Widget), Root = Hex2(H.Devices.at("PciRoot(0x0)"));
  std::vector<std::string> Lines = kLoadLines;
  for (const char *Line : {"disconnect %N %W", "echo LE=%lasterror%", "devtree %N", "connect %W",
                           "echo LE=%lasterror%", "devtree %N", "disconnect %N", "connect %N %W",
                           "echo LE=%lasterror%", "disconnect %N", "connect %N", "echo LE=%lasterror%"}) {
    std::string Text = std::regex_replace(std::regex_replace(Line, std::regex("%N"), Nic), std::regex("%W"), Widget);
    Lines.push_back(Text);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  // A driver alone binds to every device it supports (through the root bridge that holds it); a
  // controller alone takes every driver.
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "Disconnect - (" + N + "," + W + ",00) Result Success.\n"
                    "LE=0x0\n"
                    " Ctrl[" + N + "] PciRoot(0x0)/Pci(0x4,0x0)\n"
                    "Connect - Handle [" + Root + "] Result Success.\n"
                    "Connect - Handle [" + N + "] Result Success.\n"
                    "LE=0x0\n"
                    " Ctrl[" + N + "] Widget Network Controller\n"
                    "   Ctrl[##] Widget Port 0\n"
                    "   Ctrl[##] Widget Port 1\n"
                    "Disconnect - (" + N + ",00,00) Result Success.\n"
                    "Connect - Handle [" + N + "] Result Success.\n"
                    "LE=0x0\n"
                    "Disconnect - (" + N + ",00,00) Result Success.\n"
                    "Connect - Handle [" + N + "] Result Success.\n"
                    "LE=0x0\n",
                    Shape(Run.Out, {N, Root}));
}

TEST(Driver1ImageTest, DisconnectEverythingThenConnectEverythingGivesTheSameTree) {
  std::string Folder = NewFolder("reconnect-all");
  ShellRunResult Run = RunScript(Folder, {"devtree", "echo ====", "disconnect -r", "connect -r", "echo ====",
                                          "devtree", "map -r", "ls fs0:\\widget.efi"});
  SCOPED_TRACE(Run.Out);
  std::string Out = WithoutNumbers(Run.Out);
  size_t First = Out.find("====\r\n");
  size_t Second = Out.find("====\r\n", First + 1);
  ASSERT_NE(Second, std::string::npos);
  auto Lines = [](const std::string &Text) {
    std::vector<std::string> Result;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      if (Line.find("Ctrl[##]") != std::string::npos) Result.push_back(Line);
    }
    std::sort(Result.begin(), Result.end());
    return Result;
  };
  std::vector<std::string> Before = Lines(Out.substr(0, First));
  std::vector<std::string> After = Lines(Out.substr(Second, Out.find("Mapping table") - Second));
  if (IsOlder()) {
    // Without the consoles' reconnection the keyboard that only ConIn asks for stays away.
    Before.erase(std::remove(Before.begin(), Before.end(), "     Ctrl[##] Testbed USB Keyboard\r"), Before.end());
  }
  EXPECT_EQ(Before, After);
  EXPECT_TRUE(Has(Run, "FS0: Alias(s):HD0a1:;BLK1:"));
  EXPECT_TRUE(Has(Run, "widget.efi\r\n"));
}

TEST(Driver1ImageTest, ConnectConsolesMakesTheUsbKeyboard) {
  std::string Folder = NewFolder("consoles");
  Handles H = Numbers(Folder);
  std::string Usb = H.Devices.at("Testbed USB Host Controller");
  std::string Driver = H.Drivers.at("Testbed USB Host Controller Driver");
  std::string Keyboard = H.Devices.at("Testbed USB Keyboard");
  ShellRunResult Run = RunScript(Folder, {"disconnect " + Usb + " " + Driver + " " + Keyboard, "devtree " + Usb,
                                          "connect -c", "echo LE=%lasterror%", "devtree " + Usb});
  // The keyboard comes back as a new handle under its controller.
  std::string U = Hex2(Usb);
  EXPECT_TRANSCRIPT("Disconnect - (" + U + "," + Hex2(Driver) + "," + Hex2(Keyboard) + ") Result Success.\n"
                    " Ctrl[" + U + "] PciRoot(0x0)/Pci(0x1,0x2)\n"
                    "LE=0x7\n"
                    " Ctrl[" + U + "] Testbed USB Host Controller\n"
                    "   Ctrl[##] Testbed USB Keyboard\n",
                    Shape(Run.Out, {U}));
}

TEST(Driver1ImageTest, ReconnectTakesThreeHandles) {
  std::string Folder = NewFolder("reconnect");
  Handles H = Numbers(Folder);
  std::string Isa = H.Devices.at("Testbed ISA Bridge");
  std::string Serial = H.Devices.at("Testbed Serial Port COM1");
  std::string Driver = H.Drivers.at("Testbed ISA Bus and Serial Driver");
  ShellRunResult Run = RunScript(Folder, {"reconnect " + Isa + " " + Driver + " " + Serial, "echo LE=%lasterror%",
                                          "devtree " + Isa});
  std::string I = Hex2(Isa);
  EXPECT_TRANSCRIPT("Disconnect - (" + I + "," + Hex2(Driver) + "," + Hex2(Serial) + ") Result Success.\n"
                    "Connect - Handle [" + I + "] Result Success.\n"
                    "LE=0x0\n"
                    " Ctrl[" + I + "] Testbed ISA Bridge\n"
                    "   Ctrl[##] Testbed Serial Port COM1\n",
                    Shape(Run.Out, {I}));
}

// ---- unload ----

TEST(Driver1ImageTest, UnloadAsksUnlessToldNotTo) {
  std::string Folder = NewFolder("unload");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Widget = H.Drivers.at(kWidget);
  std::string Bare = H.Drivers.at("");
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line : std::vector<std::string>{"unload " + Widget, "echo LE=%lasterror%", "unload " + Widget, "echo LE=%lasterror%",
                                  "unload -n " + Bare, "echo LE=%lasterror%", "unload", "echo LE=%lasterror%",
                                  "unload zz", "echo LE=%lasterror%"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines, "n{ENTER}y{ENTER}");
  // The first question is answered no: nothing happens between it and the second, which shows
  // the Enter left over from the first answer.
  std::string W = Hex2(Widget), B = Hex2(Bare);
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "Unload - Handle [" + W + "].  [y/n]?\n"
                    "n\n"
                    "LE=0x0\n"
                    "Unload - Handle [" + W + "].  [y/n]?\n"
                    "\ry\n"
                    "Unload - Handle [" + W + "] Result Success.\n"
                    "LE=0x0\n"
                    "Unload - Handle [" + B + "] Result Unsupported.\n"
                    "LE=0xE\n"
                    "unload: Too few arguments\n"
                    "LE=0x2\n"
                    "unload: Handle - 'zz' not found\n"
                    "LE=0x2\n",
                    Shape(Run.Out, {W, B}));
}

TEST(Driver1ImageTest, UnloadVerboseDumpsTheImage) {
  std::string Folder = NewFolder("unload-verbose");
  Handles H = Numbers(Folder, kLoadLines);
  std::string W = Hex2(H.Drivers.at(kWidget));
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("unload -n -v " + H.Drivers.at(kWidget));
  ShellRunResult Run = RunScript(Folder, Lines);
  // The handles, the table and the image's place are host addresses.
  std::string Dump = std::regex_replace(
      Run.Out, std::regex(R"(((ParentHandle|SystemTable|DeviceHandle|ImageBase|Unload)\.+: )[0-9A-F]+)"), "$1<address>");
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "     Revision......: 0x00001000\n"
                    "     ParentHandle..: <address>\n"
                    "     SystemTable...: <address>\n"
                    "     DeviceHandle..: <address>\n"
                    "     FilePath......: \\widget.efi\n"
                    "     OptionsSize...: 0\n"
                    "     LoadOptions...: 0\n"
                    "     ImageBase.....: <address>\n"
                    "     ImageSize.....: 6000\n"
                    "     CodeType......: EfiBootServicesCode\n"
                    "     DataType......: EfiBootServicesData\n"
                    "     Unload........: <address>\n"
                    "Unload - Handle [" + W + "] Result Success.\n",
                    Shape(Dump, {W}));
}

// ---- drvdiag ----

TEST(Driver1ImageTest, DrvdiagListsAndRunsTheDiagnostics) {
  std::string Folder = NewFolder("drvdiag");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Widget = H.Drivers.at(kWidget);
  std::string W = Hex2(Widget), N = Hex2(H.Devices.at("Widget Network Controller"));
  std::string P0 = Hex2(H.Devices.at("Widget Port 0")), P1 = Hex2(H.Devices.at("Widget Port 1"));
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line :
       std::vector<std::string>{std::string("drvdiag"), std::string("drvdiag -c"), "drvdiag -s " + Widget, std::string("echo LE=%lasterror%"),
        "drvdiag -e -l en " + Widget, std::string("echo LE=%lasterror%"), "drvdiag -m -l eng " + Widget,
        std::string("echo LE=%lasterror%"), "drvdiag -s -e", std::string("echo LE=%lasterror%"),
        std::string("drvdiag -l"), std::string("echo LE=%lasterror%")}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  // -c lists the ports as the children.
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "Available Diagnostics.\n"
                    "Driver [" + W + "]: \n"
                    "  Drv[" + W + "] Ctrl[" + N + "] Child[00]\n"
                    "Available Diagnostics.\n"
                    "Driver [" + W + "]: \n"
                    "  Drv[" + W + "] Ctrl[" + N + "] Child[" + P0 + "]\n"
                    "  Drv[" + W + "] Ctrl[" + N + "] Child[" + P1 + "]\n"
                    "DrvDiag - (" + W + "," + N + ",00) Result Success.\n"
                    "LE=0x0\n"
                    "DrvDiag - (" + W + "," + N + ",00) Result Device Error.\n"
                    "LE=0xE\n"
                    "DrvDiag - (" + W + "," + N + ",00) Result Unsupported.\n"
                    "LE=0xE\n"
                    "drvdiag: Too many arguments\n"
                    "LE=0x2\n"
                    "drvdiag: Missing argument for flag - '-l'\n"
                    "LE=0x2\n",
                    Shape(Run.Out, {W, N, P0, P1, "00"}));
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
}

// ---- dh ----

TEST(Driver1ImageTest, DhListsHandlesAndTheirProtocols) {
  std::string Folder = NewFolder("dh");
  Handles H = Numbers(Folder);
  std::string Root = H.Devices.at("PciRoot(0x0)");
  ShellRunResult Run = RunScript(Folder, {"dh", "dh -p PCIRootBridgeIO", "dh " + Root, "dh zz", "echo LE=%lasterror%",
                                          "dh " + Root + " -p x", "echo LE=%lasterror%", "dh -p", "echo LE=%lasterror%",
                                          "dh -p NoSuchProtocol", "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  unsigned RootNumber = unsigned(std::stoul(Root, nullptr, 16));
  char Text[200];
  std::snprintf(Text, sizeof(Text), "%02X: DevicePath(PciRoot(0x0))\r\n PCIRootBridgeIO(PciRootBridgeIo)\r\n \r\n",
                RootNumber);
  if (!IsOlder()) {
    EXPECT_TRUE(Has(Run, "Handle dump\r\n"));
    EXPECT_TRUE(Has(Run, "Handle dump by protocol 'PCIRootBridgeIO'\r\n"));
  } else {
    EXPECT_FALSE(Has(Run, "Handle dump"));
  }
  EXPECT_TRUE(Has(Run, " DriverBinding ComponentName ComponentName2 "));
  EXPECT_TRUE(Has(Run, "dh: Handle - 'zz' not found\r\nLE=0x2\r\ndh: Too many arguments\r\nLE=0x2\r\n"
                       "dh: Missing argument for flag - '-p'\r\nLE=0x2\r\n"));
  EXPECT_TRUE(Has(Run, IsOlder() ? "Protocol ID 'NoSuchProtocol' could not be identified.\r\nLE=0xE\r\n"
                                 : "Protocol Name 'NoSuchProtocol' could not be identified.\r\nLE=0xE\r\n"));
  std::snprintf(Text, sizeof(Text), "%02X: ", RootNumber);
  EXPECT_TRUE(Has(Run, Text));
}

TEST(Driver1ImageTest, DhFindsProtocolsByGuidText) {
  std::string Folder = NewFolder("dh-guid");
  if (IsOlder()) {
    // The older release takes protocol names only.
    ShellRunResult Run = RunScript(Folder, {"dh -p 2f707ebb-4a1a-11d4-9a38-0090273fc14d", "echo LE=%lasterror%"});
    EXPECT_TRANSCRIPT("Protocol ID '2f707ebb-4a1a-11d4-9a38-0090273fc14d' could not be identified.\nLE=0xE\n", Run.Out);
    return;
  }
  ShellRunResult Run = RunScript(Folder, {"dh -p 2f707ebb-4a1a-11d4-9a38-0090273fc14d",
                                          "dh -p 12345678-1234-1234-1234-123456789ABC",
                                          "dh -p 2f707ebb-4a1a11d4-9a38-0090273fc14d", "echo LE=%lasterror%",
                                          "dh decode -p 12345678-1234-1234-1234-123456789ABC",
                                          "dh decode -p DevicePath"});
  EXPECT_TRANSCRIPT(                    "Handle dump by protocol 'PCIRootBridgeIO'\n"
                    "##: DevicePath(PciRoot(0x0))\n"
                    " PCIRootBridgeIO(PciRootBridgeIo)\n"
                    " \n"
                    "Handle dump by protocol '12345678-1234-1234-1234-123456789ABC'\n"
                    "Protocol Name '2f707ebb-4a1a11d4-9a38-0090273fc14d' could not be identified.\n"
                    "LE=0xE\n"
                    "Protocol GUID '12345678-1234-1234-1234-123456789ABC' could not be identified.\n"
                    "DevicePath: 09576E91-6D3F-11D2-8E39-00A0C969723B\n",
                    Shape(Run.Out));
}

TEST(Driver1ImageTest, DhDriverModelBlocks) {
  std::string Folder = NewFolder("dh-d");
  Handles H = Numbers(Folder, kLoadLines);
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line :
       std::vector<std::string>{"dh -d " + H.Devices.at("PciRoot(0x0)"), "dh -d " + H.Devices.at("Testbed Storage Controller"),
                                "dh -d " + H.Devices.at("Testbed Serial Port COM1"), "dh -d " + H.Drivers.at(kWidget),
                                "dh -d " + H.Drivers.at("Testbed Host Directory File System Driver"),
                                "dh -d " + H.Drivers.at("")}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  SCOPED_TRACE(Run.Out);
  std::string Shape = WithoutNumbers(Run.Out);
  EXPECT_NE(Shape.find("   Controller Name    : PciRoot(0x0)\r\n   Device Path        : PciRoot(0x0)\r\n"
                       "   Controller Type    : ROOT\r\n"),
            std::string::npos);
  EXPECT_NE(Shape.find("   Controller Type    : BUS\r\n   Configuration      : NO\r\n   Diagnostics        : NO\r\n"
                       "   Managed by         : \r\n     Drv[##]          : Testbed Storage Controller Driver\r\n"),
            std::string::npos);
  EXPECT_NE(Shape.find("   Controller Type    : DEVICE\r\n"), std::string::npos);
  EXPECT_NE(Shape.find("   Driver Version     : 00000020\r\n   Driver Type        : Bus\r\n"
                       "   Configuration      : YES\r\n   Diagnostics        : YES\r\n"),
            std::string::npos);
  EXPECT_NE(Shape.find("   Driver Type        : Device\r\n"), std::string::npos);
  EXPECT_NE(Shape.find("   Driver Type        : <Unknown>\r\n"), std::string::npos);
  EXPECT_NE(Shape.find("     Ctrl[##]         : Widget Network Controller\r\n     Child[##]        : Widget Port 0\r\n"),
            std::string::npos);
  if (!IsOlder()) {
    EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(   Driver Name \[[0-9A-F]{2}\]  : Testbed Widget Bus Driver for the Network Controller\r\n)")));
  } else {
    EXPECT_FALSE(Has(Run, "Driver Name ["));
  }
}

TEST(Driver1ImageTest, DhVerboseDumpsAndStandardFormat) {
  std::string Folder = NewFolder("dh-v");
  Handles H = Numbers(Folder);
  ShellRunResult Run = RunScript(Folder, {"dh -v " + H.Devices.at("PciRoot(0x0)"),
                                          "dh -v " + H.Devices.at("Testbed Graphics Output 800x600"), "dh -sfo"});
  SCOPED_TRACE(Run.Out);
  EXPECT_TRUE(Has(Run, "PCIRootBridgeIO"));
  EXPECT_TRUE(Has(Run, "GraphicsOutput"));
  EXPECT_TRUE(Has(Run, "EDIDDiscovered"));
  EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(\r\nHandlesInfo, DriverName, ControllerName, [0-9A-F]{2}, DevPath, )")));
}



TEST(Driver1ImageTest, DhStopsAtCtrlC) {
  // Ctrl-C at dh's first poll and after some handles: the listing stops short with
  // SHELL_ABORTED; the next prompt runs it to its end.
  std::string Folder = NewFolder("dh-break");
  std::regex Row(R"(\r\n[0-9A-F]{2}: )");
  auto Rows = [&](const std::string &Text) {
    return size_t(std::distance(std::sregex_iterator(Text.begin(), Text.end(), Row), std::sregex_iterator()));
  };
  for (const char *Pause : {"", "{POLLS 10}"}) {
    SCOPED_TRACE(Pause);
    ShellRunRequest Request;
    Request.Release = Release();
    Request.Folder = Folder;
    Request.ShellOptions = "-nostartup -noversion -nomap";
    Request.Keys = std::string("fs0:{ENTER}dh{ENTER}") + Pause + "{CTRL-C}echo LE=%lasterror%{ENTER}dh{ENTER}echo LE=%lasterror%{ENTER}";
    ShellRunResult Run = RunShell(Request);
    size_t Broken = Run.Out.find("LE=0x15\r\n");
    ASSERT_NE(Broken, std::string::npos) << Run.Out;
    size_t Again = Run.Out.find("LE=0x0\r\n", Broken);
    ASSERT_NE(Again, std::string::npos) << Run.Out;
    size_t Stopped = Rows(Run.Out.substr(0, Broken));
    size_t Whole = Rows(Run.Out.substr(Broken, Again - Broken));
    EXPECT_LT(Stopped, Whole) << Run.Out;
    EXPECT_GT(Whole, 20u) << Run.Out;
  }
}

// ---- drvcfg ----

std::string ReadHostFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

TEST(Driver1ImageTest, DrvcfgListsHiiAndDriverConfiguration) {
  std::string Folder = NewFolder("drvcfg-list");
  ShellRunResult Before = RunScript(Folder, {"drvcfg", "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT("DrvCfg No configurable devices were found.\nLE=0x0\n", Before.Out);
  Handles H = Numbers(Folder, kLoadLines);
  std::string W = Hex2(H.Drivers.at(kWidget)), N = Hex2(H.Devices.at("Widget Network Controller"));
  std::string P0 = Hex2(H.Devices.at("Widget Port 0")), P1 = Hex2(H.Devices.at("Widget Port 1"));
  std::vector<std::string> Lines = kLoadLines;
  for (const char *Line : {"drvcfg", "drvcfg -c", "drvcfg -v -f 0", "echo LE=%lasterror%", "drvcfg -f",
                           "echo LE=%lasterror%", "drvcfg -f x", "echo LE=%lasterror%", "drvcfg 1 2 3 4",
                           "echo LE=%lasterror%"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  // The older release takes any number of handle arguments.
  std::string Last = IsOlder() ? "Handle [01] does not support configuration.\nLE=0x3\n"
                               : "drvcfg: Too many arguments\nLE=0x2\n";
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "Handle[" + P0 + "]                        HII Config Access\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Child[" + P0 + "]  Lang[en;fr]    Driver Configuration\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Child[" + P1 + "]  Lang[en;fr]    Driver Configuration\n"
                    "drvcfg: Flags conflict with - '-v' and '-f'\n"
                    "LE=0x2\n"
                    "drvcfg: Missing argument for flag - '-f'\n"
                    "LE=0x2\n"
                    "drvcfg: Bad value - 'x' for flag - '-f'\n"
                    "LE=0x2\n" + Last,
                    Shape(Run.Out, {W, N, P0, P1, "01"}));
}

TEST(Driver1ImageTest, DrvcfgListingLineEndsFollowTheRedirectedConsole) {
  // A row's line end goes to the console, which redirection points at the file: the file holds
  // whole rows in order and nothing of the listing reaches the screen.
  std::string Folder = NewFolder("drvcfg-redirect");
  Handles H = Numbers(Folder, kLoadLines);
  unsigned W = unsigned(std::stoul(H.Drivers.at(kWidget), nullptr, 16));
  unsigned N = unsigned(std::stoul(H.Devices.at("Widget Network Controller"), nullptr, 16));
  unsigned P = unsigned(std::stoul(H.Devices.at("Widget Port 0"), nullptr, 16));
  unsigned P1 = unsigned(std::stoul(H.Devices.at("Widget Port 1"), nullptr, 16));
  std::vector<std::string> Lines = kLoadLines;
  for (const char *Line : {"echo BEFORE", "drvcfg >a fs0:\\list.txt", "drvcfg -c >a fs0:\\children.txt", "echo AFTER"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  char Text[400];
  std::snprintf(Text, sizeof(Text),
                "Handle[%02X]                        HII Config Access\r\n"
                "Driver[%02X]  Ctrl[%02X]  Lang[en;fr]    Driver Configuration\r\n",
                P, W, N);
  EXPECT_EQ(ReadHostFile(Folder + "/list.txt"), Text);
  std::snprintf(Text, sizeof(Text),
                "Driver[%02X]  Ctrl[%02X]  Lang[en;fr]    Driver Configuration\r\n"
                "Driver[%02X]  Ctrl[%02X]  Child[%02X]  Lang[en;fr]    Driver Configuration\r\n"
                "Driver[%02X]  Ctrl[%02X]  Child[%02X]  Lang[en;fr]    Driver Configuration\r\n",
                W, N, W, N, P, W, N, P1);
  EXPECT_EQ(ReadHostFile(Folder + "/children.txt"), Text);
  EXPECT_TRANSCRIPT(std::string(kLoaded) + "BEFORE\nAFTER\n", Shape(Run.Out));
}

TEST(Driver1ImageTest, DrvcfgSetOptionsOnADriverAlone) {
  // -s with a driver and no controller asks the driver itself and shows the driver's row.
  std::string Folder = NewFolder("drvcfg-s");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Widget = H.Drivers.at(kWidget);
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("drvcfg -s " + Widget);
  Lines.push_back("echo LE=%lasterror%");
  ShellRunResult Run = RunScript(Folder, Lines);
  std::string W = Hex2(Widget);
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "Set Configuration Options\n"
                    "Widget: options set.\n"
                    "Driver[" + W + "]  Ctrl[--]  Lang[en;fr]    Driver Configuration - Options set.  Action Required is None\n"
                    "LE=0x0\n",
                    Shape(Run.Out, {W}));
}

TEST(Driver1ImageTest, DrvcfgForcesValidatesAndActs) {
  std::string Folder = NewFolder("drvcfg-act");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Widget = H.Drivers.at(kWidget);
  std::string Nic = H.Devices.at("Widget Network Controller");
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line :
       std::vector<std::string>{"drvcfg -f 0 " + Widget + " " + Nic, "drvcfg -f 2 " + Widget + " " + Nic, "devtree " + Nic,
                                "drvcfg -f 1 " + Widget + " " + Nic, "echo LE=%lasterror%", "devtree " + Nic,
                                "connect " + Nic, "drvcfg -f 0x4000 " + Widget + " " + Nic, "echo LE=%lasterror%",
                                "drvcfg -v -c " + Widget + " " + Nic, "echo LE=%lasterror%", "drvcfg -l fr -f 0 " + Widget + " " + Nic,
                                "drvcfg -l de -f 0 " + Widget + " " + Nic, "echo LE=%lasterror%",
                                "drvcfg -s " + Widget + " " + Nic, "drvcfg -f 3 " + Widget + " " + Nic, "echo not reached"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines, "{ENTER}{ENTER}{ENTER}");
  // The restarted controller's ports are new handles. The driver's own line comes in the middle
  // of the set request's row; each Enter that answers a question is shown; the platform's restart
  // ends the run.
  std::string W = Hex2(Widget), N = Hex2(Nic);
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "Force Default Configuration to DefaultType 00000000\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Defaults forced.  Action Required is None\n"
                    "Force Default Configuration to DefaultType 00000002\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Defaults forced.  Action Required is Restart controller\n"
                    "\n"
                    "Press [ENTER] to restart controller\r\r\n"
                    "Controller restarted\n"
                    " Ctrl[" + N + "] Widget Network Controller\n"
                    "   Ctrl[##] Widget Port 0\n"
                    "   Ctrl[##] Widget Port 1\n"
                    "Force Default Configuration to DefaultType 00000001\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Defaults forced.  Action Required is Stop Controller\n"
                    "\n"
                    "Press [ENTER] to stop controller\r\r\n"
                    "Controller stopped\n"
                    "LE=0x0\n"
                    " Ctrl[" + N + "] PciRoot(0x0)/Pci(0x4,0x0)\n"
                    "Connect - Handle [" + N + "] Result Success.\n"
                    "Force Default Configuration to DefaultType 00004000\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Force of defaults failed.  Status = Unsupported\n"
                    "LE=0x7\n"
                    "Validate Configuration Options\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Options valid\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Child[##]  Lang[en;fr]    Driver Configuration - Options valid\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Child[##]  Lang[en;fr]    Driver Configuration - Options not valid. Status = Device Error\n"
                    "LE=0x7\n"
                    "Force Default Configuration to DefaultType 00000000\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Defaults forced.  Action Required is None\n"
                    "Force Default Configuration to DefaultType 00000000\n"
                    "drvcfg: Missing argument for flag - '-l'\n"
                    "LE=0x2\n"
                    "Set Configuration Options\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver ConfigurationWidget: options set.\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Options set.  Action Required is None\n"
                    "Force Default Configuration to DefaultType 00000003\n"
                    "Driver[" + W + "]  Ctrl[" + N + "]  Lang[en;fr]    Driver Configuration - Defaults forced.  Action Required is Restart platform\n"
                    "\n"
                    "Press [ENTER] to restart platform\r\r\n",
                    Shape(Run.Out, {W, N}));
}

TEST(Driver1ImageTest, DrvcfgExportsAndImportsPackageLists) {
  std::string Folder = NewFolder("drvcfg-file");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Port = H.Devices.at("Widget Port 0");
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line :
       std::vector<std::string>{"drvcfg " + Port + " -o fs0:\\out.bin", "echo LE=%lasterror%",
                                "drvcfg " + Port + " -o fs0:\\out.bin", "echo LE=%lasterror%",
                                "drvcfg " + Port + " -i fs0:\\out.bin", "echo LE=%lasterror%",
                                "drvcfg -i fs0:\\out.bin", "echo LE=%lasterror%", "drvcfg -i fs0:\\none.bin",
                                "echo LE=%lasterror%"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "DrvCfg - operation complete.\nLE=0x0\n"
                    "drvcfg: File already exists - 'fs0:\\out.bin'\nLE=0x2\n"
                    "DrvCfg - operation complete.\nLE=0x0\n"
                    "Handle[" + Hex2(Port) + "] successfully updated from file.\nDrvCfg - operation complete.\nLE=0x0\n"
                    "drvcfg: File not found - 'fs0:\\none.bin'\nLE=0x2\n",
                    Shape(Run.Out, {Port}));
  // The export is the widget's package list as the database holds it: its GUID package, the
  // device-path package the database added for the port, the end.
  std::string Bytes = ReadHostFile(Folder + "/out.bin");
  ASSERT_GE(Bytes.size(), 20u + 28u + 4u);
  EXPECT_EQ(uint32_t(uint8_t(Bytes[16]) | uint8_t(Bytes[17]) << 8), Bytes.size());
  EXPECT_NE(Bytes.find("widget01"), std::string::npos);
  EXPECT_EQ(uint8_t(Bytes[20 + 28 + 3]), 0x08);
  EXPECT_EQ(Bytes.substr(Bytes.size() - 4), std::string("\x04\x00\x00\xDF", 4));

  // A path the database does not have is skipped; damaged files change nothing.
  std::string Unknown = Bytes;
  size_t Ctrl = Unknown.find(std::string("\x01\x05\x08\x00\x00\x00\x00\x00", 8));
  ASSERT_NE(Ctrl, std::string::npos);
  Unknown[Ctrl + 4] = 9;
  testbed::test::WriteTextFile(Folder + "/unknown.bin", Unknown);
  testbed::test::WriteTextFile(Folder + "/short.bin", Bytes.substr(0, Bytes.size() - 3));
  std::string Zero = Bytes;
  Zero[20] = Zero[21] = Zero[22] = 0;
  testbed::test::WriteTextFile(Folder + "/zero.bin", Zero);
  Lines = kLoadLines;
  for (const std::string &Line : std::vector<std::string>{
           "drvcfg -i fs0:\\unknown.bin", "echo LE=%lasterror%", "drvcfg -i fs0:\\short.bin", "echo LE=%lasterror%",
           "drvcfg -i fs0:\\zero.bin", "echo LE=%lasterror%", "drvcfg " + Port + " -o fs0:\\again.bin"}) {
    Lines.push_back(Line);
  }
  Run = RunScript(Folder, Lines);
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "DevicePath 'PciRoot(0x0)/Pci(0x4,0x0)/Ctrl(0x9)' from file not found in HII DB. Skipped.\n"
                    "DrvCfg - operation complete.\nLE=0x0\n"
                    "drvcfg: Read file error - 'fs0:\\short.bin'\nLE=0x7\n"
                    "drvcfg: Read file error - 'fs0:\\zero.bin'\nLE=0x7\n"
                    "DrvCfg - operation complete.\n",
                    Shape(Run.Out));
  EXPECT_EQ(ReadHostFile(Folder + "/again.bin"), Bytes);
}

}  // namespace

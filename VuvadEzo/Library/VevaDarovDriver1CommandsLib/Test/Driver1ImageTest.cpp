// The driver-model commands in the real shell image on the testbed's driver-model fixture, in the
// release the test is built for. Handle numbers are never written here: they come from the
// shell's own "devices -sfo" and "drivers -sfo" rows (the fixture builds its handles in a fixed
// order, so they repeat from run to run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// The lines of Text with every handle number in brackets replaced by "##".
std::string WithoutNumbers(const std::string &Text) {
  return std::regex_replace(Text, std::regex(R"(\[[0-9A-F]{2}\])"), "[##]");
}

// ---- devices, drivers, devtree, openinfo ----

TEST(Driver1ImageTest, DevicesShowsTypesCountsAndNames) {
  std::string Folder = NewFolder("devices");
  ShellRunResult Run = RunScript(Folder, {"devices", "echo LE=%lasterror%", "devices x", "echo LE=%lasterror%",
                                          "devices -l", "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  EXPECT_TRUE(Has(Run, "CTRL E G G #P #D #C  Device Name\r\n"
                       "==== = = = == == === =========================================================\r\n"));
  EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(\r\n +[0-9A-F]+ R - -  0  1   7 PciRoot\(0x0\)\r\n)")));
  EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(\r\n +[0-9A-F]+ B - -  1  1   1 Testbed Storage Controller\r\n)")));
  EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(\r\n +[0-9A-F]+ D - -  1  0   0 Testbed Serial Port COM1\r\n)")));
  EXPECT_TRUE(Has(Run, "LE=0x0\r\ndevices: Too many arguments\r\nLE=0x2\r\n"));
  EXPECT_TRUE(Has(Run, "devices: Missing argument for flag - '-l'\r\nLE=0x2\r\n"));
  // Handles without a name or any relation (the driver images) are not listed.
  EXPECT_FALSE(Has(Run, "Testbed PCI Bus Driver"));
}

TEST(Driver1ImageTest, DriversShowsTypeCountsNamesAndImages) {
  std::string Folder = NewFolder("drivers");
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("drivers");
  Lines.push_back("drivers -sfo");
  ShellRunResult Run = RunScript(Folder, Lines);
  SCOPED_TRACE(Run.Out);
  if (IsOlder()) {
    EXPECT_TRUE(Has(Run, "IMAGE PATH"));
    EXPECT_TRUE(std::regex_search(
        Run.Out, std::regex(R"(\r\n *[0-9A-F]+ 00000020 B X X   1   2 Testbed Widget Bus Driver for the N FS0:\\widget.efi\r\n)")));
    EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(\r\n *[0-9A-F]+ 00000001 \? - -   0   0 {37}FS0:\\bare.efi\r\n)")));
  } else {
    EXPECT_TRUE(Has(Run, "V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME\r\n"));
    // The name is cut to 35 characters; the image name is the file path or the UI section.
    EXPECT_TRUE(std::regex_search(
        Run.Out, std::regex(R"(\r\n[0-9A-F ]{2} 00000020 B X X  1  2 Testbed Widget Bus Driver for the N \\widget.efi\r\n)")));
    EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(\r\n[0-9A-F ]{2} 00000001 \? - -  -  - {37}\\bare.efi\r\n)")));
    EXPECT_TRUE(std::regex_search(
        Run.Out, std::regex(R"(\r\n[0-9A-F ]{2} 00000010 D - -  1  - Testbed Host Directory File System  Testbed Host Directory File System Driver\r\n)")));
  }
  std::vector<std::vector<std::string>> Rows = SfoRows(Run.Out, "DriversInfo");
  auto Widget = std::find_if(Rows.begin(), Rows.end(), [](const auto &Row) { return Row.size() == 9 && Row[7] == kWidget; });
  ASSERT_NE(Widget, Rows.end());
  EXPECT_EQ((*Widget)[1], "20");
  EXPECT_EQ((*Widget)[3], "Y");
  EXPECT_EQ((*Widget)[5], "1");
  EXPECT_EQ((*Widget)[6], "2");
  EXPECT_EQ((*Widget)[8], "FS0:\\widget.efi");
}

TEST(Driver1ImageTest, DevtreeIndentsChildrenAndShowsPaths) {
  std::string Folder = NewFolder("devtree");
  Handles H = Numbers(Folder);
  std::string Root = H.Devices.at("PciRoot(0x0)");
  std::string Disk = H.Devices.at("Testbed Disk");
  ShellRunResult Run = RunScript(Folder, {"devtree", "devtree " + Disk + " -d", "devtree zz", "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  char Line[64];
  std::snprintf(Line, sizeof(Line), " Ctrl[%02X] PciRoot(0x0)\r\n", unsigned(std::stoul(Root, nullptr, 16)));
  EXPECT_TRUE(Has(Run, Line));
  std::string Shape = WithoutNumbers(Run.Out);
  EXPECT_NE(Shape.find("   Ctrl[##] Testbed Storage Controller\r\n"
                       "     Ctrl[##] Testbed Disk\r\n"
                       "       Ctrl[##] Testbed Host Directory Volume\r\n"),
            std::string::npos);
  EXPECT_NE(Shape.find(" Ctrl[##] PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)\r\n"
                       "   Ctrl[##] PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\r\n"),
            std::string::npos);
  EXPECT_TRUE(Has(Run, "devtree: Handle - 'zz' not found\r\nLE=0x2\r\n"));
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
  ShellRunResult Run = RunScript(Folder, {"openinfo " + Controller, "openinfo", "echo LE=%lasterror%",
                                          "openinfo 1 2", "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  std::string Shape = WithoutNumbers(Run.Out);
  EXPECT_NE(Shape.find("PCIIO\r\n"), std::string::npos);
  EXPECT_NE(Shape.find(" Cnt(01) Driver    Image(Testbed Storage Controller Driver)\r\n"), std::string::npos);
  EXPECT_NE(Shape.find(" Cnt(01) Child     Image(Testbed Storage Controller Driver)\r\n"), std::string::npos);
  EXPECT_NE(Shape.find("Ctrl[  ] Cnt("), std::string::npos);
  EXPECT_TRUE(Has(Run, "openinfo: Too few arguments\r\nLE=0x2\r\nopeninfo: Too many arguments\r\nLE=0x2\r\n"));
}

TEST(Driver1ImageTest, ParseReadsDevicesAndDriversRows) {
  std::string Folder = NewFolder("parse");
  ShellRunResult Run = RunScript(Folder, {"devices -sfo > fs0:\\d.txt", "drivers -sfo > fs0:\\r.txt",
                                          "parse fs0:\\d.txt DevicesInfo 9 -i 1",
                                          "parse fs0:\\r.txt DriversInfo 9 -i 1"});
  SCOPED_TRACE(Run.Out);
  EXPECT_TRUE(Has(Run, "PciRoot(0x0)\r\n"));
  EXPECT_TRUE(Has(Run, "Testbed PCI Bus Driver\r\n"));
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
  SCOPED_TRACE(Run.Out);
  std::string Expected = "connect: Too many arguments\r\nLE=0x2\r\n"
                         "connect: Too many arguments\r\nLE=0x2\r\n"
                         "connect: Too many arguments\r\nLE=0x2\r\n"
                         "connect: Handle - 'zz' not found\r\nLE=0x2\r\n"
                         "connect: Handle - '" + Controller + "' not found\r\nLE=0x2\r\n"
                         "Connect No drivers could be connected.\r\nLE=0x7\r\n"
                         "disconnect: Too few arguments\r\nLE=0x2\r\n"
                         "disconnect: Too many arguments\r\nLE=0x2\r\n";
  EXPECT_TRUE(Has(Run, Expected));
  char NotDriver[96];
  std::snprintf(NotDriver, sizeof(NotDriver), "disconnect: Handle [%02X] is not a valid driver handle\r\nLE=0x2\r\n",
                unsigned(std::stoul(Controller, nullptr, 16)));
  EXPECT_TRUE(Has(Run, NotDriver));
  if (!IsOlder()) {
    Run = RunScript(Folder, {"disconnect -nc", "echo LE=%lasterror%", "reconnect -nc", "echo LE=%lasterror%"});
    EXPECT_TRUE(Has(Run, "disconnect: Too few arguments\r\nLE=0x2\r\nreconnect: Unknown flag - '-nc'\r\nLE=0x2\r\n"))
        << Run.Out;
  }
}

TEST(Driver1ImageTest, ConnectWithDriverOrControllerAndDisconnectThem) {
  std::string Folder = NewFolder("connect");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Nic = H.Devices.at("Widget Network Controller");
  std::string Widget = H.Drivers.at(kWidget);
  unsigned NicNumber = unsigned(std::stoul(Nic, nullptr, 16));
  unsigned WidgetNumber = unsigned(std::stoul(Widget, nullptr, 16));
  std::vector<std::string> Lines = kLoadLines;
  for (const char *Line : {"disconnect %N %W", "echo LE=%lasterror%", "devtree %N", "connect %W",
                           "echo LE=%lasterror%", "devtree %N", "disconnect %N", "connect %N %W",
                           "echo LE=%lasterror%", "disconnect %N", "connect %N", "echo LE=%lasterror%"}) {
    std::string Text = std::regex_replace(std::regex_replace(Line, std::regex("%N"), Nic), std::regex("%W"), Widget);
    Lines.push_back(Text);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  SCOPED_TRACE(Run.Out);
  char Text[160];
  std::snprintf(Text, sizeof(Text), "Disconnect - (%02X,%02X,00) Result Success.\r\nLE=0x0\r\n Ctrl[%02X] PciRoot(0x0)/Pci(0x4,0x0)\r\n",
                NicNumber, WidgetNumber, NicNumber);
  EXPECT_TRUE(Has(Run, Text));
  // A driver alone binds to every device it supports; a controller alone takes every driver.
  std::snprintf(Text, sizeof(Text), "Connect - Handle [%02X] Result Success.\r\nLE=0x0\r\n Ctrl[%02X] Widget Network Controller\r\n",
                NicNumber, NicNumber);
  EXPECT_TRUE(Has(Run, Text));
  std::snprintf(Text, sizeof(Text), "Connect - Handle [%02X] Result Success.\r\nLE=0x0\r\nDisconnect - (%02X,00,00) Result Success.\r\n"
                "Connect - Handle [%02X] Result Success.\r\nLE=0x0\r\n", NicNumber, NicNumber, NicNumber);
  EXPECT_TRUE(Has(Run, Text));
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
  std::string Keyboard = H.Devices.at("Testbed USB Keyboard");
  ShellRunResult Run = RunScript(Folder, {"disconnect " + Usb + " " + H.Drivers.at("Testbed USB Host Controller Driver") +
                                              " " + Keyboard,
                                          "devtree " + Usb, "connect -c", "echo LE=%lasterror%", "devtree " + Usb});
  SCOPED_TRACE(Run.Out);
  std::string Shape = WithoutNumbers(Run.Out);
  size_t Connect = Shape.find("LE=");
  ASSERT_NE(Connect, std::string::npos);
  EXPECT_EQ(Shape.find("Testbed USB Keyboard"), Shape.find("   Ctrl[##] Testbed USB Keyboard\r\n", Connect) + 12);
  EXPECT_TRUE(Has(Run, "Disconnect - (") && Has(Run, ") Result Success.\r\n"));
}

TEST(Driver1ImageTest, ReconnectTakesThreeHandles) {
  std::string Folder = NewFolder("reconnect");
  Handles H = Numbers(Folder);
  std::string Isa = H.Devices.at("Testbed ISA Bridge");
  std::string Serial = H.Devices.at("Testbed Serial Port COM1");
  std::string Driver = H.Drivers.at("Testbed ISA Bus and Serial Driver");
  ShellRunResult Run = RunScript(Folder, {"reconnect " + Isa + " " + Driver + " " + Serial, "echo LE=%lasterror%",
                                          "devtree " + Isa});
  SCOPED_TRACE(Run.Out);
  char Text[160];
  std::snprintf(Text, sizeof(Text), "Disconnect - (%02X,%02X,%02X) Result Success.\r\nConnect - Handle [%02X] Result Success.\r\nLE=0x0\r\n",
                unsigned(std::stoul(Isa, nullptr, 16)), unsigned(std::stoul(Driver, nullptr, 16)),
                unsigned(std::stoul(Serial, nullptr, 16)), unsigned(std::stoul(Isa, nullptr, 16)));
  EXPECT_TRUE(Has(Run, Text));
  EXPECT_NE(WithoutNumbers(Run.Out).find("   Ctrl[##] Testbed Serial Port COM1\r\n"), std::string::npos);
}

// ---- unload ----

TEST(Driver1ImageTest, UnloadAsksUnlessToldNotTo) {
  std::string Folder = NewFolder("unload");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Widget = H.Drivers.at(kWidget);
  std::string Bare = H.Drivers.at("");
  unsigned WidgetNumber = unsigned(std::stoul(Widget, nullptr, 16));
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line : std::vector<std::string>{"unload " + Widget, "echo LE=%lasterror%", "unload " + Widget, "echo LE=%lasterror%",
                                  "unload -n " + Bare, "echo LE=%lasterror%", "unload", "echo LE=%lasterror%",
                                  "unload zz", "echo LE=%lasterror%"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines, "n{ENTER}y{ENTER}");
  SCOPED_TRACE(Run.Out);
  char Text[200];
  std::snprintf(Text, sizeof(Text), "Unload - Handle [%02X].  [y/n]?\r\n", WidgetNumber);
  EXPECT_TRUE(Has(Run, Text));
  std::snprintf(Text, sizeof(Text), "Unload - Handle [%02X] Result Success.\r\nLE=0x0\r\n", WidgetNumber);
  EXPECT_TRUE(Has(Run, Text));
  EXPECT_TRUE(Has(Run, "Result Unsupported.\r\nLE=0xE\r\n"));
  EXPECT_TRUE(Has(Run, "unload: Too few arguments\r\nLE=0x2\r\nunload: Handle - 'zz' not found\r\nLE=0x2\r\n"));
  // The first question was answered no: nothing happened between it and the second.
  size_t Question = Run.Out.find("[y/n]?");
  EXPECT_EQ(Run.Out.find("Result", Question), Run.Out.find("Result Success", Question));
}

TEST(Driver1ImageTest, UnloadVerboseDumpsTheImage) {
  std::string Folder = NewFolder("unload-verbose");
  Handles H = Numbers(Folder, kLoadLines);
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("unload -n -v " + H.Drivers.at(kWidget));
  ShellRunResult Run = RunScript(Folder, Lines);
  EXPECT_TRUE(Has(Run, "widget.efi")) << Run.Out;
  EXPECT_TRUE(Has(Run, "Result Success.")) << Run.Out;
}

// ---- drvdiag ----

TEST(Driver1ImageTest, DrvdiagListsAndRunsTheDiagnostics) {
  std::string Folder = NewFolder("drvdiag");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Widget = H.Drivers.at(kWidget);
  std::string Nic = H.Devices.at("Widget Network Controller");
  unsigned W = unsigned(std::stoul(Widget, nullptr, 16));
  unsigned N = unsigned(std::stoul(Nic, nullptr, 16));
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line :
       std::vector<std::string>{std::string("drvdiag"), std::string("drvdiag -c"), "drvdiag -s " + Widget, std::string("echo LE=%lasterror%"),
        "drvdiag -e -l en " + Widget, std::string("echo LE=%lasterror%"), "drvdiag -m -l eng " + Widget,
        std::string("echo LE=%lasterror%"), "drvdiag -s -e", std::string("echo LE=%lasterror%"),
        std::string("drvdiag -l"), std::string("echo LE=%lasterror%")}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  SCOPED_TRACE(Run.Out);
  char Text[300];
  std::snprintf(Text, sizeof(Text), "Available Diagnostics.\r\nDriver [%02X]: \r\n  Drv[%02X] Ctrl[%02X] Child[00]\r\n", W, W, N);
  EXPECT_TRUE(Has(Run, Text));
  // -c lists the ports as the children.
  EXPECT_TRUE(std::regex_search(Run.Out, std::regex(R"(  Drv\[[0-9A-F]{2}\] Ctrl\[[0-9A-F]{2}\] Child\[[0-9A-F]{2}\]\r\n  Drv)")));
  std::snprintf(Text, sizeof(Text),
                "DrvDiag - (%02X,%02X,00) Result Success.\r\nLE=0x0\r\n"
                "DrvDiag - (%02X,%02X,00) Result Device Error.\r\nLE=0xE\r\n"
                "DrvDiag - (%02X,%02X,00) Result Unsupported.\r\nLE=0xE\r\n"
                "drvdiag: Too many arguments\r\nLE=0x2\r\n"
                "drvdiag: Missing argument for flag - '-l'\r\nLE=0x2\r\n",
                W, N, W, N, W, N);
  EXPECT_TRUE(Has(Run, Text));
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
    EXPECT_TRUE(Has(Run, "Protocol ID '2f707ebb-4a1a-11d4-9a38-0090273fc14d' could not be identified.\r\nLE=0xE\r\n"))
        << Run.Out;
    return;
  }
  ShellRunResult Run = RunScript(Folder, {"dh -p 2f707ebb-4a1a-11d4-9a38-0090273fc14d",
                                          "dh -p 12345678-1234-1234-1234-123456789ABC",
                                          "dh -p 2f707ebb-4a1a11d4-9a38-0090273fc14d", "echo LE=%lasterror%",
                                          "dh decode -p 12345678-1234-1234-1234-123456789ABC",
                                          "dh decode -p DevicePath"});
  SCOPED_TRACE(Run.Out);
  EXPECT_TRUE(Has(Run, "Handle dump by protocol 'PCIRootBridgeIO'\r\n"));
  EXPECT_TRUE(Has(Run, "Handle dump by protocol '12345678-1234-1234-1234-123456789ABC'\r\n"));
  EXPECT_TRUE(Has(Run, "Protocol Name '2f707ebb-4a1a11d4-9a38-0090273fc14d' could not be identified.\r\nLE=0xE\r\n"));
  EXPECT_TRUE(Has(Run, "Protocol GUID '12345678-1234-1234-1234-123456789ABC' could not be identified.\r\n"));
  EXPECT_TRUE(Has(Run, "DevicePath: 09576E91-6D3F-11D2-8E39-00A0C969723B\r\n"));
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



// ---- drvcfg ----

std::string ReadHostFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

TEST(Driver1ImageTest, DrvcfgListsHiiAndDriverConfiguration) {
  std::string Folder = NewFolder("drvcfg-list");
  ShellRunResult Before = RunScript(Folder, {"drvcfg", "echo LE=%lasterror%"});
  EXPECT_TRUE(Has(Before, "DrvCfg No configurable devices were found.\r\nLE=0x0\r\n")) << Before.Out;
  Handles H = Numbers(Folder, kLoadLines);
  unsigned W = unsigned(std::stoul(H.Drivers.at(kWidget), nullptr, 16));
  unsigned N = unsigned(std::stoul(H.Devices.at("Widget Network Controller"), nullptr, 16));
  unsigned P = unsigned(std::stoul(H.Devices.at("Widget Port 0"), nullptr, 16));
  std::vector<std::string> Lines = kLoadLines;
  for (const char *Line : {"drvcfg", "drvcfg -c", "drvcfg -v -f 0", "echo LE=%lasterror%", "drvcfg -f",
                           "echo LE=%lasterror%", "drvcfg -f x", "echo LE=%lasterror%", "drvcfg 1 2 3 4",
                           "echo LE=%lasterror%"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  SCOPED_TRACE(Run.Out);
  char Text[300];
  std::snprintf(Text, sizeof(Text),
                "Handle[%02X]                        HII Config Access\r\n"
                "Driver[%02X]  Ctrl[%02X]  Lang[en;fr]    Driver Configuration\r\n",
                P, W, N);
  EXPECT_TRUE(Has(Run, Text));
  std::snprintf(Text, sizeof(Text), "Driver[%02X]  Ctrl[%02X]  Child[%02X]  Lang[en;fr]    Driver Configuration\r\n", W,
                N, P);
  EXPECT_TRUE(Has(Run, Text));
  EXPECT_TRUE(Has(Run, "drvcfg: Flags conflict with - '-v' and '-f'\r\nLE=0x2\r\n"
                       "drvcfg: Missing argument for flag - '-f'\r\nLE=0x2\r\n"
                       "drvcfg: Bad value - 'x' for flag - '-f'\r\nLE=0x2\r\n"));
  // The older release takes any number of handle arguments.
  EXPECT_TRUE(Has(Run, IsOlder() ? "Handle [01] does not support configuration.\r\nLE=0x3\r\n"
                                 : "drvcfg: Too many arguments\r\nLE=0x2\r\n"));
}

TEST(Driver1ImageTest, DrvcfgForcesValidatesAndActs) {
  std::string Folder = NewFolder("drvcfg-act");
  Handles H = Numbers(Folder, kLoadLines);
  std::string W = H.Drivers.at(kWidget);
  std::string N = H.Devices.at("Widget Network Controller");
  std::vector<std::string> Lines = kLoadLines;
  for (const std::string &Line :
       std::vector<std::string>{"drvcfg -f 0 " + W + " " + N, "drvcfg -f 2 " + W + " " + N, "devtree " + N,
                                "drvcfg -f 1 " + W + " " + N, "echo LE=%lasterror%", "devtree " + N,
                                "connect " + N, "drvcfg -f 0x4000 " + W + " " + N, "echo LE=%lasterror%",
                                "drvcfg -v -c " + W + " " + N, "echo LE=%lasterror%", "drvcfg -l fr -f 0 " + W + " " + N,
                                "drvcfg -l de -f 0 " + W + " " + N, "echo LE=%lasterror%",
                                "drvcfg -s " + W + " " + N, "drvcfg -f 3 " + W + " " + N, "echo not reached"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines, "{ENTER}{ENTER}{ENTER}");
  SCOPED_TRACE(Run.Out);
  std::string Shape = WithoutNumbers(Run.Out);
  EXPECT_NE(Shape.find("Force Default Configuration to DefaultType 00000000\r\n"
                       "Driver[##]  Ctrl[##]  Lang[en;fr]    Driver Configuration - Defaults forced.  Action Required is None\r\n"),
            std::string::npos);
  EXPECT_NE(Shape.find("Action Required is Restart controller\r\n\r\nPress [ENTER] to restart controller"), std::string::npos);
  EXPECT_NE(Shape.find("Controller restarted\r\n Ctrl[##] Widget Network Controller\r\n   Ctrl[##] Widget Port 0\r\n"),
            std::string::npos);
  EXPECT_NE(Shape.find("Action Required is Stop Controller\r\n\r\nPress [ENTER] to stop controller"), std::string::npos);
  EXPECT_NE(Shape.find("Controller stopped\r\nLE=0x0\r\n Ctrl[##] PciRoot(0x0)/Pci(0x4,0x0)\r\n"), std::string::npos);
  EXPECT_NE(Shape.find(" - Force of defaults failed.  Status = Unsupported\r\nLE=0x7\r\n"), std::string::npos);
  EXPECT_NE(Shape.find("Validate Configuration Options\r\n"), std::string::npos);
  EXPECT_NE(Shape.find(" - Options valid\r\n"), std::string::npos);
  EXPECT_NE(Shape.find(" - Options not valid. Status = Device Error\r\nLE=0x7\r\n"), std::string::npos);
  EXPECT_NE(Shape.find("drvcfg: Missing argument for flag - '-l'\r\nLE=0x2\r\n"), std::string::npos);
  EXPECT_TRUE(Has(Run, "Widget: options set.\r\n"));
  EXPECT_TRUE(Has(Run, "Restart platform\r\n\r\nPress [ENTER] to restart platform"));
  EXPECT_FALSE(Has(Run, "not reached"));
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
  SCOPED_TRACE(Run.Out);
  unsigned P = unsigned(std::stoul(Port, nullptr, 16));
  char Text[200];
  std::snprintf(Text, sizeof(Text),
                "DrvCfg - operation complete.\r\nLE=0x0\r\n"
                "drvcfg: File already exists - 'fs0:\\out.bin'\r\nLE=0x2\r\n"
                "DrvCfg - operation complete.\r\nLE=0x0\r\n"
                "Handle[%02X] successfully updated from file.\r\nDrvCfg - operation complete.\r\nLE=0x0\r\n"
                "drvcfg: File not found - 'fs0:\\none.bin'\r\nLE=0x2\r\n",
                P);
  EXPECT_TRUE(Has(Run, Text));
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
  EXPECT_TRUE(Has(Run, "DevicePath 'PciRoot(0x0)/Pci(0x4,0x0)/Ctrl(0x9)' from file not found in HII DB. Skipped.\r\n"
                       "DrvCfg - operation complete.\r\nLE=0x0\r\n"
                       "drvcfg: Read file error - 'fs0:\\short.bin'\r\nLE=0x7\r\n"
                       "drvcfg: Read file error - 'fs0:\\zero.bin'\r\nLE=0x7\r\n"))
      << Run.Out;
  EXPECT_EQ(ReadHostFile(Folder + "/again.bin"), Bytes);
}

}  // namespace

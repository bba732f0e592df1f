// The console pages of the boot maintenance manager inside a real image (BootMaintenanceProbe,
// current release) under the testbed's form browser with formpainter, on machines with serial
// ports and a terminal on each: the console-output page, the COM port list and attribute page,
// the text modes, and a terminal's new settings committed into "ConIn" as efivar reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <TestSupport/HostCapability.h>
#include <TestSupport/HostCommand.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

namespace fs = std::filesystem;
using namespace testbed::test;

std::string Le16(uint16_t Value) { return std::string{char(Value & 0xFF), char(Value >> 8)}; }
std::string Le32(uint32_t Value) { return Le16(uint16_t(Value)) + Le16(uint16_t(Value >> 16)); }

// The VT-UTF8 terminal type's GUID as stored.
const std::string kVtUtf8("\xd6\xa0\x15\xad\xec\x8b\xcf\x4a\xa0\x73\xd0\x1d\xe7\x7e\x2d\x88", 16);
const std::string kVt100("\x65\x60\xa6\xdf\x19\xb4\xd3\x11\x9a\x2d\x00\x90\x27\x3f\xc1\x4d", 16);

// PciRoot(0x0)/Pci(0x1,0x0)/Serial(Uid)/Uart(Baud,DataBits,Parity,StopBits)/Ven...(Type), as the
// bytes of a console variable's instance (end node included).
std::string TerminalPath(uint32_t Uid, uint64_t Baud, uint8_t DataBits, uint8_t Parity, uint8_t StopBits,
                         const std::string &Type) {
  std::string Path = std::string("\x02\x01\x0c\x00", 4) + Le32(0x0A0341D0) + Le32(0) + std::string("\x01\x01\x06\x00\x00\x01", 6) +
                     std::string("\x02\x01\x0c\x00", 4) + Le32(0x050141D0) + Le32(Uid);
  Path += std::string("\x03\x0e\x13\x00", 4) + Le32(0) + Le32(uint32_t(Baud)) + Le32(uint32_t(Baud >> 32)) +
          std::string{char(DataBits), char(Parity), char(StopBits)};
  Path += std::string("\x03\x0a\x14\x00", 4) + Type;
  return Path + std::string("\x7f\xff\x04\x00", 4);
}

// The screen's rows down to the last that is not empty before the key bar.
std::string Page(const std::string &Screen) {
  std::string Top = Screen.substr(0, Screen.rfind("┌"));
  while (Top.size() >= 2 && Top.compare(Top.size() - 2, 2, "\n\n") == 0) Top.pop_back();
  return Top;
}

const std::string kFrameTop = "┌──────────────────────────────────────────────────────────────────────────────┐\n";
const std::string kFrameBottom = "└──────────────────────────────────────────────────────────────────────────────┘\n";

class BootMaintenanceConsoles : public testing::Test {
 protected:
  fs::path Base, Vars;
  int Runs = 0;
  void SetUp() override {
    Base = fs::path(testing::TempDir()) / ("bmmconsoles-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Base);
    Vars = Base / "efivars";
    fs::create_directories(Vars);
  }
  void TearDown() override { fs::remove_all(Base); }

  struct PageRun {
    std::string Screen;
    std::string Log;
  };
  // Runs the probe on a machine with serial ports of these UIDs and the text modes 80x25 and
  // 100x31, typing Keys; the variables start from and go back to the efivarfs dump.
  PageRun Show(const std::string &Keys, const std::string &Ports = "0,1") {
    WriteTextFile((Base / "machine").string(), "serial-ports = " + Ports + "\ntext-modes = 80x25,100x31\n");
    WriteTextFile((Base / "keys").string(), Keys);
    std::string Options = "--machine " + (Base / "machine").string() +
                          " --driver knobvault --driver formpainter --virtual-clock --grid 80x25 --screen " +
                          (Base / "screen").string() + " --keys " + (Base / "keys").string() + " --efivarfs " +
                          Vars.string() + " --efivarfs-import " + Vars.string();
    ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath("current", "BootMaintenanceProbe.efi"), Options,
                                  (Base / ("run" + std::to_string(Runs++))).string());
    return {ScreenRows(ReadFile((Base / "screen").string())), Program.Log + Program.Err};
  }
  std::string Efivar(const std::string &Name) {
    return testbed::test::HostCommandOutput("EFIVARFS_PATH='" + Vars.string() + "/' efivar -p -n 8be4df61-93ca-11d2-aa0d-00e098032b8c-" +
                      Name + " 2>&1");
  }
};

// The console-output page over the testbed console, the display and the terminals of ports 0 and
// 1: the devices first, then the terminals; the one the seeded "ConOut" names is checked.
TEST_F(BootMaintenanceConsoles, TheConsoleOutputPage) {
  PageRun R = Show("{DOWN}{DOWN}{ENTER}{DOWN}{DOWN}{ENTER}");
  EXPECT_TRANSCRIPT(kFrameTop +
                    "│                        Console Output Device Select                          │\n" + kFrameBottom +
                    "\n"
                    "   VenHw(9836241E-5071-44F8-B [X]                        VenHw(9836241E-5071-44\n"
                    "   381-A0DFB3A37246)/Uart(115                            F8-B381-A0DFB3A37246)/\n"
                    "   200,8,N,1)/VenVt100()                                 Uart(115200,8,N,1)/Ven\n"
                    "   PciRoot(0x0)/Pci(0x2,0x0)/ [X]                        Vt100()\n"
                    "   AcpiAdr(0x80010100)\n"
                    "   PciRoot(0x0)/Pci(0x1,0x0)/ [X]\n"
                    "   Serial(0x0)/Uart(115200,8,\n"
                    "   N,1)\n"
                    "   PciRoot(0x0)/Pci(0x1,0x0)/ [ ]\n"
                    "   Serial(0x1)/Uart(115200,8,\n"
                    "   N,1)\n"
                    "\n"
                    "   Commit Changes and Exit\n"
                    "   Discard Changes and Exit\n",
                    Page(R.Screen))
      << R.Log;
}

// A machine whose ports have UIDs 0 and 2, "ConOut" naming port 2 at 9600/7/even/1 with VT-UTF8:
// the COM port list shows both, and the second port's page shows its terminal's settings.
TEST_F(BootMaintenanceConsoles, PortsWithUids0And2) {
  WriteTextFile((Vars / "ConOut-8be4df61-93ca-11d2-aa0d-00e098032b8c").string(),
                Le32(7) + TerminalPath(2, 9600, 7, 2, 1, kVtUtf8));
  const std::string ToPorts = "{DOWN}{DOWN}{ENTER}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}";
  EXPECT_TRANSCRIPT(kFrameTop +
                    "│                          COM Attribute Setup Page                            │\n" + kFrameBottom +
                    "\n"
                    " ► PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)/Uart(115200,8,\n"
                    "   N,1)\n"
                    " ► PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x2)/Uart(9600,7,E,\n"
                    "   1)\n"
                    "\n"
                    "   Commit Changes and Exit\n"
                    "   Discard Changes and Exit\n",
                    Page(Show(ToPorts, "0,2").Screen));
  EXPECT_TRANSCRIPT(kFrameTop +
                    "│                             Set COM Attributes                               │\n" + kFrameBottom +
                    "\n"
                    "   Set COM Baud Rate          <9600>                     Set COM Baud Rate\n"
                    "   Set COM Data Bits          <7>\n"
                    "   Set COM Parity             <Even>\n"
                    "   Set COM Stop Bits          <One>\n"
                    "   Set COM Terminal Type      <VT_UTF8>\n"
                    "   Set COM Flow Control       <None>\n"
                    "\n"
                    "   Commit Changes and Exit\n"
                    "   Discard Changes and Exit\n",
                    Page(Show(ToPorts + "{DOWN}{ENTER}", "0,2").Screen));
}

// The console output's modes 80 x 25 and 100 x 31 are the text-mode choices, the setup mode first.
TEST_F(BootMaintenanceConsoles, TheTextModeChoice) {
  std::string Screen = Show("{DOWN}{DOWN}{ENTER}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{ENTER}").Screen;
  EXPECT_TRUE(Has(Screen, "   Set Console Output Mode    <80 x 25>")) << Screen;
  EXPECT_TRUE(Has(Screen, "│ 80 x 25     │\n") && Has(Screen, "│ 100 x 31    │\n")) << Screen;
}

// Port 0's terminal set to 19200 baud and VT-100 and committed: "ConIn" (read by efivar from the
// dump) holds the instance Serial(0x0)/Uart(19200,8,N,1)/VenVt100().
TEST_F(BootMaintenanceConsoles, ATerminalCommittedIntoConIn) {
  ASSERT_TRUE(ToolsInstalled({"efivar"}));
  std::string Keys = "{DOWN}{DOWN}{ENTER}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{ENTER}"  // port 0's page
                     "{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}"                                 // 19200
                     "{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{DOWN}{ENTER}"                     // VT_100
                     "{DOWN}{DOWN}{ENTER}";                                             // commit
  std::string Screen = Show(Keys, "0").Screen;
  EXPECT_TRUE(Has(Screen, "COM Attribute Setup Page")) << Screen;
  // The bytes of efivar's hex dump.
  std::string Dump = Efivar("ConIn"), Bytes;
  for (const std::string &Line : Lines(Dump)) {
    if (Line.size() < 60 || Line[8] != ' ' || Line.find('|') == std::string::npos) continue;
    for (size_t At = 10; At + 2 <= 58; At += 3) {
      if (At == 34) At++;
      if (Line[At] == ' ') break;
      Bytes += char(std::stoi(Line.substr(At, 2), nullptr, 16));
    }
  }
  std::string Instance = TerminalPath(0, 19200, 8, 1, 1, kVt100);
  Instance.resize(Instance.size() - 4);  // without its end node
  EXPECT_NE(Bytes.find(Instance), std::string::npos) << Dump;
}

}  // namespace

// frontdesk on the testbed (current release) with formpainter as a driver and the tests' driver
// started before it from the firmware volume, on a grid driven by key scripts: the banner from
// SMBIOS fixture tables (and what dmidecode reads from the same files), the language question
// with and without "PlatformLangCodes" and the choice written to "PlatformLang", the class form
// sets listed (none: the front page without the page libraries), "Continue", "Reset", the reset
// prompt after a change that needs a reset, the device manager over a driver's test devices,
// efibootmgr on the variables after a visit, frontdesk booted from the firmware volume,
// systemd-boot booted from the boot manager page and coming back, the console mode switch on the
// display console (with and without formpainter, a boot from the boot manager page returning in the
// setup mode, the text mode chosen in the boot maintenance manager taken by the other pages), and
// tmux in a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <regex>
#include <thread>

#include <TestSupport/HostCapability.h>
#include <TestSupport/PageRun.h>
#include <TestSupport/ScratchFiles.h>
#include <TestSupport/SmbiosFixture.h>
#include <TestSupport/Transcript.h>

namespace {

namespace fs = std::filesystem;
using namespace testbed::test;
using namespace smbios_fixture;

const std::string kSetupVariable = "FrontPageTestSetup-3c5a1e00-2b7d-4f18-9e63-0a4b5c6d7ea0";
const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

std::string Command(const std::string &Line) {
  std::string Out;
  if (FILE *Pipe = popen((Line + " 2>&1").c_str(), "r")) {
    char Buffer[512];
    while (std::fgets(Buffer, sizeof(Buffer), Pipe)) Out += Buffer;
    pclose(Pipe);
  }
  return Out;
}

// A machine for one run: its variables (efivarfs files, imported at start and written back) and
// SMBIOS tables.
struct Machine {
  fs::path Base;
  Machine() {
    static int Count = 0;
    Base = fs::path(testing::TempDir()) / ("frontdesk-machine-" + std::to_string(getpid()) + "-" + std::to_string(Count++));
    fs::remove_all(Base);
    fs::create_directories(Base / "vars");
    RemoveAtExit(Base.string());
  }
  void Variable(const std::string &FileName, const std::string &Data, uint32_t Attributes = 7) {
    std::string Bytes(4, '\0');
    for (int Index = 0; Index < 4; Index++) Bytes[Index] = static_cast<char>(Attributes >> (8 * Index));
    std::ofstream((Base / "vars" / FileName).string(), std::ios::binary) << Bytes + Data;
  }
  // The tests' driver: Count class form sets and its flags.
  void Setup(uint8_t Count, uint8_t Flags) { Variable(kSetupVariable, std::string{char(Count), char(Flags)}); }
  std::string Smbios(const std::vector<Structure> &Structures) {
    SmbiosFile = (Base / "smbios.bin").string();
    std::ofstream(SmbiosFile, std::ios::binary) << Dump2(2, 8, TableBytes(Structures), uint16_t(Structures.size()));
    return SmbiosFile;
  }
  PageRun Run(const std::string &Keys, const std::string &Extra = "") {
    std::string Options = Extra + " --driver FrontPageTestDriver --efivarfs " + (Base / "vars").string() + " --efivarfs-import " +
                          (Base / "vars").string();
    if (!SmbiosFile.empty()) Options += " --smbios " + SmbiosFile;
    return RunPage("frontdesk", "", Keys, Options);
  }
  std::string ReadVariable(const std::string &FileName) { return ReadFile((Base / "vars" / FileName).string()); }
  std::string SmbiosFile;
};

// The banner rows: the screen above the language question.
std::string Banner(const std::string &Screen) { return Screen.substr(0, Screen.find("   Select Language")); }

// The banner's lines from the fixture: the product, the first populated processor and its
// speed, the firmware version and 4096 MB from the two ranges; dmidecode reads the same from
// the file. The test-key warning on line 5.
TEST(FrontDeskImage, BannerFromSmbios) {
  ASSERT_TRUE(ToolsInstalled({"dmidecode"}));
  Machine M;
  std::string File = M.Smbios(BannerPlatform());
  M.Setup(0, 4);
  PageRun R = M.Run("");
  EXPECT_TRANSCRIPT("\n"
                    " Vyr Virtual Machine\n"
                    " Vyr Virtual CPU A                                  2.60 GHz\n"
                    " 1.2.3                                              4096 MB RAM\n"
                    "\n"
                    " WARNING: Test key detected.\n"
                    "\n",
                    Banner(R.Screen));
  const std::string Dmi = "dmidecode --from-dump '" + File + "' ";
  EXPECT_EQ(Command(Dmi + "-s system-product-name"), "Vyr Virtual Machine\n");
  EXPECT_EQ(Lines(Command(Dmi + "-s processor-version")).front(), "Vyr Virtual CPU A");
  EXPECT_EQ(Command(Dmi + "-s bios-version"), "1.2.3\n");
  EXPECT_EQ(CountOf(Command(Dmi + "-t 19"), "Range Size: 2 GB"), 2u);
}

// A product-name number beyond the strings reads "Missing String", number 0 an empty line; the
// only populated processor at 805 MHz reads 0.80 GHz; a full processor record whose status says no
// processor is in the socket (bit 6 clear) and one too short for its status byte, both before it,
// a range ending before it starts and an extended range in a record too short for its extended
// addresses (under 0x1F bytes) count for nothing; without the test key line 5 stays empty.
TEST(FrontDeskImage, BannerEdges) {
  Machine M;
  std::string File = M.Smbios({FirmwareInformation(0x0000, "1.2.3", 0), SystemInformation(0x0001, "Unused", 9),
                               ProcessorInformation(0x0002, "Empty Socket", 3000, false),
                               Shortened(ProcessorInformation(0x0003, "Short CPU", 2600, true), 0x18),
                               ProcessorInformation(0x0004, "Slow CPU", 805, true), MemoryRange(0x0013, 0, 0x1FFFFF),
                               MemoryRange(0x0014, 0x300000, 0x200000),
                               Shortened(ExtendedMemoryRange(0x0015, 0x100000000ull, 0x17FFFFFFFull), 0x1E), EndOfTable()});
  PageRun R = M.Run("");
  EXPECT_TRANSCRIPT("\n"
                    " Missing String\n"
                    " Slow CPU                                           0.80 GHz\n"
                    "                                                    2048 MB RAM\n"
                    "\n"
                    "\n"
                    "\n",
                    Banner(R.Screen));
  // dmidecode on the same file: the bad string number, string 0, the three processors (the banner
  // takes the first populated one) and the short record's 32-bit addresses, not its extended ones.
  ASSERT_TRUE(ToolsInstalled({"dmidecode"}));
  const std::string Dmi = "dmidecode --from-dump '" + File + "' ";
  EXPECT_EQ(Command(Dmi + "-s system-product-name"), "<BAD INDEX>\n");
  EXPECT_EQ(Lines(Command(Dmi + "-s processor-version")), (std::vector<std::string>{"Empty Socket", "Short CPU", "Slow CPU"}));
  std::string Processors = Command(Dmi + "-t 4");
  EXPECT_TRUE(Has(Processors, "Handle 0x0002, DMI type 4, 35 bytes\n") &&
              Has(Processors, "\tVersion: Empty Socket\n") && CountOf(Processors, "\tStatus: Unpopulated\n") == 1)
      << Processors;
  EXPECT_EQ(Command(Dmi + "-s bios-version"), "Not Specified\n");
  std::string Ranges = Command(Dmi + "-t 19");
  EXPECT_EQ(CountOf(Ranges, "DMI type 19"), 3u) << Ranges;
  EXPECT_TRUE(Has(Ranges, "Handle 0x0015, DMI type 19, 30 bytes\nMemory Array Mapped Address\n"
                          "\tStarting Address: 0x3FFFFFFFC00\n"))
      << Ranges;
}

// Without "PlatformLangCodes" the question offers the four default codes, the fourth chosen under
// "fr-FR" (the page in French); choosing "English" writes "en-US" with its NUL and attributes 7. A
// code the package does not know is offered as itself, and a "PlatformLang" that matches no code
// leaves the first shown.
TEST(FrontDeskImage, Languages) {
  Machine M;
  M.Variable("PlatformLang-" + kGlobal, std::string("fr-FR\0", 6));
  PageRun R = M.Run("{ENTER}");
  EXPECT_TRUE(Has(R.Screen, "   Choisir la Langue          <Français>")) << R.Screen;
  EXPECT_TRUE(Has(R.Screen, "│ Standard English     │\n") && Has(R.Screen, "│ Standard Français    │\n") &&
              Has(R.Screen, "│ English              │\n") && Has(R.Screen, "│ Français             │\n"))
      << R.Screen;
  R = M.Run("{ENTER}{UP}{ENTER}");
  EXPECT_TRUE(Has(R.Screen, "   Select Language            <English>")) << R.Screen;
  EXPECT_EQ(M.ReadVariable("PlatformLang-" + kGlobal), std::string("\x07\0\0\0en-US\0", 10));

  Machine Other;
  Other.Variable("PlatformLang-" + kGlobal, std::string("xx\0", 3));
  Other.Variable("PlatformLangCodes-" + kGlobal, std::string("en-US;de\0", 9));
  R = Other.Run("{ENTER}");
  EXPECT_TRUE(Has(R.Screen, "   Select Language            <English>")) << R.Screen;
  EXPECT_TRUE(Has(R.Screen, "│ English    │\n") && Has(R.Screen, "│ de         │\n")) << R.Screen;
}

// The form sets of the class, each a go-to in the database's order (the tests' ones first, then
// the three pages'), nothing after the last: 8 (5 of the tests), 9 (6) and 17 (14, one of them
// with no title string in the language: "Missing String"; the page scrolls to the last).
// "Continue" ends the application with success.
TEST(FrontDeskImage, ClassFormSetsListed) {
  auto Listed = [](int Count, const std::string &Extra) {
    std::string Sets;
    for (int Index = 1; Index <= Count; Index++) Sets += " ► Class Set " + std::to_string(Index) + "\n";
    return Sets + Extra + " ► Device Manager\n ► Boot Manager\n ► Boot Maintenance Manager\n\n";
  };
  // The go-tos and the empty line after them (the page is longer than the screen: "Continue"
  // and "Reset" lie below).
  auto Menu = [](const std::string &Screen) {
    size_t From = Screen.find(" ► ");
    size_t To = Screen.find(" ► Boot Maintenance Manager\n");
    return From == std::string::npos || To == std::string::npos ? Screen : Screen.substr(From, To + 31 - From);
  };
  // Only the menu's own column: the help text to the right of the language question is cut off.
  auto Left = [](const std::string &Text) {
    std::string Out;
    for (const std::string &Line : Lines(Text)) Out += Line.substr(0, Line.find("   ", 4)) + "\n";
    return Out;
  };
  Machine M;
  M.Setup(5, 0);
  PageRun R = M.Run("");
  EXPECT_EQ(CountOf(R.Screen, " ► "), 8u) << R.Screen;
  EXPECT_TRANSCRIPT(Listed(5, ""), Left(Menu(R.Screen)));
  M.Setup(6, 0);
  R = M.Run("");
  EXPECT_EQ(CountOf(R.Screen, " ► "), 9u) << R.Screen;
  EXPECT_TRANSCRIPT(Listed(6, ""), Left(Menu(R.Screen)));
  M.Setup(13, 1);
  std::string Down;
  for (int Index = 0; Index < 19; Index++) Down += "{DOWN}";  // to "Continue": the empty lines take one step each
  R = M.Run(Down + "{DOWN}");
  EXPECT_TRUE(Has(R.Screen, " ► Class Set 13\n ► Missing String\n ► Device Manager\n ► Boot Manager\n"
                            " ► Boot Maintenance Manager\n\n   Continue\n   Reset\n"))
      << R.Screen;
  R = M.Run(Down + "{ENTER}");
  EXPECT_TRUE(Has(R.Err, "frontdesk.efi returned EFI_SUCCESS")) << R.Err;
  // The fourth page library's entry opens the boot maintenance manager's main page.
  Machine Plain;
  R = Plain.Run("{DOWN}{DOWN}{DOWN}{ENTER}");
  EXPECT_TRUE(Has(R.Screen, "Boot Options")) << R.Screen;
}

// Without a form set of the front-page class (FrontPageAlone: frontdesk's code without the page
// libraries) the menu is the language question, two empty lines, "Continue" and "Reset".
TEST(FrontDeskImage, NoFormSetOfTheFrontPageClass) {
  PageRun R = RunPage("FrontPageAlone", "", "");
  EXPECT_TRANSCRIPT("\n\n\n\n\n\n\n"
                    "   Select Language            <English>                  This is the option\n"
                    "                                                         one adjusts to change\n"
                    "                                                         the language for the\n"
                    "   Continue                                              current system\n"
                    "   Reset\n",
                    R.Screen.substr(0, R.Screen.find("   Reset\n") + 9));
  EXPECT_FALSE(Has(R.Screen, " ► ")) << R.Screen;
}

// frontdesk's device manager page over the test devices a driver made before it (the NIC with two
// platform-setup form sets and a VLAN child, a form set on a handle without a device path): one
// "Network Device List" entry and the plain form set, the two MAC texts, the device's page with
// both of its form sets (one opened by the controller's device-path text), the plain form set
// opened by its GUID alone; not the form set the driver registers later.
TEST(FrontDeskImage, DeviceManagerOverTestDevices) {
  auto Show = [](const std::string &Keys) {
    return PageTop(RunPage("frontdesk", "", "{DOWN}{ENTER}" + Keys, "--driver DeviceManagerTestDriver").Screen);
  };
  const std::string Top = "┌──────────────────────────────────────────────────────────────────────────────┐\n";
  const std::string Bottom = "└──────────────────────────────────────────────────────────────────────────────┘\n";
  EXPECT_TRANSCRIPT(Top +
                    "│                               Device Manager                                 │\n" + Bottom +
                    "\n"
                    "   Devices List                                          Select the network\n"
                    " ► Network Device List                                   device according the\n"
                    " ► Plain Settings                                        MAC address\n"
                    "\n"
                    "\n"
                    "   Press ESC to exit.\n",
                    Show(""));
  EXPECT_TRANSCRIPT(Top +
                    "│                             Network Device List                              │\n" + Bottom +
                    "\n"
                    "   Network Device List                                   Network Device\n"
                    " ► MAC:52:54:00:12:34:56\n"
                    " ► MAC:52:54:00:12:34:56\\0064\n"
                    "\n"
                    "   Press ESC to exit.\n",
                    Show("{ENTER}"));
  EXPECT_TRANSCRIPT(Top +
                    "│                    Network Device MAC:52:54:00:12:34:56                      │\n" + Bottom +
                    "\n"
                    "   Network Device                                        A test form set\n"
                    " ► NIC Address Settings\n"
                    " ► NIC Boot Settings\n"
                    "\n"
                    "   Press ESC to exit.\n",
                    Show("{ENTER}{ENTER}"));
  EXPECT_TRUE(Has(Show("{ENTER}{ENTER}{ENTER}"), "│                            NIC Address Settings                              │\n"));
  std::string Plain = Show("{DOWN}{ENTER}");
  EXPECT_TRUE(Has(Plain, "Plain Settings") && Has(Plain, "   Nothing to set\n")) << Plain;
  // The driver's form set registered a second after the page was built (while the front page
  // waited) is not listed.
  PageRun R = RunPage("frontdesk", "", "{WAIT 3000}{DOWN}{ENTER}", "--driver DeviceManagerTestDriver");
  EXPECT_TRUE(Has(R.Log, "DeviceManagerTestDriver: late form set registered")) << R.Log;
  EXPECT_TRUE(Has(R.Screen, " ► Plain Settings") && !Has(R.Screen, "Late Settings")) << R.Screen;
}

// "Reset" resets cold at once; Escape does nothing on the front page; after a changed setting
// that needs a reset, leaving with "Continue" shows the prompt, which takes Enter only, then the
// machine resets.
TEST(FrontDeskImage, ResetAndThePrompt) {
  Machine M;
  PageRun R = M.Run("{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}");
  EXPECT_TRUE(Has(R.Err, "testbed: ResetSystem cold")) << R.Err;
  R = M.Run("{ESC}{ESC}");
  EXPECT_TRUE(Has(R.Screen, "   Select Language") && Has(R.Err, "no more keys will come")) << R.Err;
  M.Setup(0, 2);
  const std::string Change = "{DOWN}{ENTER}{ENTER}{F10}y{ESC}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}";
  R = M.Run(Change + "x");
  EXPECT_TRUE(Has(R.Screen, "│Configuration changed. Reset to apply it Now.│\n") &&
              Has(R.Screen, "│            Press ENTER to reset             │\n"))
      << R.Screen;
  EXPECT_TRUE(Has(R.Err, "no more keys will come")) << R.Err;
  R = M.Run(Change + "x{ENTER}");
  EXPECT_TRUE(Has(R.Err, "testbed: ResetSystem cold")) << R.Err;
}

// After a visit on a machine with a volume, efibootmgr reads the options the refresh wrote.
TEST(FrontDeskImage, EfibootmgrAfterAVisit) {
  ASSERT_TRUE(ToolsInstalled({"efibootmgr"}));
  Machine M;
  fs::create_directories(M.Base / "vol/EFI/BOOT");
  fs::copy_file(ImagePath("current", "TestbedExitImage.efi"), M.Base / "vol/EFI/BOOT/BOOTX64.EFI");
  PageRun R = M.Run("{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", "--fs " + (M.Base / "vol").string());
  EXPECT_TRUE(Has(R.Err, "frontdesk.efi returned EFI_SUCCESS")) << R.Err;
  std::string Out = Command("EFIVARFS_PATH=" + (M.Base / "vars").string() + "/ efibootmgr -v");
  EXPECT_TRUE(Has(Out, "BootOrder: 0000")) << Out;
  EXPECT_TRUE(std::regex_search(Out, std::regex("Boot0000\\* UEFI [^\n]*\tPciRoot\\(0x0\\)"))) << Out;
}

// frontdesk as the boot-manager menu: booted by its firmware file name from the firmware volume
// (the boot probe through the boot-manager library), it shows the page with the tests' form sets
// and "Continue" returns to the caller.
TEST(FrontDeskImage, StartedFromTheFirmwareVolume) {
  Machine M;
  M.Setup(2, 0);
  PageRun R = RunPage("BootProbe",
                      "file 'Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)'",
                      "{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}",
                      "--driver FrontPageTestDriver --efivarfs-import " + (M.Base / "vars").string());
  EXPECT_TRUE(Has(R.Screen, " ► Class Set 1\n ► Class Set 2\n ► Device Manager\n ► Boot Manager\n ► Boot Maintenance Manager\n")) << R.Screen;
  EXPECT_TRUE(Has(R.Log, "[Bds] Booting Boot Manager Menu.")) << R.Log;
  EXPECT_TRUE(Has(R.Screen, "ile: Success")) << R.Screen;  // the probe's line, wrapped at the grid's end
  EXPECT_TRUE(Has(R.Err, "BootProbe.efi returned EFI_SUCCESS")) << R.Err;
}

// frontdesk on the display console (`console = display`, the boot resolution from pcdset, 800x600
// unless Boot gives other values, and Setup's values) with Keys and Options, with or without
// formpainter: the last screen, the log and the errors.
ProgramRun DisplayRun(const std::string &Name, const std::string &Setup, bool Browser, const std::string &Keys,
                      const std::string &Options = "", std::string *Screen = nullptr,
                      const std::string &Boot = "PcdVideoHorizontalResolution=800 PcdVideoVerticalResolution=600") {
  std::string Base = testing::TempDir() + "frontdesk-display-" + Name + "-" + std::to_string(getpid());
  RemoveAtExit(Base + ".machine");
  RemoveAtExit(Base + ".keys");
  RemoveAtExit(Base + ".screen");
  WriteTextFile(Base + ".machine", "console = display\ngraphics-modes = 640x480,800x600,1024x768\nvirtual-clock = yes\n"
                                   "driver = knobvault\n" + std::string(Browser ? "driver = formpainter\n" : "") +
                                   "driver = pcdset " + Boot + " " + Setup + "\n");
  WriteTextFile(Base + ".keys", Keys);
  ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath("current", "frontdesk.efi"),
                                "--machine " + Base + ".machine --screen " + Base + ".screen --keys " + Base + ".keys " + Options,
                                Base);
  if (Screen != nullptr) *Screen = ScreenRows(ReadFile(Base + ".screen"));
  return Program;
}

// The log's lines starting with one of Prefixes, in order.
std::string LogLines(const std::string &Log, std::initializer_list<const char *> Prefixes) {
  std::string Out;
  for (const std::string &Line : Lines(Log)) {
    for (const char *Prefix : Prefixes) {
      if (Line.rfind(Prefix, 0) == 0) {
        Out += Line + "\n";
        break;
      }
    }
  }
  return Out;
}

// The "SetupConsoleMode:" lines of a display run that ends with "Continue" (success asserted).
std::string DisplaySwitches(const std::string &Name, const std::string &Setup, bool Browser = true,
                            const std::string &Keys = "{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", const std::string &Options = "") {
  ProgramRun Program = DisplayRun(Name, Setup, Browser, Keys, Options);
  EXPECT_TRUE(Has(Program.Err, "frontdesk.efi returned EFI_SUCCESS")) << Program.Err;
  return LogLines(Program.Log, {"SetupConsoleMode:"});
}

const std::string kSetup1024 = "PcdSetupVideoHorizontalResolution=1024 PcdSetupVideoVerticalResolution=768";

// The mode switch on the display console: a setup resolution other than the boot one sets the
// graphics mode and reconnects the text outputs when the page opens, and the boot mode again after
// "Continue"; equal resolutions change nothing; without a graphics output (the default machine)
// nothing is switched either. Without formpainter there is no form browser: the visit ends at once
// and the boot mode comes back all the same.
TEST(FrontDeskImage, ConsoleModeSwitch) {
  const std::string SetupThenBoot = "SetupConsoleMode: graphics mode 2 (1024x768), text outputs reconnected\n"
                                    "SetupConsoleMode: graphics mode 1 (800x600), text outputs reconnected\n";
  EXPECT_TRANSCRIPT(SetupThenBoot, DisplaySwitches("switch", kSetup1024));
  EXPECT_EQ(DisplaySwitches("equal", "PcdSetupVideoHorizontalResolution=800 PcdSetupVideoVerticalResolution=600"), "");
  EXPECT_TRANSCRIPT(SetupThenBoot, DisplaySwitches("nobrowser", kSetup1024, false));
  Machine M;
  PageRun R = M.Run("{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}");
  EXPECT_TRUE(Has(R.Err, "frontdesk.efi returned EFI_SUCCESS")) << R.Err;
  EXPECT_FALSE(Has(R.Log, "SetupConsoleMode:")) << R.Log;
}

const std::string kSetup800 = "PcdSetupVideoHorizontalResolution=800 PcdSetupVideoVerticalResolution=600";

// The text mode chosen in the boot maintenance manager (Console Options, Console Output Mode
// Select, 100 x 31 of the 800x600 display, committed) is the setup text size of every page: back
// on the front page the consoles switch to it, and the device manager and the boot manager page
// opened from there are drawn in it too. The change needs a reset; the run ends on the page.
TEST(FrontDeskImage, TextModeChosenInBootMaintenance) {
  const std::string ChooseMode = "{DOWN}{DOWN}{DOWN}{ENTER}"     // the boot maintenance manager
                                 "{DOWN}{DOWN}{ENTER}"           // Console Options
                                 "{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}"  // Console Output Mode Select
                                 "{ENTER}{DOWN}{ENTER}"          // 100 x 31
                                 "{DOWN}{ENTER}"                 // Commit Changes and Exit
                                 "{ESC}{ESC}";                   // back on the front page
  std::string Screen;
  ProgramRun Program = DisplayRun("textmode", kSetup800, true, ChooseMode, "", &Screen);
  EXPECT_TRANSCRIPT("SetupConsoleMode: text mode 2 (100x31)\n", LogLines(Program.Log, {"SetupConsoleMode:"}));
  EXPECT_TRANSCRIPT("\n\n\n\n\n\n\n"
                    "   Select Language                  <English>                         This is the option one\n"
                    "                                                                      adjusts to change the\n"
                    " ► Device Manager                                                     language for the current\n"
                    " ► Boot Manager                                                       system\n"
                    " ► Boot Maintenance Manager\n"
                    "\n"
                    "   Continue\n"
                    "   Reset\n",
                    Screen.substr(0, Screen.find("   Reset\n") + 9));
  EXPECT_EQ(Lines(Screen).size(), 31u) << Screen;
  DisplayRun("textmode-devices", kSetup800, true, ChooseMode + "{DOWN}{ENTER}", "", &Screen);
  std::string Frame;
  for (int Index = 0; Index < 98; Index++) Frame += "─";
  EXPECT_TRANSCRIPT("┌" + Frame + "┐\n"
                    "│                                         Device Manager                                           │\n"
                    "└" + Frame + "┘\n"
                    "\n"
                    "   Devices List\n"
                    "\n"
                    "\n"
                    "   Press ESC to exit.\n",
                    PageTop(Screen));

  DisplayRun("textmode-boot-manager", kSetup800, true, ChooseMode + "{DOWN}{DOWN}{ENTER}", "", &Screen);
  EXPECT_EQ(Lines(Screen).size(), 31u) << Screen;
  EXPECT_TRANSCRIPT("┌" + Frame + "┐\n"
                    "│                                          Boot Manager                                            │\n"
                    "└" + Frame + "┘\n"
                    "\n"
                    "\n"
                    "   Boot Manager Menu\n"
                    "\n"
                    "\n"
                    "   Use the <↑> and <↓> keys to choose a boot option, the <Enter>\n"
                    "   key to select a boot option, and the <Esc> key to exit the Boot\n"
                    "   Manager Menu.\n",
                    PageTop(Screen));
}

// A boot from the boot manager page (the volume's \EFI\BOOT\BOOTX64.EFI, our shell, left with
// "exit") runs in the boot mode and comes back to the page in the setup mode. With a setup
// resolution of its own (1024x768 over the boot 800x600) both are set and the text outputs
// reconnected each way; with equal resolutions a text mode the booted image set (the shell's
// "mode 128 40") goes back to the setup text size. The page is shown again, then Escape and
// "Continue".
TEST(FrontDeskImage, BootFromTheBootManagerPageReturnsInSetupMode) {
  Machine M;
  fs::create_directories(M.Base / "vol/EFI/BOOT");
  fs::copy_file(ImagePath("current", "Shell.efi"), M.Base / "vol/EFI/BOOT/BOOTX64.EFI");
  const std::string Volume = "--fs " + (M.Base / "vol").string();
  const std::string Boot = "{DOWN}{DOWN}{ENTER}{ENTER}{ESC}";  // Boot Manager, the volume; the shell's count-down
  const std::string Back = "exit{ENTER}";
  std::string Screen;
  ProgramRun Program = DisplayRun("boot", kSetup1024, true, Boot + Back, Volume, &Screen);
  const auto Steps = {"SetupConsoleMode:", "[Bds]Booting", "Image Return Status"};
  EXPECT_TRANSCRIPT("SetupConsoleMode: graphics mode 2 (1024x768), text outputs reconnected\n"
                    "SetupConsoleMode: graphics mode 1 (800x600), text outputs reconnected\n"
                    "[Bds]Booting UEFI Hard Drive\n"
                    "Image Return Status = Success\n"
                    "SetupConsoleMode: graphics mode 2 (1024x768), text outputs reconnected\n",
                    LogLines(Program.Log, Steps));
  EXPECT_TRUE(Has(Screen, "│                                Boot Manager                                  │\n") &&
              Has(Screen, "   UEFI Hard Drive ") && !Has(Screen, "Press any key"))
      << Screen;
  Program = DisplayRun("boot-continue", kSetup1024, true, Boot + Back + "{ESC}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", Volume);
  EXPECT_TRUE(Has(Program.Err, "frontdesk.efi returned EFI_SUCCESS")) << Program.Err;
  EXPECT_TRUE(Has(LogLines(Program.Log, Steps), "Image Return Status = Success\n"
                                                "SetupConsoleMode: graphics mode 2 (1024x768), text outputs reconnected\n"
                                                "SetupConsoleMode: graphics mode 1 (800x600), text outputs reconnected\n"))
      << Program.Log;

  const std::string Equal1024 = "PcdVideoHorizontalResolution=1024 PcdVideoVerticalResolution=768";
  Program = DisplayRun("boot-textmode", kSetup1024, true, Boot + "mode 128 40{ENTER}" + Back, Volume, &Screen, Equal1024);
  EXPECT_TRANSCRIPT("[Bds]Booting UEFI Hard Drive\n"
                    "Image Return Status = Success\n"
                    "SetupConsoleMode: text mode 0 (80x25)\n",
                    LogLines(Program.Log, Steps));
  EXPECT_EQ(Lines(Screen).size(), 25u) << Screen;
  EXPECT_TRUE(Has(Screen, "   UEFI Hard Drive ")) << Screen;
}

// systemd-boot (the Debian package's systemd-bootx64.efi) as a volume's boot file, chosen on the
// boot manager page: its loader entry starts our shell, which writes a file on the volume and
// exits; systemd-boot's menu is left with Q and the page is back; Escape, then "Continue".
TEST(FrontDeskImage, SystemdBootFromThePage) {
  const std::string SystemdBoot = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi";
  ASSERT_TRUE(FileExists(SystemdBoot)) << "systemd-boot-efi is installed by ./fw";
  Machine M;
  fs::path Vol = M.Base / "vol";
  fs::create_directories(Vol / "EFI/BOOT");
  fs::create_directories(Vol / "loader/entries");
  fs::copy_file(SystemdBoot, Vol / "EFI/BOOT/BOOTX64.EFI");
  fs::copy_file(ImagePath("current", "Shell.efi"), Vol / "shell.efi");
  std::ofstream(Vol / "loader/loader.conf") << "timeout 0\ndefault shell.conf\n";
  std::ofstream(Vol / "loader/entries/shell.conf")
      << "title Shell\nefi /shell.efi\noptions shell.efi -nostartup -exit echo chained > fs0:\\chained.txt\n";
  PageRun R = M.Run("{DOWN}{DOWN}{ENTER}{ENTER}{WAIT 20000}Q{ESC}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", "--fs " + Vol.string());
  EXPECT_TRUE(Has(R.Log, "[Bds]Booting UEFI")) << R.Log;
  EXPECT_TRUE(fs::exists(M.Base / "vars/LoaderEntrySelected-4a67b082-0a4c-41cf-b6c7-440b29bb8c4f"))
      << "systemd-boot ran and chose its entry";
  EXPECT_TRUE(Has(ReadFile((Vol / "chained.txt").string()), "c\0h\0a\0i\0n\0e\0d\0")) << "the shell ran";
  EXPECT_TRUE(Has(R.Err, "frontdesk.efi returned EFI_SUCCESS")) << R.Err << R.Screen;
}

// Once as a person would: tmux runs the testbed in a terminal with frontdesk; the pane shows the
// page, and Down four times and Enter ("Continue") end the program with success.
TEST(FrontDeskImage, InATerminal) {
  ASSERT_TRUE(ToolsInstalled({"tmux"}));
  testbed::test::UseOwnTmuxFolder();
  Machine M;
  std::string Socket = "frontdesk-" + std::to_string(getpid());
  std::string Tmux = "tmux -L " + Socket + " ";
  std::string Done = (M.Base / "done").string();
  std::string Line = std::string(TESTBED_PROGRAM) + " --driver knobvault --driver formpainter --virtual-clock " +
                        "--debug-log " + (M.Base / "terminal.log").string() + " " + ImagePath("current", "frontdesk.efi") +
                        "; echo exit $? > " + Done;
  ASSERT_EQ(std::system((Tmux + "-f /dev/null new-session -d -x 80 -y 25 " + ShellQuoteForSh(Line)).c_str()), 0);
  std::string Shown;
  for (int Try = 0; Try < 100 && !Has(Shown, "Continue"); Try++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Shown = Command(Tmux + "capture-pane -p -t 0");
  }
  EXPECT_TRUE(Has(Shown, "   Select Language            <English>") && Has(Shown, " ► Device Manager") &&
              Has(Shown, " ► Boot Manager") && Has(Shown, "   Continue") && Has(Shown, "   Reset"))
      << Shown;
  for (const char *Key : {"Down", "Down", "Down", "Down", "Enter"}) {
    std::system((Tmux + "send-keys -t 0 " + Key).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int Try = 0; Try < 100 && !fs::exists(Done); Try++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::system((Tmux + "kill-server 2>/dev/null").c_str());
  EXPECT_EQ(ReadFile(Done), "exit 0\n");
}

}  // namespace

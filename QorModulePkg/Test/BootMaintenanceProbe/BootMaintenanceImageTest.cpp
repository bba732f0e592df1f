// The boot maintenance manager inside a real image (BootMaintenanceProbe, current release) under
// the testbed's form browser with formpainter, on a grid driven by key scripts, over variables
// kept as an efivarfs dump: the run starts from the dump (so that efibootmgr's edits reach the
// pages) and writes back to it (so that efibootmgr shows what a commit wrote). The delete and
// order pages run inside frontdesk, through its boot maintenance entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <TestSupport/HostCommand.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

namespace fs = std::filesystem;
using namespace testbed::test;

constexpr const char *kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

std::string Le16(uint16_t Value) { return std::string{char(Value & 0xFF), char(Value >> 8)}; }
std::string Le32(uint32_t Value) { return Le16(uint16_t(Value)) + Le16(uint16_t(Value >> 16)); }
std::string Ucs2(const std::u16string &Text) {
  std::string Bytes;
  for (char16_t C : Text) Bytes += Le16(C);
  return Bytes + Le16(0);
}
std::string FilePath(const std::u16string &Name) {
  std::string Node = Ucs2(Name);
  return std::string("\x04\x04", 2) + Le16(uint16_t(4 + Node.size())) + Node + std::string("\x7f\xff\x04\x00", 4);
}
std::string LoadOption(const std::u16string &Description, const std::u16string &Path, uint32_t Attributes = 1) {
  std::string P = FilePath(Path);
  return Le32(Attributes) + Le16(uint16_t(P.size())) + Ucs2(Description) + P;
}
std::string Order(const std::vector<uint16_t> &Numbers) {
  std::string Bytes;
  for (uint16_t Number : Numbers) Bytes += Le16(Number);
  return Bytes;
}

// The screen's rows down to the last that is not empty before the key bar.
std::string Page(const std::string &Screen) { return Screen.substr(0, Screen.find("\n\n\n\n")) + "\n"; }

const std::string kFrameTop = "┌──────────────────────────────────────────────────────────────────────────────┐\n";
const std::string kFrameBottom = "└──────────────────────────────────────────────────────────────────────────────┘\n";
const std::string kTitle = kFrameTop + "│                          Boot Maintenance Manager                            │\n" +
                           kFrameBottom + "\n";

class BootMaintenanceImage : public testing::Test {
 protected:
  fs::path Base, Vars, Volume;
  int Runs = 0;
  std::string Image = "BootMaintenanceProbe.efi";
  void SetUp() override {
    Base = fs::path(testing::TempDir()) / ("bootmaintenance-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Base);
    Vars = Base / "efivars";
    Volume = Base / "volume";
    fs::create_directories(Vars);
    fs::create_directories(Volume);
  }
  void TearDown() override { fs::remove_all(Base); }

  void Set(const std::string &Name, const std::string &Data) {
    WriteTextFile((Vars / (Name + "-" + kGlobal)).string(), Le32(7) + Data);
  }
  // Two boot options, "First" (0) and "Second" (1), in that order.
  void TwoOptions() {
    Set("Boot0000", LoadOption(u"First", u"\\EFI\\first.efi"));
    Set("Boot0001", LoadOption(u"Second", u"\\EFI\\second.efi"));
    Set("BootOrder", Order({0, 1}));
  }
  std::string Efi(const std::string &Tool) { return testbed::test::HostCommandOutput("EFIVARFS_PATH='" + Vars.string() + "/' " + Tool + " 2>&1"); }

  struct PageRun {
    std::string Screen;
    std::string Log;
  };
  // Runs the image (the probe unless a test chooses another) typing Keys, with the volume as a file system when WithVolume; the grid is
  // written when the keys have run out and the image waits (or when it ends).
  PageRun Show(const std::string &Keys, bool WithVolume = false, const std::string &Arguments = "",
               const std::string &Grid = "80x25") {
    WriteTextFile((Base / "keys").string(), Keys);
    std::string Options = "--driver knobvault --driver formpainter --virtual-clock --grid " + Grid + " --screen " +
                          (Base / "screen").string() + " --keys " + (Base / "keys").string() + " --efivarfs " +
                          Vars.string() + " --efivarfs-import " + Vars.string() +
                          (WithVolume ? " --fs " + Volume.string() + ",label=BOOT" : "");
    ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath("current", Image) + Arguments, Options,
                                  (Base / ("run" + std::to_string(Runs++))).string());
    return {ScreenRows(ReadFile((Base / "screen").string())), Program.Log + Program.Err};
  }
};

// The main page over two boot options: the gotos, "Boot From File", "Boot Next Value" with no
// "BootNext" and the time-out from "Timeout".
TEST_F(BootMaintenanceImage, MainPage) {
  TwoOptions();
  Set("Timeout", Le16(3));
  EXPECT_TRANSCRIPT(kTitle +
                    " ► Boot Options                                          Modify system boot\n"
                    " ► Driver Options                                        options\n"
                    " ► Console Options\n"
                    " ► Boot From File\n"
                    "\n"
                    "   Boot Next Value            <NONE>\n"
                    "   Auto Boot Time-out         [3]\n",
                    Page(Show("").Screen));
}

// Without any boot option the page has no "Boot Next Value".
TEST_F(BootMaintenanceImage, MainPageWithoutBootOptions) {
  EXPECT_TRANSCRIPT(kTitle +
                    " ► Boot Options                                          Modify system boot\n"
                    " ► Driver Options                                        options\n"
                    " ► Console Options\n"
                    " ► Boot From File\n"
                    "\n"
                    "   Auto Boot Time-out         [0]\n",
                    Page(Show("").Screen));
}

// Choosing "Second" and saving writes "BootNext" 0001 (efibootmgr reads it from the dump); the
// next run shows it chosen; "NONE" deletes it again. Only "BootNext" changes.
TEST_F(BootMaintenanceImage, BootNext) {
  TwoOptions();
  const std::string Save = "{F10}Y";
  Show("{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{UP}{ENTER}" + Save);  // from NONE up to Second
  EXPECT_EQ(Efi("efibootmgr -v"),
            "BootNext: 0001\n"
            "BootOrder: 0000,0001\n"
            "Boot0000* First\tFile(\\EFI\\first.efi)\n"
            "Boot0001* Second\tFile(\\EFI\\second.efi)\n");
  EXPECT_TRUE(Has(Show("").Screen, "   Boot Next Value            <Second>\n"));
  Show("{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{DOWN}{ENTER}" + Save);  // from Second down to NONE
  EXPECT_EQ(Efi("efibootmgr"), "BootOrder: 0000,0001\nBoot0000* First\nBoot0001* Second\n");
  EXPECT_FALSE(fs::exists(Vars / (std::string("Timeout-") + kGlobal)));
}

// The time-out typed on the main page is "Timeout", 2 bytes, as efibootmgr shows it.
TEST_F(BootMaintenanceImage, TimeOut) {
  TwoOptions();
  Show("{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}7{ENTER}{F10}Y");
  EXPECT_EQ(Efi("efibootmgr"), "Timeout: 7 seconds\nBootOrder: 0000,0001\nBoot0000* First\nBoot0001* Second\n");
  EXPECT_EQ(ReadFile((Vars / (std::string("Timeout-") + kGlobal)).string()), Le32(7) + Le16(7));
}

// Edits made with efibootmgr on the dump are the next run's state: a new order, "BootNext" and
// the time-out show on the page; a deleted option leaves the choices.
TEST_F(BootMaintenanceImage, EfibootmgrEditsReachThePage) {
  TwoOptions();
  Efi("efibootmgr -o 0001,0000");
  Efi("efibootmgr -n 0000");
  Efi("efibootmgr -t 9");
  std::string Screen = Show("").Screen;
  EXPECT_TRUE(Has(Screen, "   Boot Next Value            <First>\n")) << Screen;
  EXPECT_TRUE(Has(Screen, "   Auto Boot Time-out         [9]\n")) << Screen;
  Screen = Show("{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}").Screen;
  EXPECT_TRUE(Has(Screen, "│ Second    │\n") && Has(Screen, "│ First     │\n")) << Screen;
  EXPECT_LT(Screen.find("Second    │"), Screen.find("First     │")) << Screen;
  Efi("efibootmgr -b 1 -B");
  Screen = Show("{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}").Screen;
  EXPECT_FALSE(Has(Screen, "Second")) << Screen;
}

// "Boot From File" boots the file chosen in the explorer (our shell, then systemd-boot, which
// chains the shell through its loader entry); when the image returns the explorer is shown again.
TEST_F(BootMaintenanceImage, BootFromFile) {
  TwoOptions();
  fs::copy_file(ImagePath("current", "Shell.efi"), Volume / "shell.efi");
  fs::copy_file("/usr/lib/systemd/boot/efi/systemd-bootx64.efi", Volume / "systemd-bootx64.efi");
  const std::string Explorer = kFrameTop +
                               "│                                File Explorer                                 │\n" +
                               kFrameBottom;
  const std::string ToFiles = "{DOWN}{DOWN}{DOWN}{ENTER}{ENTER}{DOWN}{DOWN}{DOWN}";
  PageRun R = Show(ToFiles + "{ENTER}{ESC}exit{ENTER}", true);
  EXPECT_TRUE(Has(R.Log, "[Bds]Booting shell.efi")) << R.Log;
  EXPECT_TRUE(Has(R.Log, "Image Return Status = Success")) << R.Log;
  EXPECT_TRUE(R.Screen.rfind(Explorer, 0) == 0 && Has(R.Screen, "   systemd-bootx64.efi\n")) << R.Screen;

  fs::create_directories(Volume / "loader/entries");
  std::ofstream(Volume / "loader/loader.conf") << "timeout 0\ndefault shell.conf\n";
  std::ofstream(Volume / "loader/entries/shell.conf")
      << "title Shell\nefi /shell.efi\noptions shell.efi -nostartup -exit echo chained-from-systemd-boot\n";
  R = Show(ToFiles + "{DOWN}{DOWN}{ENTER}{WAIT 20000}Q", true);  // the last file: systemd-boot
  EXPECT_TRUE(Has(R.Log, "[Bds]Booting systemd-bootx64.efi")) << R.Log;
  EXPECT_TRUE(fs::exists(Vars / "LoaderEntrySelected-4a67b082-0a4c-41cf-b6c7-440b29bb8c4f"))
      << "systemd-boot ran and chose its entry";
  EXPECT_TRUE(R.Screen.rfind(Explorer, 0) == 0) << R.Screen;
}

// Nine form sets of the boot-maintenance class are listed in the order of their package lists
// (the list grows past its first eight entries; a grid of 31 rows shows them all); the fifth list's form set of the class is its
// second, behind one of the front-page class, which is not listed. A goto opens the form set.
TEST_F(BootMaintenanceImage, FormSetsOfTheClass) {
  TwoOptions();
  std::string Sets;
  for (int Index = 1; Index <= 9; Index++) Sets += " ► Driver Set " + std::to_string(Index) + "\n";
  PageRun R = Show("", false, " classes", "80x31");
  EXPECT_TRANSCRIPT(kTitle +
                    " ► Boot Options                                          Modify system boot\n"
                    " ► Driver Options                                        options\n"
                    " ► Console Options\n"
                    " ► Boot From File\n" +
                    Sets +
                    "\n"
                    "   Boot Next Value            <NONE>\n"
                    "   Auto Boot Time-out         [0]\n",
                    Page(R.Screen));
  R = Show("{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", false, " classes");
  EXPECT_TRUE(Has(R.Screen, "A form set of the boot-maintenance class")) << R.Screen;
}

// "Add Boot Option": the file chosen in the explorer opens the description form in a browser of
// its own; with the description left empty and "abc" as optional data, "Commit Changes and
// Exit" writes "Boot0003" (0002 is the volume's own option) named after its variable, at the
// end of "BootOrder", with the optional data as UCS-2. Back on the main page (built once) the
// "Boot Next Value" choices hold the new option.
TEST_F(BootMaintenanceImage, NewBootOptionFromAFile) {
  TwoOptions();
  fs::copy_file(ImagePath("current", "Shell.efi"), Volume / "shell.efi");
  const std::string ToDescription = "{ENTER}{DOWN}{ENTER}{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}";
  PageRun R = Show(ToDescription, true);
  EXPECT_TRANSCRIPT(kFrameTop + "│                       Modify Boot Option Description                         │\n" +
                        kFrameBottom +
                        "\n"
                        "   shell.efi\n"
                        "\n"
                        "   Input the description      _\n"
                        "   Input Optional Data        _\n"
                        "\n"
                        "   Commit Changes and Exit\n"
                        "   Discard Changes and Exit\n",
                    Page(R.Screen));
  R = Show(ToDescription + "{DOWN}{ENTER}abc{ENTER}{DOWN}{ENTER}{UP}{UP}{UP}{UP}{ENTER}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}",
           true);
  std::string Listed = Efi("efibootmgr -v");
  EXPECT_TRUE(Has(Listed, "BootOrder: 0000,0001,0002,0003\n")) << Listed;
  EXPECT_TRUE(Has(Listed, "Boot0003* Boot0003\tPciRoot(0x0)/Pci(0x1,0x1)/Ata(0,0,0)/HD(1,MBR,0x51ae0001,0x800,0x1ff800)/"
                          "File(\\shell.efi)a.b.c...\n"))
      << Listed;
  std::string Option = ReadFile((Vars / (std::string("Boot0003-") + kGlobal)).string());
  EXPECT_EQ(Option.substr(Option.size() - 8), Ucs2(u"abc"));
  EXPECT_TRUE(Has(R.Screen, "│ Boot0003           │\n") && Has(R.Screen, "│ NONE               │\n")) << R.Screen;
}

// "Add Driver Option Using File": the description form of driver options with "Load Option
// Reconnect" on (its default); the commit writes "Driver0000" active with force-reconnect and
// "DriverOrder", as efibootmgr lists driver options.
TEST_F(BootMaintenanceImage, NewDriverOptionFromAFile) {
  TwoOptions();
  fs::copy_file(ImagePath("current", "formpainter.efi"), Volume / "driver.efi");  // a driver of ours
  Show("{DOWN}{ENTER}{DOWN}{ENTER}{DOWN}{ENTER}{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}{ENTER}Test driver{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}",
       true);
  std::string Listed = Efi("efibootmgr -r");
  EXPECT_TRUE(Has(Listed, "DriverOrder: 0000\n") && Has(Listed, "Driver0000* Test driver\n")) << Listed;
  std::string Option = ReadFile((Vars / (std::string("Driver0000-") + kGlobal)).string());
  ASSERT_GE(Option.size(), 8u);
  EXPECT_EQ(Option.substr(4, 4), Le32(3));  // active and force-reconnect
}

// ---- The pages of frontdesk's boot maintenance entry (its fourth, below the boot manager page) ----

class BootMaintenanceFrontDesk : public BootMaintenanceImage {
 protected:
  void SetUp() override {
    BootMaintenanceImage::SetUp();
    Image = "frontdesk.efi";
  }
  // Three boot options and a hidden one listed second in "BootOrder"; three driver options.
  void Options() {
    Set("Boot0000", LoadOption(u"First", u"\\EFI\\first.efi"));
    Set("Boot0001", LoadOption(u"Second", u"\\EFI\\second.efi"));
    Set("Boot0002", LoadOption(u"Third", u"\\EFI\\third.efi"));
    Set("Boot0003", LoadOption(u"Hidden", u"\\EFI\\hidden.efi", 9));  // active and hidden
    Set("BootOrder", Order({0, 3, 1, 2}));
    Set("Driver0000", LoadOption(u"Driver A", u"\\EFI\\a.efi"));
    Set("Driver0001", LoadOption(u"Driver B", u"\\EFI\\b.efi"));
    Set("Driver0002", LoadOption(u"Driver C", u"\\EFI\\c.efi"));
    Set("DriverOrder", Order({0, 1, 2}));
  }
  // frontdesk's boot maintenance entry, then Keys on its main page.
  PageRun Pages(const std::string &Keys) { return Show("{DOWN}{DOWN}{DOWN}{ENTER}" + Keys); }
  bool Exists(const std::string &Name) { return fs::exists(Vars / (Name + "-" + kGlobal)); }
};

// From the main page: "Boot Options" or "Driver Options", then their delete or order page.
const std::string kBootDelete = "{ENTER}{DOWN}{DOWN}{ENTER}", kBootOrder = "{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}";
const std::string kDriverDelete = "{DOWN}{ENTER}{DOWN}{DOWN}{ENTER}", kDriverOrder = "{DOWN}{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}";
const std::string kBootListed = "BootOrder: 0000,0003,0001,0002\n"
                                "Boot0000* First\tFile(\\EFI\\first.efi)\n"
                                "Boot0001* Second\tFile(\\EFI\\second.efi)\n"
                                "Boot0002* Third\tFile(\\EFI\\third.efi)\n"
                                "Boot0003* Hidden\tFile(\\EFI\\hidden.efi)\n";

// The boot delete page lists the visible options; "Second" marked and committed is taken out of
// "BootOrder", its "Boot0001" is deleted and so is the "BootNext" that named it; the main page's
// "Boot Next Value" no longer offers it.
TEST_F(BootMaintenanceFrontDesk, BootDeletePage) {
  Options();
  Set("BootNext", Le16(1));
  std::string Screen = Pages(kBootDelete).Screen;
  EXPECT_TRANSCRIPT(kFrameTop + "│                             Delete Boot Option                               │\n" +
                        kFrameBottom +
                        "\n"
                        "   First                      [ ]                        \\EFI\\first.efi\n"
                        "   Second                     [ ]\n"
                        "   Third                      [ ]\n"
                        "\n"
                        "   Commit Changes and Exit\n"
                        "   Discard Changes and Exit\n",
                    Page(Screen));
  // Back on the main page after the commit, "Boot Next Value" offers the options left.
  Screen = Pages(kBootDelete + "{DOWN}{ENTER}{DOWN}{DOWN}{ENTER}{ESC}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}").Screen;
  EXPECT_TRUE(Has(Screen, "│ First    │\n") && Has(Screen, "│ Third    │\n") && Has(Screen, "│ NONE     │\n") &&
              !Has(Screen, "Second"))
      << Screen;
  EXPECT_EQ(Efi("efibootmgr -v"),
            "BootOrder: 0000,0003,0002\n"
            "Boot0000* First\tFile(\\EFI\\first.efi)\n"
            "Boot0002* Third\tFile(\\EFI\\third.efi)\n"
            "Boot0003* Hidden\tFile(\\EFI\\hidden.efi)\n");
  EXPECT_FALSE(Exists("Boot0001"));
  EXPECT_FALSE(Exists("BootNext"));
  EXPECT_TRUE(Exists("DriverOrder") && Exists("Driver0001"));
}

// On the boot order page "Third" moved to the top and committed: the visible options in the new
// order, the hidden one behind them. The next run shows that order; a move left by "Discard
// Changes and Exit" writes nothing.
TEST_F(BootMaintenanceFrontDesk, BootOrderPage) {
  Options();
  Pages(kBootOrder + "{ENTER}{DOWN}{DOWN}++{ENTER}{DOWN}{ENTER}");
  std::string Listed = Efi("efibootmgr");
  EXPECT_TRUE(Has(Listed, "BootOrder: 0002,0000,0001,0003\n")) << Listed;
  std::string Screen = Pages(kBootOrder).Screen;
  EXPECT_TRUE(Has(Screen, "   Change the order           <Third>                    Change the order\n"
                          "                              <First>\n"
                          "                              <Second>\n"))
      << Screen;
  std::string Before = ReadFile((Vars / (std::string("BootOrder-") + kGlobal)).string());
  Pages(kBootOrder + "{ENTER}-{ENTER}{DOWN}{DOWN}{ENTER}");
  EXPECT_EQ(ReadFile((Vars / (std::string("BootOrder-") + kGlobal)).string()), Before);
}

// Boot delete marks left by "Discard Changes and Exit" are dropped: the commit on the driver
// delete page then deletes only the driver option marked there ("Driver B"), every boot option
// stays. The driver order page moves "Driver C" up and writes "DriverOrder".
TEST_F(BootMaintenanceFrontDesk, DriverDeleteAndOrderPages) {
  Options();
  Pages(kBootDelete + "{ENTER}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{ESC}" + kDriverDelete + "{DOWN}{ENTER}{DOWN}{DOWN}{ENTER}");
  EXPECT_EQ(Efi("efibootmgr -v"), kBootListed);
  EXPECT_EQ(Efi("efibootmgr -r -v"),
            "DriverOrder: 0000,0002\n"
            "Driver0000* Driver A\tFile(\\EFI\\a.efi)\n"
            "Driver0002* Driver C\tFile(\\EFI\\c.efi)\n");
  EXPECT_FALSE(Exists("Driver0001"));
  std::string Screen = Pages(kDriverOrder).Screen;
  EXPECT_TRUE(Has(Screen, "<Driver A>") && Has(Screen, "<Driver C>") && !Has(Screen, "Driver B")) << Screen;
  Pages(kDriverOrder + "{ENTER}{DOWN}+{ENTER}{DOWN}{ENTER}");
  EXPECT_EQ(Efi("efibootmgr -r"), "DriverOrder: 0002,0000\nDriver0000* Driver A\nDriver0002* Driver C\n");
  EXPECT_EQ(Efi("efibootmgr -v"), kBootListed);
}

// "Boot From File" inside frontdesk on the display console, whose setup resolution (1024x768) is
// not the boot one (800x600): the shell chosen in the explorer runs in the boot mode, and when it
// returns the explorer is shown again in the setup mode.
TEST_F(BootMaintenanceFrontDesk, BootFromFileSwitchesToTheBootModeAndBack) {
  fs::copy_file(ImagePath("current", "Shell.efi"), Volume / "shell.efi");
  const std::string Machine = (Base / "display.machine").string();
  WriteTextFile(Machine, "console = display\ngraphics-modes = 640x480,800x600,1024x768\nvirtual-clock = yes\n"
                         "driver = knobvault\ndriver = formpainter\n"
                         "driver = pcdset PcdVideoHorizontalResolution=800 PcdVideoVerticalResolution=600 "
                         "PcdSetupVideoHorizontalResolution=1024 PcdSetupVideoVerticalResolution=768\n");
  // The entry, "Boot From File", the volume, the shell (below the explorer's two new-item lines).
  WriteTextFile((Base / "keys").string(),
                "{DOWN}{DOWN}{DOWN}{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}{ESC}exit{ENTER}");
  ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath("current", "frontdesk.efi"),
                                "--machine " + Machine + " --screen " + (Base / "screen").string() + " --keys " +
                                    (Base / "keys").string() + " --fs " + Volume.string() + ",label=BOOT",
                                (Base / "display").string());
  std::string Switches;
  for (const std::string &Line : Lines(Program.Log)) {
    if (Line.rfind("SetupConsoleMode:", 0) == 0 || Line.rfind("[Bds]Booting", 0) == 0 || Has(Line, "Return Status")) {
      Switches += Line + "\n";
    }
  }
  EXPECT_TRANSCRIPT("SetupConsoleMode: graphics mode 2 (1024x768), text outputs reconnected\n"
                    "SetupConsoleMode: graphics mode 1 (800x600), text outputs reconnected\n"
                    "[Bds]Booting shell.efi\n"
                    "Image Return Status = Success\n"
                    "SetupConsoleMode: graphics mode 2 (1024x768), text outputs reconnected\n",
                    Switches);
  std::string Screen = ScreenRows(ReadFile((Base / "screen").string()));
  EXPECT_TRUE(Screen.rfind(kFrameTop + "│                                File Explorer                                 │\n", 0) == 0 &&
              Has(Screen, "   shell.efi\n"))
      << Screen;
}

}  // namespace

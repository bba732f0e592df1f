// The file explorer inside a real image (FileExplorerProbe) of each release, under the testbed's
// form browser with formpainter started as a driver, on a grid driven by key scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

namespace fs = std::filesystem;
using namespace testbed::test;

const std::string kRelease = FILE_EXPLORER_RELEASE;

struct ExplorerRun {
  std::string Screen;  // the grid's text rows when the run ended
  std::string Log;
  std::string Err;
};

// The probe's own lines of the debug log, without their prefix.
std::string ProbeLines(const std::string &Log) {
  std::string Out;
  for (const std::string &Line : LinesStartingWith(Log, "FileExplorerProbe: ")) Out += Line + "\n";
  return Out;
}

// Rows First .. First + Count - 1 of a screen.
std::string Lines(const std::string &Screen, size_t First, size_t Count) {
  std::string Out;
  size_t At = 0;
  for (size_t Row = 0; Row < First + Count && At <= Screen.size(); Row++) {
    size_t End = Screen.find('\n', At);
    if (End == std::string::npos) End = Screen.size();
    if (Row >= First) Out += Screen.substr(At, End - At) + "\n";
    At = End + 1;
  }
  return Out;
}

class FileExplorerImage : public testing::Test {
 protected:
  fs::path Base;
  int Runs = 0;
  void SetUp() override {
    Base = fs::path(testing::TempDir()) / ("fileexplorer-" + kRelease + "-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Base);
    fs::create_directories(Base / "one/EFI/BOOT");
    fs::create_directories(Base / "two");
    std::ofstream(Base / "one/EFI/BOOT/BOOTX64.EFI") << "MZ";
    std::ofstream(Base / "one/EFI/BOOT/readme.txt") << "text";
    std::ofstream(Base / "one/EFI/BOOT/NOTES") << "no extension";
    std::ofstream(Base / "one/EFI/BOOT/.profile") << "only a leading dot";
    std::ofstream(Base / "one/hello.efi") << "MZ";
    std::ofstream(Base / "two/data.bin") << "data";
  }
  void TearDown() override { fs::remove_all(Base); }

  // Runs the probe with Arguments on volumes "one" (label ONE) and "two" (label TWO), typing Keys;
  // when the keys have run out and the image waits, the run ends with the grid written.
  ExplorerRun Run(const std::string &Arguments, const std::string &Keys) {
    WriteTextFile((Base / "keys").string(), Keys);
    std::string Options = "--driver knobvault --driver formpainter --virtual-clock --grid 80x25 --screen " +
                          (Base / "screen").string() + " --keys " + (Base / "keys").string() + " --fs " +
                          (Base / "one").string() + ",label=ONE --fs " + (Base / "two").string() + ",label=TWO";
    ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath(kRelease, "FileExplorerProbe.efi") + " " + Arguments,
                                  Options, (Base / ("run" + std::to_string(Runs++))).string());
    ExplorerRun Result;
    Result.Screen = ScreenRows(ReadFile((Base / "screen").string()));
    Result.Log = Program.Log;
    Result.Err = Program.Err;
    return Result;
  }
};

const std::string kOne = "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)";

// Keys: Enter on the first volume, then on a directory page the entries follow the two creation
// lines and a blank line (so the first entry is three Downs away).
const std::string kEnterOne = "{ENTER}";
std::string Down(int Count) {
  std::string Keys;
  for (int I = 0; I < Count; I++) Keys += "{DOWN}";
  return Keys;
}

TEST_F(FileExplorerImage, TheVolumesPageShowsLabelsAndPaths) {
  ExplorerRun R = Run("bare", "");
  EXPECT_TRANSCRIPT("┌──────────────────────────────────────────────────────────────────────────────┐\n"
                    "│                                File Explorer                                 │\n"
                    "└──────────────────────────────────────────────────────────────────────────────┘\n"
                    "\n"
                    " ► ONE,\n"
                    "   [PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/H\n"
                    "   D(1,MBR,0x51AE0001,0x800,0x1FF800)]\n"
                    " ► TWO,\n"
                    "   [PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)/HD\n"
                    "   (1,MBR,0x51AE0002,0x800,0x1FF800)]\n"
                    " ► NO FILE SYSTEM INFO,\n"
                    "   [VenHw(5B1D3E72-9A40-4C8E-B621-0F3A7C55E918)]\n",
                    R.Screen.substr(0, R.Screen.find("\n\n\n\n")) + "\n");
  EXPECT_TRUE(Has(R.Err, "waits for a key")) << R.Err;
}

// Folders first in angle brackets ("." and ".." too), then the files the ".efi" filter lets
// through: with an extension in the filter, without one, or with only a leading dot.
TEST_F(FileExplorerImage, ADirectoryPageListsFoldersThenFilteredFiles) {
  ExplorerRun R = Run("type .EFI", kEnterOne + Down(3) + "{ENTER}" + Down(5) + "{ENTER}");
  EXPECT_TRANSCRIPT(" ► ***NEW FILE***                                        This menu used to\n"
                    " ► ***NEW FOLDER***                                      create a new file in\n"
                    "                                                         current directory,\n"
                    " ► <.>                                                   jump to next page to\n"
                    " ► <..>                                                  name the new file\n"
                    "   .profile\n"
                    "   BOOTX64.EFI\n"
                    "   NOTES\n",
                    Lines(R.Screen, 4, 8));
  R = Run("", kEnterOne + Down(3) + "{ENTER}" + Down(5) + "{ENTER}");
  EXPECT_TRUE(Has(R.Screen, "   readme.txt\n")) << R.Screen;
}

// ".." and then a file of the parent: the chosen path has the ".." collapsed.
TEST_F(FileExplorerImage, ChoosingAFileThroughTheParentEntry) {
  ExplorerRun R = Run("", kEnterOne + Down(3) + "{ENTER}" + Down(4) + "{ENTER}" + Down(4) + "{ENTER}");
  EXPECT_TRANSCRIPT("ChooseFile: Success\n"
                    "File: " + kOne + "/\\hello.efi\n",
                    ProbeLines(R.Log));
}

// Each Escape goes back one page (every folder entered is a page of its own); leaving the first
// gives the directory entered last.
TEST_F(FileExplorerImage, EscapeAfterEnteringADirectoryGivesThatDirectory) {
  ExplorerRun R = Run("", kEnterOne + Down(3) + "{ENTER}{ESC}{ESC}{ESC}");
  EXPECT_TRANSCRIPT("ChooseFile: Success\n"
                    "File: " + kOne + "/\\EFI\n",
                    ProbeLines(R.Log));
}

// A name of 20 characters (the longest the page takes) on the folder page: "Create Folder and
// Exit" makes the folder in the directory shown and gives its path; "Discard Create and Exit"
// makes nothing and forgets the name.
TEST_F(FileExplorerImage, NewFolderPageCreatesOrDiscards) {
  const std::string Name = "folder-of-twenty-chr";
  ExplorerRun R = Run("", kEnterOne + Down(3) + "{ENTER}{DOWN}{ENTER}{ENTER}" + Name + "{ENTER}{DOWN}{ENTER}");
  EXPECT_TRANSCRIPT("ChooseFile: Success\n"
                    "File: " + kOne + "/\\EFI\\" + Name + "\n",
                    ProbeLines(R.Log));
  EXPECT_TRUE(fs::is_directory(Base / "one/EFI" / Name));

  R = Run("", kEnterOne + "{DOWN}{ENTER}{ENTER}discarded{ENTER}{DOWN}{DOWN}{ENTER}");
  EXPECT_TRANSCRIPT("ChooseFile: Success\n"
                    "File: " + kOne + "/\\\n",
                    ProbeLines(R.Log));
  EXPECT_FALSE(fs::exists(Base / "one/discarded"));
}

TEST_F(FileExplorerImage, NewFilePageCreatesTheFileAndEnds) {
  ExplorerRun R = Run("", kEnterOne + "{ENTER}{ENTER}made.txt{ENTER}{DOWN}{ENTER}");
  EXPECT_TRANSCRIPT("ChooseFile: Success\n"
                    "File: " + kOne + "/\\made.txt\n",
                    ProbeLines(R.Log));
  EXPECT_TRUE(fs::is_regular_file(Base / "one/made.txt"));
}

// The chooser answering FALSE keeps the explorer open with the file's path kept; the second
// choice ends it.
TEST_F(FileExplorerImage, AChooserAnsweringFalseStays) {
  ExplorerRun R = Run("stay", kEnterOne + Down(4) + "{ENTER}{ENTER}");
  EXPECT_TRANSCRIPT("chosen: " + kOne + "/\\hello.efi\n"
                    "chosen: " + kOne + "/\\hello.efi\n"
                    "ChooseFile: Success\n"
                    "File: " + kOne + "/\\hello.efi\n",
                    ProbeLines(R.Log));
}

// A directory entry larger than the 1,112-byte record (a 520-character name on the probe's volume
// LONG, the third) is read again with a buffer of its size: it is listed, and so is the entry
// after it; both can be chosen.
TEST_F(FileExplorerImage, ADirectoryEntryLargerThanTheRecordIsReadAgain) {
  const std::string EnterLong = Down(2) + "{ENTER}";
  ExplorerRun R = Run("long", EnterLong);
  std::string Alphabet = "   abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(CountOf(R.Screen, Alphabet), 10u) << R.Screen;
  EXPECT_TRUE(Has(R.Screen, " ► <.>") && Has(R.Screen, "   after.efi\n")) << R.Screen;
  const std::string Long = "VenHw(6C2E4F83-AB51-4D9F-C732-104B8D66FA29)/\\";
  EXPECT_TRUE(Has(ProbeLines(Run("long", EnterLong + Down(5) + "{ENTER}").Log), "File: " + Long + "after.efi\n"));
  std::string Chosen = ProbeLines(Run("long", EnterLong + Down(4) + "{ENTER}").Log);
  EXPECT_TRUE(Has(Chosen, "ChooseFile: Success\nFile: " + Long + "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"))
      << Chosen;
}

// Questions that name no entry of the page shown (the probe asks, before the first entry chosen,
// one numbered for the page before and one past the page's entries, in both actions) do nothing:
// success, no exit asked for, nothing chosen; the file chosen afterwards is the one given.
TEST_F(FileExplorerImage, QuestionsOfNoEntryOfThePageDoNothing) {
  ExplorerRun R = Run("mends", kEnterOne + Down(4) + "{ENTER}");
  EXPECT_TRANSCRIPT("callback wrapped: Success\n"
                    "stale 0x8000 changing: Success request 0\n"
                    "stale 0x8000 changed: Success request 0\n"
                    "stale 0x812C changing: Success request 0\n"
                    "stale 0x812C changed: Success request 0\n"
                    "ChooseFile: Success\n"
                    "File: " + kOne + "/\\hello.efi\n",
                    ProbeLines(R.Log));
}

// A typed folder name longer than the question's 20 characters (the probe makes the typed text 30
// characters long before the explorer reads it) is cut to its first 20: that folder is created
// and chosen.
TEST_F(FileExplorerImage, ATypedNameLongerThanTwentyCharactersIsCut) {
  ExplorerRun R = Run("mends", kEnterOne + "{DOWN}{ENTER}{ENTER}short{ENTER}{DOWN}{ENTER}");
  std::string Probe = ProbeLines(R.Log);
  EXPECT_TRUE(Has(Probe, "typed name made 30 characters long\n"
                         "ChooseFile: Success\n"
                         "File: " + kOne + "/\\abcdefghijklmnopqrst\n"))
      << Probe;
  EXPECT_TRUE(fs::is_directory(Base / "one/abcdefghijklmnopqrst"));
  EXPECT_FALSE(fs::exists(Base / "one/abcdefghijklmnopqrstuvwxyz0123"));
  EXPECT_FALSE(fs::exists(Base / "one/short"));
}

// A start directory by path; a path through a node that is no file path, or one that leads to no
// file system, shows nothing and answers its status.
TEST_F(FileExplorerImage, StartingDirectories) {
  ExplorerRun R = Run("root '" + kOne + "/\\EFI\\BOOT'", "");
  EXPECT_TRUE(Has(R.Screen, " ► <..>")) << R.Screen;
  EXPECT_TRUE(Has(R.Screen, "   BOOTX64.EFI\n")) << R.Screen;
  EXPECT_TRANSCRIPT("ChooseFile: Unsupported\n"
                    "File: none\n",
                    ProbeLines(Run("root '" + kOne + "/Pci(0x0,0x0)'", "").Log));
  EXPECT_TRANSCRIPT("ChooseFile: Not Found\n"
                    "File: none\n",
                    ProbeLines(Run("root 'PciRoot(0x0)/Pci(0x9,0x0)'", "").Log));
}

}  // namespace

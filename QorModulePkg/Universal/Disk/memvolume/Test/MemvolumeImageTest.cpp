// The real memvolume on the testbed program (current release), started from the firmware volume
// with the ACPI stand-ins; the probe registers a FAT picture made by mkfs.fat and mcopy, writes its
// last block, signals ready-to-boot and saves the disk read back. The picture comes back equal but
// for that block (cmp), mdir still lists its file, and iasl disassembles the NFIT and the SSDT the
// driver published (its own raw section, not the one beside it). The form's golden screens: a raw
// disk created, listed and removed; a disk created from a FAT picture chosen in the file explorer,
// saved back equal; the pop-ups of the creations that fail.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include <TestSupport/HostCommand.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ShellRun.h>
#include <TestSupport/Transcript.h>

namespace {

using namespace testbed::test;

// Starts the real program once per scenario and judges it only by what is left when it ends: exit
// status, log, screen text and files in a shared folder, which host tools such as cmp, mdir and
// iasl then read. The first test builds its machine description by hand and filters the log with
// ProbeLines, while the form tests go through RunForm, which feeds a key script and returns the
// last screen. A key script is replayed from a fresh start in each run, so a later step repeats
// the keys of the steps before it. Pictures and folders must exist before the program starts.
std::string CommandOutput(const std::string &Command) { return testbed::test::HostCommandOutput(Command + " 2>&1"); }

// Gathers the probe's lines from the log in order, dropping whatever stands before the tag on a
// line. The form probe's tag is spelled differently and does not match.
std::string ProbeLines(const std::string &Log) {
  std::string Lines;
  for (size_t At = Log.find("MemvolumeProbe:"); At != std::string::npos; At = Log.find("MemvolumeProbe:", At + 1)) {
    // The count runs up to and including the newline: with the tag at 10 and the newline at 50, 50
    // + 1 - 10 = 41 characters are taken, so the pieces join into whole lines.
    Lines += Log.substr(At, Log.find('\n', At) + 1 - At);
  }
  return Lines;
}

TEST(MemvolumeImage, ARegisteredPictureReadsBackAndReachesTheNfitWithTheSsdt) {
  std::string Base = testing::TempDir() + "memvolume-image";
  std::string Folder = Base + ".fs", Dump = Base + ".acpi";
  // A run stopped by an ASSERT leaves its folders behind. They must go first, because mkfs.fat -C
  // will not create a picture that already exists and the scan of the dump folder takes whatever
  // files it finds.
  std::filesystem::remove_all(Folder);
  std::filesystem::remove_all(Dump);
  std::filesystem::create_directories(Folder);
  std::filesystem::create_directories(Dump);
  WriteTextFile(Base + ".txt", "hello from the host\n");
  // The size is in units of 1024 bytes: 1024 * 1024 = 1048576 bytes, or 2048 blocks of 512. The
  // byte count, the last block 2047 and the NFIT length 0x100000 expected below all follow from
  // this number.
  ASSERT_EQ(std::system(("mkfs.fat -C " + Folder + "/disk.img 1024 >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("mcopy -i " + Folder + "/disk.img " + Base + ".txt ::HELLO.TXT").c_str()), 0);
  // The probe opens disk.img on the volume it was itself loaded from, so its image has to lie in
  // the same folder as the picture.
  std::filesystem::copy_file(ImagePath("current", "MemvolumeProbe.efi"), Folder + "/MemvolumeProbe.efi",
                             std::filesystem::copy_options::overwrite_existing);
  WriteTextFile(Base + ".machine", "images = " + ImagesDirectory("current") + "/images.txt\nacpi = yes\nacpi-dump = " + Dump +
                                       "\ndriver = knobvault\ndriver = memvolume\nvirtual-clock = yes\n");
  ProgramRun Run = RunImage(TESTBED_PROGRAM, Folder + "/MemvolumeProbe.efi",
                            "--machine " + Base + ".machine --fs " + Folder, Base);
  // The exit code has a meaning only after a normal exit, hence the order of the two tests. The
  // check is fatal because the steps below read saved.img and the dumped tables, which a failed
  // run may not have written.
  ASSERT_TRUE(WIFEXITED(Run.Status) && WEXITSTATUS(Run.Status) == 0) << Run.Err << Run.Log;
  std::string Lines = ProbeLines(Run.Log);
  // The disk's path names the picture's range, whose address differs from run to run.
  size_t Disk = Lines.find("MemvolumeProbe: disk VenHw(3A8C15E7-52B0-4F6D-8E19-C7D24A60B9F1)/VirtualDisk(0x");
  // This line is checked in pieces and then cut out, since a fixed transcript cannot hold a
  // changing address. The offset must be valid here, as the search and the erase below both start
  // from it.
  ASSERT_NE(Disk, std::string::npos) << Lines;
  // The last field of the path is the disk's instance number, 0 for the picture.
  EXPECT_NE(Lines.find(",0)", Disk), std::string::npos) << Lines;
  // The newline is erased too, otherwise an empty line would stay behind in the transcript.
  Lines.erase(Disk, Lines.find('\n', Disk) + 1 - Disk);
  EXPECT_TRANSCRIPT(
      "MemvolumeProbe: RAM disk protocol Success\n"
      "MemvolumeProbe: register 1048576 bytes: Success\n"
      "MemvolumeProbe: register 4096 bytes: Success\n"
      "MemvolumeProbe: last block 2047 written: Success\n"
      "MemvolumeProbe: small disk unregistered: Success\n"
      "MemvolumeProbe: saved: Success\n",
      Lines);
  // This is the driver's own message, without the probe's tag, so it is looked for in the whole
  // log. The text must stay letter for letter as the driver prints it.
  EXPECT_TRUE(Has(Run.Log, "RamDiskPublishNfit: RAM disk with reserved meomry type, will publish to NFIT."));

  // Equal but for the last block, which holds the pattern; the file system is still whole.
  std::string Differences = CommandOutput("cmp -l " + Folder + "/disk.img " + Folder + "/saved.img");
  // cmp -l prints a line for each differing byte: its offset in decimal, counted from 1, then the
  // two byte values in octal. Count tallies these lines.
  size_t Count = 0;
  // Each turn starts just after a newline. When the text ends with one, At becomes the size of the
  // text and the loop stops.
  for (size_t At = 0; At < Differences.size(); At = Differences.find('\n', At) + 1, Count++) {
    long Offset = std::strtol(Differences.c_str() + At, nullptr, 10);
    // The last block covers offsets 1048065 to 1048576, so the smallest one accepted is 1048576 -
    // 512 + 1. A message from cmp instead of a number parses as 0 and fails here as well.
    EXPECT_GT(Offset, 1048576 - 512) << Differences.substr(At, 40);
    // The probe fills the block with 0x5A, which is 90 in decimal and 132 in the octal that cmp
    // prints.
    EXPECT_NE(Differences.substr(At, Differences.find('\n', At) - At).find(" 132"), std::string::npos);
    // Without this exit a last line lacking its newline would loop forever, because npos + 1 wraps
    // to 0 and the scan would begin again.
    if (Differences.find('\n', At) == std::string::npos) break;
  }
  // No difference at all would mean that the write never reached the saved disk. The upper bound
  // is not an exact count, since a byte that already held the pattern is not reported.
  EXPECT_GT(Count, 0u);
  EXPECT_LE(Count, 512u);
  // mdir has to walk the FAT structures of the saved copy to list the file. It pads the name to
  // eight characters before the extension, which explains the spaces in the expected text.
  std::string Listing = CommandOutput("mdir -i " + Folder + "/saved.img ::");
  EXPECT_TRUE(Has(Listing, "HELLO    TXT")) << Listing;

  // What the driver published: the NFIT with the picture's range, then its SSDT.
  std::string Nfit, Ssdt;
  for (const auto &Entry : std::filesystem::directory_iterator(Dump)) {
    // The table is told apart by the start of its file name alone; any file not beginning with
    // NFIT is taken as the SSDT.
    std::string Name = Entry.path().filename().string();
    (Name.rfind("NFIT", 0) == 0 ? Nfit : Ssdt) = Entry.path().string();
  }
  // Both names must be known before the commands below are built from them.
  ASSERT_FALSE(Nfit.empty());
  ASSERT_FALSE(Ssdt.empty());
  // iasl writes its .dsl beside the table, so the last four characters of the name, the dot and a
  // three-letter extension, are replaced. If iasl fails, cat does not run and the expected strings
  // are absent, so the checks that look for them fail.
  std::string NfitText = CommandOutput("iasl -d " + Nfit + " >/dev/null && cat " + Nfit.substr(0, Nfit.size() - 4) + ".dsl");
  EXPECT_FALSE(Has(NfitText, "Incorrect checksum")) << NfitText;
  // 0x60 is 96 bytes: 40 for the NFIT header and 56 for a single address range structure. Two
  // disks were registered at ready-to-boot, so this length also shows that unregistering the small
  // one took its range out again.
  EXPECT_TRUE(Has(NfitText, "Table Length : 00000060")) << NfitText;
  // This is the virtual disk type the picture was registered with; the small disk was registered
  // as a virtual CD. Together with the length below, it ties the remaining range to the picture.
  EXPECT_TRUE(Has(NfitText, "Region Type GUID : 77AB535A-45FC-624B-5560-F7B281D1F96E")) << NfitText;
  EXPECT_TRUE(Has(NfitText, "Address Range Length : 0000000000100000")) << NfitText;
  std::string SsdtText = CommandOutput("iasl -d " + Ssdt + " >/dev/null && cat " + Ssdt.substr(0, Ssdt.size() - 4) + ".dsl");
  EXPECT_FALSE(Has(SsdtText, "Incorrect checksum")) << SsdtText;
  // The table identifier in an ACPI header is eight characters wide, so the seven letters are
  // followed by a space that belongs to the match.
  EXPECT_TRUE(Has(SsdtText, "\"RamDisk \"")) << SsdtText;
  // ACPI0012 is the hardware ID that ACPI defines for the NVDIMM root device, the device that goes
  // with an NFIT.
  EXPECT_TRUE(Has(SsdtText, "ACPI0012")) << SsdtText;
  std::filesystem::remove_all(Folder);
  std::filesystem::remove_all(Dump);
}


// The form drawn by formpainter under the testbed's form browser, typing Keys on an 80x25 grid;
// the probe shows it through SendForm. With a Folder, the machine has it as its volume (label
// ONE), which the file explorer offers and the probe saves the disks left on.
struct FormRun {
  // Stays -1 unless the program exits by itself. The tests expect 0 when the form was left and 3
  // when the keys ran out while it was still open.
  int Status = -1;
  // The rows as text with hexadecimal numbers masked, so a range such as [0x7F01A000, 0x7F01AFFF]
  // reads [0x#, 0x#] and can be compared between runs.
  std::string Screen;
  std::string Log;
};

// Name goes into the names of the key, screen and machine files, so each scenario needs its own.
// With an empty Keys the result is the first screen drawn.
FormRun RunForm(const std::string &Name, const std::string &Keys, const std::string &Folder = "") {
  std::string Base = testing::TempDir() + "memvolume-form-" + Name;
  WriteTextFile(Base + ".keys", Keys);
  // A run that fails before writing its screen must not be compared with the one an earlier run
  // left.
  std::remove((Base + ".screen").c_str());
  WriteTextFile(Base + ".machine", "driver = knobvault\ndriver = formpainter\ndriver = memvolume\nvirtual-clock = yes\n");
  ProgramRun Program = RunImage(TESTBED_PROGRAM, ImagePath("current", "MemvolumeFormProbe.efi"),
                                "--machine " + Base + ".machine --grid 80x25 --screen " + Base + ".screen --keys " +
                                    Base + ".keys" + (Folder.empty() ? "" : " --fs " + Folder + ",label=ONE"),
                                Base);
  FormRun Result;
  // A program ended by a signal has no exit code and is given -1, which matches none of the
  // expected values.
  Result.Status = WIFEXITED(Program.Status) ? WEXITSTATUS(Program.Status) : -1;
  // A disk's addresses differ from run to run.
  Result.Screen = std::regex_replace(ScreenRows(ReadFile(Base + ".screen")), std::regex("0x[0-9A-F]+"), "0x#");
  Result.Log = Program.Log;
  return Result;
}

// The golden screens have 25 rows, one for each row of the grid, without trailing blanks. The text
// on the right is the help of the highlighted line, so it also pins where the highlight stands,
// here on the memory type.
const char *const kMainForm =
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                          RAM Disk HII Main Screen                            │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    "   Disk Memory Type:          <Boot Service Data>        Specifies type of\n"
    "                                                         memory to use from\n"
    " ► Create raw                                            available memory pool\n"
    " ► Create from file                                      in system to create a\n"
    "                                                         disk.\n"
    "   Created RAM disk list:\n"
    "\n"
    "   Remove selected RAM disk(s).\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                         F9=Reset to Defaults      F10=Save                   │\n"
    "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n";

// The size offered is hexadecimal: 1000 is 4096 bytes, the size the form probe later counts disks
// by.
const char *const kRawForm =
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                             Add A Raw RAM Disk                               │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    "                                                         The valid RAM disk\n"
    "   Size (Hex):                [1000]                     size should be\n"
    "                                                         multiples of the RAM\n"
    "   Create & Exit                                         disk block size.\n"
    "   Discard & Exit\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                         F9=Reset to Defaults      F10=Save                   │\n"
    "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n";

// Serves both for the raw disk and for the one made from a file. With the addresses masked the
// screen does not show how large the disk is, so the size has to be checked through the log or the
// saved picture.
const char *const kListedForm =
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                          RAM Disk HII Main Screen                            │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    "   Disk Memory Type:          <Boot Service Data>        Specifies type of\n"
    "                                                         memory to use from\n"
    " ► Create raw                                            available memory pool\n"
    " ► Create from file                                      in system to create a\n"
    "                                                         disk.\n"
    "   Created RAM disk list:\n"
    "     RAM Disk 0:              [ ]\n"
    "   [0x#, 0x#]\n"
    "\n"
    "   Remove selected RAM disk(s).\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                         F9=Reset to Defaults      F10=Save                   │\n"
    "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n";

// Differs from the first screen only in the help text, because the highlight now rests on the
// removal line.
const char *const kRemovedForm =
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                          RAM Disk HII Main Screen                            │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    "   Disk Memory Type:          <Boot Service Data>        Remove selected RAM\n"
    "                                                         disk(s)\n"
    " ► Create raw\n"
    " ► Create from file\n"
    "\n"
    "   Created RAM disk list:\n"
    "\n"
    "   Remove selected RAM disk(s).\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                         F9=Reset to Defaults      F10=Save                   │\n"
    "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n";


TEST(MemvolumeForm, ARawDiskIsCreatedListedAndRemoved) {
  // Each script extends the one before. One step down and Enter open the raw form, and the next
  // pair accepts the default size through "Create & Exit". Back at the top of the main form, three
  // steps down reach the disk's checkbox, Enter ticks it, and one more step and Enter remove it.
  const struct {
    const char *Name, *Keys, *Screen;
  } Steps[] = {
      {"main", "", kMainForm},
      {"raw", "{DOWN}{ENTER}", kRawForm},
      {"listed", "{DOWN}{ENTER}{DOWN}{ENTER}", kListedForm},
      {"removed", "{DOWN}{ENTER}{DOWN}{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}{DOWN}{ENTER}", kRemovedForm},
  };
  for (const auto &Step : Steps) {
    SCOPED_TRACE(Step.Name);
    FormRun Run = RunForm(Step.Name, Step.Keys);
    EXPECT_EQ(Run.Status, 3) << Run.Log;  // waiting for a key when the script ran out
    EXPECT_TRANSCRIPT(Step.Screen, Run.Screen);
  }
  // Leaving the form: the disk created stays, the one removed is gone.
  FormRun Kept = RunForm("kept", "{DOWN}{ENTER}{DOWN}{ENTER}{ESC}");
  EXPECT_EQ(Kept.Status, 0) << Kept.Log;
  EXPECT_TRUE(Has(Kept.Log, "MemvolumeFormProbe: SendForm Success, 1 disks of 4096 bytes")) << Kept.Log;
  FormRun Gone = RunForm("gone", "{DOWN}{ENTER}{DOWN}{ENTER}{DOWN}{DOWN}{DOWN}{ENTER}{DOWN}{ENTER}{ESC}");
  EXPECT_EQ(Gone.Status, 0) << Gone.Log;
  EXPECT_TRUE(Has(Gone.Log, "MemvolumeFormProbe: SendForm Success, 0 disks of 4096 bytes")) << Gone.Log;
}

// A volume for the file explorer: a FAT picture made by mkfs.fat and mcopy, an empty file and a
// folder; the picture's disk holds it whole.
class MemvolumeFromFile : public testing::Test {
 protected:
  // Both tests of the fixture use the same path, so SetUp empties it and TearDown removes it, also
  // after a failed assertion.
  std::string Folder = testing::TempDir() + "memvolume-from-file.fs";
  void SetUp() override {
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder + "/folder");
    WriteTextFile(Folder + "/empty.bin", "");
    // The text file lies beside the folder, not in it, because another entry there would shift the
    // explorer's lines and break the key scripts.
    WriteTextFile(Folder + ".txt", "hello from the host\n");
    // 100 units of 1024 bytes make 102400 bytes, the 200 blocks of 512 expected in the log.
    ASSERT_EQ(std::system(("mkfs.fat -C " + Folder + "/disk.img 100 >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("mcopy -i " + Folder + "/disk.img " + Folder + ".txt ::HELLO.TXT").c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
};

// "Create from file" opens the explorer: the volume, then its root (the two creation lines and a
// blank line, the folder, then disk.img and empty.bin). Its reference leads to the main form
// itself, so leaving takes two Escapes.
const std::string kIntoTheVolume = "{DOWN}{DOWN}{ENTER}{ENTER}";

TEST_F(MemvolumeFromFile, TheChosenFileBecomesADiskListedAndEqualToIt) {
  // In the explorer's root the blank line takes a step of its own: from the new file line, four
  // steps pass the new folder line, the blank and the folder and arrive at disk.img.
  FormRun Listed = RunForm("from-file", kIntoTheVolume + "{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", Folder);
  EXPECT_EQ(Listed.Status, 3) << Listed.Log;
  EXPECT_TRANSCRIPT(kListedForm, Listed.Screen);

  FormRun Kept = RunForm("from-file-kept", kIntoTheVolume + "{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}{ESC}{ESC}", Folder);
  EXPECT_EQ(Kept.Status, 0) << Kept.Log;
  // The final 0 does not mean that no disk is left: it counts disks of 4096 bytes, and this one
  // has 102400. The first line is the one that shows the disk.
  EXPECT_TRANSCRIPT(
      "RAM disk 0 of 200 blocks\n"
      "ramdisk0.img saved: Success\n"
      "SendForm Success, 0 disks of 4096 bytes\n",
      [&] {
        std::string Lines;
        for (const std::string &Line : LinesStartingWith(Kept.Log, "MemvolumeFormProbe: ")) Lines += Line + "\n";
        return Lines;
      }());
  // cmp prints nothing for equal files. Since its error output is captured too, a missing
  // ramdisk0.img also gives text and fails the check.
  EXPECT_EQ(CommandOutput("cmp " + Folder + "/disk.img " + Folder + "/ramdisk0.img"), "");
  std::string Listing = CommandOutput("mdir -i " + Folder + "/ramdisk0.img ::");
  EXPECT_TRUE(Has(Listing, "HELLO    TXT")) << Listing;
}

// The explorer is still visible behind the pop-up, so the failure is reported before the main form
// returns.
const char *const kRegisterRefusedPopUp =
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                                File Explorer                                 │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    " ► ***NEW FILE***\n"
    " ► ***NEW FOLDER***\n"
    "\n"
    " ► <folder>\n"
    "   disk.img\n"
    "   empty.bin     ┌────────────────────────────────────────────┐\n"
    "                 │                                            │\n"
    "                 │Fail to register the newly created RAM disk!│\n"
    "                 │        Press ENTER to continue ...         │\n"
    "                 │                                            │\n"
    "                 └────────────────────────────────────────────┘\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                         F9=Reset to Defaults      F10=Save                   │\n"
    "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n";

// The entries <.> and <..> show that the explorer is inside the subfolder; the root's listing has
// neither.
const char *const kReadErrorPopUp =
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                                File Explorer                                 │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    " ► ***NEW FILE***                                        This menu used to\n"
    " ► ***NEW FOLDER***                                      create a new file in\n"
    "                                                         current directory,\n"
    " ► <.>                                                   jump to next page to\n"
    " ► <..>                                                  name the new file\n"
    "                         ┌───────────────────────────┐\n"
    "                         │                           │\n"
    "                         │ File content read error!  │\n"
    "                         │Press ENTER to continue ...│\n"
    "                         │                           │\n"
    "                         └───────────────────────────┘\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                         F9=Reset to Defaults      F10=Save                   │\n"
    "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n";

// The bottom row, blank in the other screens, reports the edited size as a change not yet saved.
// The help text belongs to "Create & Exit", where the highlight stands.
const char *const kNoMemoryPopUp =
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                             Add A Raw RAM Disk                               │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    "                                                         Create a new RAM disk\n"
    "   Size (Hex):                [10000000000]              with the given\n"
    "                                                         starting and ending\n"
    "   Create & Exit                                         address.\n"
    "   Discard & Exit\n"
    "                  ┌─────────────────────────────────────────┐\n"
    "                  │                                         │\n"
    "                  │Not enough memory to create the RAM disk!│\n"
    "                  │       Press ENTER to continue ...       │\n"
    "                  │                                         │\n"
    "                  └─────────────────────────────────────────┘\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│                         F9=Reset to Defaults      F10=Save                   │\n"
    "│ ↑↓=Move Highlight       <Enter>=Select Entry      Esc=Exit                   │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "                                                    Configuration changed\n";

// Each failing creation holds its pop-up until Enter; after it no disk is left. The empty file
// makes a disk of 0 bytes, which Register refuses; Escape in the folder chooses the folder, whose
// contents read as no file; 0x10000000000 bytes (1 TiB) are more than the pool gives.
TEST_F(MemvolumeFromFile, FailedCreationsShowTheirPopUpUntilEnter) {
  // Keys stops with the pop-up showing, and Leave is what must follow to close it and get out of
  // the form. For the large disk, Enter opens the size field, four backspaces clear 1000, and
  // after the pop-up one step down reaches "Discard & Exit", so a single Escape is enough.
  const struct {
    const char *Name;
    std::string Keys, Leave;
    const char *Screen;
  } Cases[] = {
      {"empty-file", kIntoTheVolume + "{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}{ENTER}", "{ENTER}{ESC}{ESC}", kRegisterRefusedPopUp},
      {"folder", kIntoTheVolume + "{DOWN}{DOWN}{DOWN}{ENTER}{ESC}{ESC}{ESC}", "{ENTER}{ESC}{ESC}", kReadErrorPopUp},
      {"too-large", "{DOWN}{ENTER}{ENTER}{BACKSPACE}{BACKSPACE}{BACKSPACE}{BACKSPACE}10000000000{ENTER}{DOWN}{ENTER}",
       "{ENTER}{DOWN}{ENTER}{ESC}", kNoMemoryPopUp},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FormRun Shown = RunForm(std::string("pop-up-") + Case.Name, Case.Keys, Folder);
    EXPECT_EQ(Shown.Status, 3) << Shown.Log;
    EXPECT_TRANSCRIPT(Case.Screen, Shown.Screen);
    // The first run ended with its pop-up open, so the whole script is played again with the
    // leaving keys added, under another name to keep the files apart.
    FormRun Left = RunForm(std::string("pop-up-left-") + Case.Name, Case.Keys + Case.Leave, Folder);
    EXPECT_EQ(Left.Status, 0) << Left.Log;
    EXPECT_TRUE(Has(Left.Log, "MemvolumeFormProbe: SendForm Success, 0 disks of 4096 bytes")) << Left.Log;
    // The count above sees only disks of 4096 bytes. This check covers the other sizes, as the
    // probe logs a "RAM disk" line for a disk left on, as it does for the one made from disk.img.
    EXPECT_FALSE(Has(Left.Log, "MemvolumeFormProbe: RAM disk")) << Left.Log;
  }
}

}  // namespace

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

// Runs the driver-model commands in a shell image and compares what they print with whole expected
// transcripts. A test makes its folder with NewFolder, often learns handle numbers through
// Numbers, runs its own script with RunScript and passes the output through Shape, which blanks
// whatever may differ. Numbers learnt in one run are used in another, so a test that loads drivers
// must give Numbers the same load lines in the same order. The release is fixed at build time and
// selects both the images and the expected text.
std::string Release() { return DRIVER1_TEST_RELEASE; }
// The comparison is exact: any other value of the macro selects the images and texts of the
// current release.
bool IsOlder() { return Release() == "older"; }

// The text of the release the test is built for.
std::string Either(const std::string &Older, const std::string &Current) { return IsOlder() ? Older : Current; }

// Branches on the same test as Either, so the images that run and the text they are compared with
// belong to one release.
std::string ImagesDir() { return IsOlder() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR; }

// A fresh folder with the test drivers of this release in it.
std::string NewFolder(const std::string &Name) {
  // The release and the name are both part of the path, so two builds of this test can share a
  // temporary directory. Each test needs a name of its own, because the folder is deleted first.
  // That deletion matters: a leftover out.bin, for example, would make the first export of the
  // package-list test fail with "File already exists".
  std::string Folder = testing::TempDir() + "driver1-" + Release() + "-" + Name;
  std::string Command = "rm -rf '" + Folder + "' && mkdir -p '" + Folder + "' && cp '" + ImagesDir() +
                        "/widget.efi' '" + ImagesDir() + "/bare.efi' '" + ImagesDir() + "/many.efi' '" + Folder +
                        "/'";
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a string.
  EXPECT_EQ(std::system(Command.c_str()), 0);
  return Folder;
}

// Runs Lines from the root of FS0, the volume that serves Folder, so files the script writes there
// can be read back from the host. Keys is the typed input for commands that ask a question. A
// script with such a command needs one answer in Keys for each question, in the order in which the
// questions appear.
ShellRunResult RunScript(const std::string &Folder, const std::vector<std::string> &Lines,
                         const std::string &Keys = "") {
  ShellRunRequest Run;
  Run.Release = Release();
  Run.Folder = Folder;
  Run.ShellOptions = "-nostartup -noversion -nomap";
  // With echo left on, the shell would print every script line into the transcript and no expected
  // text would match.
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
    // rfind at position 0 is a starts-with test. The comma belongs to it, so only a row whose
    // first column is exactly Kind is taken; the ShellCommand heading and plain listing lines are
    // passed over.
    if (Line.rfind(Kind + ",", 0) != 0) {
      continue;
    }
    std::vector<std::string> Fields;
    // Only quoted fields are collected, so the row kind in front is not one of them. In
    // DriversInfo,"##","10","B","N","N","1","7",name,image the handle number is field 0, the
    // version field 1, the name field 7 and the image field 8. A field with nothing between its
    // quotes still counts, which keeps the later positions right.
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
  // Maps a displayed name to the handle number exactly as the listing prints it, which is the form
  // the commands take as an argument. Text in brackets needs Hex2 first. When two rows share a
  // name the later one replaces the earlier, so only names that are unique in the fixture can be
  // relied on.
  std::map<std::string, std::string> Devices, Drivers;
};

Handles Numbers(const std::string &Folder, const std::vector<std::string> &Lines = {}) {
  // The listings come after the caller's lines, so handles that those lines create are in the maps
  // as well.
  std::vector<std::string> Script = Lines;
  Script.push_back("devices -sfo");
  Script.push_back("drivers -sfo");
  ShellRunResult Run = RunScript(Folder, Script);
  Handles Result;
  for (const auto &Row : SfoRows(Run.Out, "DevicesInfo")) {
    // A device row has 8 quoted fields with the name as the last one; a driver row has 9, with the
    // name at 7 and the image at 8. A row of another length is passed over, so no index runs past
    // its end.
    if (Row.size() == 8) Result.Devices[Row[7]] = Row[0];
  }
  for (const auto &Row : SfoRows(Run.Out, "DriversInfo")) {
    if (Row.size() == 9) Result.Drivers[Row[7]] = Row[0];
  }
  // An empty map shows the transcript here. Without this, the first sign of a failed run would be
  // an out_of_range exception from at() in the calling test.
  EXPECT_FALSE(Result.Devices.empty()) << Run.Out;
  EXPECT_FALSE(Result.Drivers.empty()) << Run.Out;
  return Result;
}

// The order counts twice: it decides which handle numbers the two drivers get, and kLoaded expects
// the two messages in the same order.
const char *const kLoad[] = {"load fs0:\\widget.efi", "load fs0:\\bare.efi"};
// A vector, so that a test can copy it and append its own commands after the loads.
const std::vector<std::string> kLoadLines(std::begin(kLoad), std::end(kLoad));
// The whole name, as standard-format rows and openinfo print it. The plain drivers listing has
// only 35 characters for it and shows "Testbed Widget Bus Driver for the N", so the short form is
// spelled out there.
constexpr const char *kWidget = "Testbed Widget Bus Driver for the Network Controller";

// A handle number as brackets and messages show it (two digits at least).
std::string Hex2(const std::string &Number) {
  char Text[16];
  // The text is read as hexadecimal and printed again, so "7" becomes "07" while "A3" stays as it
  // is. Applying it twice changes nothing. Text that does not start with a hexadecimal number
  // makes std::stoul throw, which fails the test.
  std::snprintf(Text, sizeof(Text), "%02X", unsigned(std::stoul(Number, nullptr, 16)));
  return Text;
}

// Text with the handle number (the first group) of every match of Pattern replaced by "##", but
// those of Kept.
std::string Masked(const std::string &Text, const std::regex &Pattern, const std::vector<std::string> &Kept) {
  std::vector<std::string> Shown;
  // Kept numbers may come straight from a listing row, where they can have one digit. They are
  // padded here because they are compared as text with the two-digit form found in the transcript.
  for (const std::string &Number : Kept) Shown.push_back(Hex2(Number));
  std::string Out;
  auto Last = Text.cbegin();
  for (std::sregex_iterator It(Text.begin(), Text.end(), Pattern), End; It != End; ++It) {
    // Copies everything from the end of the previous number up to this one, then writes the number
    // or "##". Only group 1 is replaced, so the rest of the match survives: "Ctrl[1C] x" becomes
    // "Ctrl[##] x" with the brackets in place. Pattern must therefore have the number as its first
    // group.
    Out.append(Last, (*It)[1].first);
    bool Keep = std::find(Shown.begin(), Shown.end(), (*It)[1].str()) != Shown.end();
    Out += Keep ? (*It)[1].str() : "##";
    Last = (*It)[1].second;
  }
  // The text after the last number; with no match at all this is the whole input.
  Out.append(Last, Text.cend());
  return Out;
}

// Text with every handle number in brackets replaced by "##", but those of Kept.
std::string WithoutNumbers(const std::string &Text, const std::vector<std::string> &Kept = {}) {
  // Takes exactly two upper-case hexadecimal digits, so "[  ]", "[--]", "[en;fr]" and "[ENTER]"
  // stay as they are and are compared literally. "[00]", printed where no handle is given, does
  // match and becomes "##" unless "00" is among Kept.
  return Masked(Text, std::regex(R"(\[([0-9A-F]{2})\])"), Kept);
}

// The transcript as the tests compare it: host addresses as "<address>", the handle column of
// listing rows (devices, drivers, their standard-format rows) as "##"; every handle number in
// brackets, at the head of a dh line and in dh's standard-format rows as "##", but those of Kept.
std::string Shape(const std::string &Text, const std::vector<std::string> &Kept = {}) {
  std::string Out = std::regex_replace(Text, std::regex(R"(loaded at [0-9A-F]+ )"), "loaded at <address> ");
  // The head line of openinfo. Its handle number stays readable, since the test named that handle
  // itself; only the host address in parentheses is blanked.
  Out = std::regex_replace(Out, std::regex(R"((^|\n)Handle ([0-9A-F]+) \([0-9A-F]+\))"), "$1Handle $2 (<address>)");
  // The head of a detailed dh block, a number and then an address up to the line end. A plain dh
  // row such as "2C: DevicePath(" does not match, because the text after the colon is not
  // hexadecimal to the end of the line. This has to come before the masking of row heads further
  // down: once the number is "##", the pattern no longer finds it and the address would stay.
  Out = std::regex_replace(Out, std::regex(R"((^|\n)([0-9A-F]{2,}): [0-9A-F]+(\r?\n))"), "$1$2: <address>$3");
  // Rows of the devices listing: number, type letter and two flags. The padding in front of the
  // number goes too, so a one-digit and a two-digit handle compare alike.
  Out = std::regex_replace(Out, std::regex(R"((^|\n) *[0-9A-F]+ ([RBD?] [-X] [-X] ))"), "$1## $2");
  // Rows of the drivers listing, which have an eight-digit version between the number and the type
  // letter and so do not fit the pattern before.
  Out = std::regex_replace(Out, std::regex(R"((^|\n) *[0-9A-F]+ ([0-9A-F]{8} [BD?] [-X] [-X] ))"), "$1## $2");
  Out = std::regex_replace(Out, std::regex(R"((^|\n)(DevicesInfo|DriversInfo),"[0-9A-F]+")"), "$1$2,\"##\"");
  // The group around the line start is non-capturing, because Masked replaces group 1 and that has
  // to be the number.
  Out = Masked(Out, std::regex(R"((?:^|\n)([0-9A-F]{2,}): )"), Kept);
  Out = Masked(Out, std::regex(R"((?:^|\n)HandlesInfo, DriverName, ControllerName, ([0-9A-F]{2,}), )"), Kept);
  return WithoutNumbers(Out, Kept);
}

// The lines loading the test drivers (kLoadLines) print.
constexpr const char *kLoaded = "Image 'FS0:\\widget.efi' loaded at <address> - Success\n"
                                "Image 'FS0:\\bare.efi' loaded at <address> - Success\n";

// ---- devices, drivers, devtree, openinfo ----

TEST(Driver1ImageTest, DevicesShowsTypesCountsAndNames) {
  std::string Folder = NewFolder("devices");
  // The status is echoed straight after each command, as the next command would replace it. 0x2 is
  // SHELL_INVALID_PARAMETER, given both for an extra argument and for -l without a value. In the
  // first row, 0 1 7 reads as no parent, one driver and seven children: the seven PCI devices
  // directly below the root bridge.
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

// The drivers listing of the fixture's drivers, with the handle column as "##": the current
// release cuts the name to 35 characters and shows the file path or the UI section as the image
// name; the older one shows the image's whole path.
std::string FixtureDrivers() {
  // In both layouts the name column is 35 characters wide. "Testbed Host Directory File System
  // Driver" is cut right after the blank that follows "System", which is why two blanks stand
  // before its image. The older layout has wider count columns and prints 0 children where the
  // current one prints "-". The text ends with a line end, because tests append the rows of the
  // drivers they load themselves.
  return IsOlder() ? "             T   D\n"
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
                     "## 00000010 B - -  1  1 Testbed ISA Bus and Serial Driver   Testbed ISA Bus and Serial Driver\n";
}

TEST(Driver1ImageTest, DriversShowsTypeCountsNamesAndImages) {
  std::string Folder = NewFolder("drivers");
  // Both test drivers are loaded first, one with names and diagnostics and one with almost
  // nothing, so the rows cover the full and the bare case.
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("drivers");
  Lines.push_back("drivers -sfo");
  ShellRunResult Run = RunScript(Folder, Lines);
  // The standard-format rows are alike in both releases.
  std::string Listing = FixtureDrivers() + (IsOlder() ? "## 00000020 B X X   1   2 Testbed Widget Bus Driver for the N FS0:\\widget.efi\n"
                                                       "## 00000001 ? - -   0   0                                     FS0:\\bare.efi\n"
                                                     : "## 00000020 B X X  1  2 Testbed Widget Bus Driver for the N \\widget.efi\n"
                                                       "## 00000001 ? - -  -  -                                     \\bare.efi\n");
  // The standard-format rows hold the same facts in another form: version "10" for 00000010, Y and
  // N for X and "-", a plain "0" where the current listing prints "-", the uncut name and the full
  // image path. Type "?" is what a driver gets that manages no device, as bare.efi does here.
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
  // Searches the raw rows by the uncut name, since the transcript comparison has already hidden
  // every handle number.
  auto Widget = std::find_if(Rows.begin(), Rows.end(), [](const auto &Row) { return Row.size() == 9 && Row[7] == kWidget; });
  // ASSERT, because the iterator is dereferenced next and must not be the end of the rows.
  ASSERT_NE(Widget, Rows.end());
  // The masked transcript cannot show whether the number is right. Comparing the raw number with
  // that of a second run also checks what the other tests build on: the same load lines give the
  // same handle numbers in each run.
  EXPECT_EQ((*Widget)[0], Numbers(Folder, kLoadLines).Drivers.at(kWidget));
}

// The device tree of the fixture (what devtree draws first), with the handle numbers as "##" but
// that of the root bridge.
std::string FixtureTree(const std::string &Root = "##") {
  // A root is indented by one blank and each level adds two, so the volume, three levels below the
  // root bridge, has seven. Devices that no driver names appear with their device path. Root has
  // to be two digits wide, as it is put between the brackets unchanged.
  return " Ctrl[##] VenHw(9836241E-5071-44F8-B381-A0DFB3A37246)/Uart(115200,8,N,1)/VenVt100()\n"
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
         "   Ctrl[##] PciRoot(0x0)/Pci(0x4,0x0)\n";
}

TEST(Driver1ImageTest, DevtreeIndentsChildrenAndShowsPaths) {
  std::string Folder = NewFolder("devtree");
  // No load lines here, because the script of this test loads nothing either.
  Handles H = Numbers(Folder);
  // Root goes into the expected text and needs the bracket form; Disk is only typed as an argument
  // and stays as the listing gave it.
  std::string Root = Hex2(H.Devices.at("PciRoot(0x0)"));
  std::string Disk = H.Devices.at("Testbed Disk");
  // With a handle the tree starts at that handle with the indentation of a root, and -d shows
  // device paths in place of names, so "Testbed Disk" appears as its Ata path. "zz" is no
  // hexadecimal number and has to be refused without drawing anything.
  ShellRunResult Run = RunScript(Folder, {"devtree", "devtree " + Disk + " -d", "devtree zz", "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT(FixtureTree(Root) +
                    " Ctrl[##] PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)\n"
                    "devtree: Handle - 'zz' not found\n"
                    "LE=0x2\n",
                    Shape(Run.Out, {Root}));
}

// The tree the many-children driver makes: one bus with 120 children.
std::string ManyTree() {
  std::string Tree = " Ctrl[##] VenHw(93E0C6B2-5D1A-4F8E-B73C-0D62A914E57F)\n";
  // The children count from 0 in hexadecimal, so the last of the 120 is Ctrl(0x77).
  for (unsigned Child = 0; Child < 120; Child++) {
    char Line[96];
    // The longest line has 67 characters, so it fits the 96-byte buffer with its terminator.
    std::snprintf(Line, sizeof(Line), "   Ctrl[##] VenHw(93E0C6B2-5D1A-4F8E-B73C-0D62A914E57F)/Ctrl(0x%X)\n", Child);
    Tree += Line;
  }
  return Tree;
}

TEST(Driver1ImageTest, ManyChildrenAndHandlesThatWentAreAllDrawn) {
  std::string Folder = NewFolder("many");
  // Nothing is kept from masking, so this run needs no call of Numbers: only the shape and the
  // order of the trees count. 120 children need three digits in a column made for two, which
  // shifts the rest of that row by one.
  ShellRunResult Run = RunScript(Folder, {"load fs0:\\many.efi", "drivers", "devtree"});
  // The child count is wider than its column.
  EXPECT_TRANSCRIPT("Image 'FS0:\\many.efi' loaded at <address> - Success\n" + FixtureDrivers() +
                        (IsOlder() ? "## 00000010 B - -   1 120 Testbed Many Children Bus Driver    FS0:\\many.efi\n"
                                   : "## 00000010 B - -  1 120 Testbed Many Children Bus Driver    \\many.efi\n") +
                        FixtureTree() + ManyTree(),
                    Shape(Run.Out));
  // The disk and volume handles that went leave gaps in the numbers; every tree after them is
  // still drawn. The storage controller without its driver is named by its path.
  Handles H = Numbers(Folder);
  // Numbers ran without many.efi, and that is enough: the storage controller belongs to the
  // fixture and exists before the script's first line, so loading a driver later does not change
  // its number.
  std::string Storage = H.Devices.at("Testbed Storage Controller");
  std::string S = Hex2(Storage);
  // The load comes before the disconnect, so the handles of many.efi are numbered after the disk
  // and volume that the disconnect removes. A walk that stopped at the first gap would lose the
  // last tree. The zeros in "(..,00,00)" stand for the driver and the child that were not given.
  Run = RunScript(Folder, {"load fs0:\\many.efi", "disconnect " + Storage, "devtree"});
  EXPECT_TRANSCRIPT("Image 'FS0:\\many.efi' loaded at <address> - Success\n"
                    "Disconnect - (" + S + ",00,00) Result Success.\n"
                    " Ctrl[##] VenHw(9836241E-5071-44F8-B381-A0DFB3A37246)/Uart(115200,8,N,1)/VenVt100()\n"
                    " Ctrl[##] Fv(5A1DF2C4-3E07-4B6C-9D41-278E60B315CA)\n"
                    " Ctrl[##] PciRoot(0x0)\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x0,0x0)\n"
                    "   Ctrl[##] Testbed ISA Bridge\n"
                    "     Ctrl[##] Testbed Serial Port COM1\n"
                    "   Ctrl[" + S + "] PciRoot(0x0)/Pci(0x1,0x1)\n"
                    "   Ctrl[##] Testbed USB Host Controller\n"
                    "     Ctrl[##] Testbed USB Keyboard\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x1,0x3)\n"
                    "   Ctrl[##] Testbed VGA Controller\n"
                    "     Ctrl[##] Testbed Graphics Output 800x600\n"
                    "   Ctrl[##] PciRoot(0x0)/Pci(0x4,0x0)\n" +
                        ManyTree(),
                    Shape(Run.Out, {S}));
}

TEST(Driver1ImageTest, OpeninfoShowsOpeningsWithTheirAttributes) {
  std::string Folder = NewFolder("openinfo");
  Handles H = Numbers(Folder);
  std::string Controller = H.Devices.at("Testbed Storage Controller");
  std::string C = Hex2(Controller);
  // One run covers the good call and both wrong counts: no handle and two handles. The two numbers
  // in the second case are never looked up, because the count is checked first.
  ShellRunResult Run = RunScript(Folder, {"openinfo " + Controller, "openinfo", "echo LE=%lasterror%",
                                          "openinfo 1 2", "echo LE=%lasterror%"});
  // The head line prints the number as the listing gave it, while the rows use the two-digit form,
  // hence Controller in one and C in the other. "Ctrl[  ]" is an opening without a controller,
  // printed with the shorter line. In the Child row the controller column holds the handle of the
  // child, the disk, and not C, so it is masked.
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
  // The widget's name and its ports exist only once the driver is loaded, so Numbers gets the load
  // lines here.
  Handles H = Numbers(Folder, kLoadLines);
  std::string Nic = H.Devices.at("Widget Network Controller");
  // The widget, its controller and both ports are kept unmasked. With "##" in every column the
  // test could not tell an opening for the controller from one for a port.
  std::string N = Hex2(Nic), W = Hex2(H.Drivers.at(kWidget));
  std::string P0 = Hex2(H.Devices.at("Widget Port 0")), P1 = Hex2(H.Devices.at("Widget Port 1"));
  std::vector<std::string> Lines = kLoadLines;
  Lines.push_back("openinfo " + Nic);
  ShellRunResult Run = RunScript(Folder, Lines);
  // The widget opens the device path only to read it (GetProt). It holds PCI I/O by driver and
  // exclusively, two attribute bits that print as the single word DriverEx, and once more for each
  // port as a child controller.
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
  // The first two commands write the files that the last two read, so the order matters. parse
  // counts the row kind as column 1 and the handle number as column 2, so the name, quoted field 7
  // counted from zero, is column 9 in both listings. "-i 1" asks for the first matching row only.
  ShellRunResult Run = RunScript(Folder, {"devices -sfo > fs0:\\d.txt", "drivers -sfo > fs0:\\r.txt",
                                          "parse fs0:\\d.txt DevicesInfo 9 -i 1",
                                          "parse fs0:\\r.txt DriversInfo 9 -i 1"});
  // Compared without Shape, as names alone are printed and nothing in them varies.
  EXPECT_TRANSCRIPT("PciRoot(0x0)\nTestbed PCI Bus Driver\n", Run.Out);
}

// ---- connect, disconnect, reconnect ----

TEST(Driver1ImageTest, ConnectRefusesWhatItCannotDo) {
  std::string Folder = NewFolder("connect-refusals");
  // Taken without the test drivers, as in the script itself. The device at Pci(0x4,0x0) therefore
  // has no driver that supports it, which the "No drivers could be connected" case depends on.
  Handles H = Numbers(Folder);
  std::string Controller = H.Devices.at("Testbed Storage Controller");
  // The cases are, in order: three handles, -c with a handle, -r with -c, text that is no handle,
  // a controller given as the driver, a device without a driver, and then disconnect with no
  // handle, with four handles and with a controller given as the driver. Each is refused or
  // connects nothing, so the cases do not disturb one another.
  ShellRunResult Run = RunScript(
      Folder, {"connect 1 2 3", "echo LE=%lasterror%", "connect -c " + Controller, "echo LE=%lasterror%",
               "connect -r -c", "echo LE=%lasterror%", "connect zz", "echo LE=%lasterror%",
               "connect " + Controller + " " + Controller, "echo LE=%lasterror%",
               "connect " + H.Devices.at("PciRoot(0x0)/Pci(0x4,0x0)"), "echo LE=%lasterror%",
               "disconnect", "echo LE=%lasterror%", "disconnect 1 2 3 4", "echo LE=%lasterror%",
               "disconnect " + Controller + " " + Controller, "echo LE=%lasterror%"});
  // Compared raw, because each handle number in these messages is one the test typed itself. Only
  // the device without a driver gives 0x7, SHELL_DEVICE_ERROR; the rest are argument errors.
  // connect says that a handle of the wrong kind was not found, whereas disconnect says that it is
  // not a valid driver handle.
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
  // Only the current release has -nc, and only for disconnect. There it is accepted and the
  // complaint is about the handle that was not given, while reconnect rejects the flag itself.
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
  // %N and %W are filled in below with the controller's and the driver's number. Matching is
  // case-sensitive, so %lasterror% passes through untouched. Each of the three connects follows a
  // disconnect and so starts from a controller without its driver: first the driver alone, then
  // controller and driver, then the controller alone.
  for (const char *Line : {"disconnect %N %W", "echo LE=%lasterror%", "devtree %N", "connect %W",
                           "echo LE=%lasterror%", "devtree %N", "disconnect %N", "connect %N %W",
                           "echo LE=%lasterror%", "disconnect %N", "connect %N", "echo LE=%lasterror%"}) {
    std::string Text = std::regex_replace(std::regex_replace(Line, std::regex("%N"), Nic), std::regex("%W"), Widget);
    Lines.push_back(Text);
  }
  // After the first disconnect devtree shows the controller by its path, because its name came
  // from the widget; the name and both ports are back after the connect. The ports return as new
  // handles and are masked. W needs no keeping: it appears only in parentheses, which masking does
  // not touch.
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
  // The "====" lines cut the transcript into the tree before, the messages in between and the tree
  // after. map -r comes last because the volume went and came back, and fs0: has to be mapped
  // again before ls can read it.
  ShellRunResult Run = RunScript(Folder, {"devtree", "echo ====", "disconnect -r", "connect -r", "echo ====",
                                          "devtree", "map -r", "ls fs0:\\widget.efi"});
  SCOPED_TRACE(Run.Out);
  // Disconnecting destroys the child handles and connecting makes new ones, so the numbers differ
  // between the two trees and have to go before they are compared.
  std::string Out = WithoutNumbers(Run.Out);
  size_t First = Out.find("====\r\n");
  // If even the first marker is absent, First + 1 wraps round to 0, the second search finds
  // nothing either and the ASSERT below stops the test.
  size_t Second = Out.find("====\r\n", First + 1);
  ASSERT_NE(Second, std::string::npos);
  auto Lines = [](const std::string &Text) {
    std::vector<std::string> Result;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      // Keeps only tree rows and drops other output. getline removes the line feed but leaves the
      // carriage return, so any text compared with these rows has to end in "\r".
      if (Line.find("Ctrl[##]") != std::string::npos) Result.push_back(Line);
    }
    // New handles get other numbers and so another order in the tree, which is why the rows are
    // sorted. The indentation is part of each row, so the depth of every device is still compared;
    // the order of siblings is not.
    std::sort(Result.begin(), Result.end());
    return Result;
  };
  std::vector<std::string> Before = Lines(Out.substr(0, First));
  // Ends at the heading that map -r prints, so that the mapping table is not searched for tree
  // rows.
  std::vector<std::string> After = Lines(Out.substr(Second, Out.find("Mapping table") - Second));
  if (IsOlder()) {
    // Without the consoles' reconnection the keyboard that only ConIn asks for stays away.
    Before.erase(std::remove(Before.begin(), Before.end(), "     Ctrl[##] Testbed USB Keyboard\r"), Before.end());
  }
  EXPECT_EQ(Before, After);
  // The reconnected disk has to get its old names back, and reading the folder shows that the
  // whole chain from controller to file system works again.
  EXPECT_TRUE(Has(Run, "FS0: Alias(s):HD0a1:;BLK1:"));
  EXPECT_TRUE(Has(Run, "widget.efi\r\n"));
}

TEST(Driver1ImageTest, ConnectConsolesMakesTheUsbKeyboard) {
  std::string Folder = NewFolder("consoles");
  Handles H = Numbers(Folder);
  // These numbers are from a run without any disconnect. They hold for the first command of the
  // script only; after it the keyboard's old number means nothing.
  std::string Usb = H.Devices.at("Testbed USB Host Controller");
  std::string Driver = H.Drivers.at("Testbed USB Host Controller Driver");
  std::string Keyboard = H.Devices.at("Testbed USB Keyboard");
  // The keyboard is the controller's only child, so taking it away also stops the driver: the
  // first devtree shows the controller by its path and with nothing below it. connect -c then
  // reports 0x7 although the second devtree shows the keyboard again, so here the tree and not the
  // status tells what was connected.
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
  // The handles are controller, driver and child. reconnect prints a disconnect line with all
  // three and then a connect line with the controller alone. The final devtree checks that the
  // serial port is back; its number is masked because it is a new handle.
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
  // The driver of bare.efi gives no name, so it is looked up as the nameless entry. That works as
  // long as it is the only nameless driver, since a second one would replace it in the map.
  std::string Bare = H.Drivers.at("");
  std::vector<std::string> Lines = kLoadLines;
  // The widget is asked about twice, so that the first answer can be no. If that answer unloaded
  // it all the same, the second call would have no handle to ask about. -n asks nothing, so
  // bare.efi uses up none of the typed keys.
  for (const std::string &Line : std::vector<std::string>{"unload " + Widget, "echo LE=%lasterror%", "unload " + Widget, "echo LE=%lasterror%",
                                  "unload -n " + Bare, "echo LE=%lasterror%", "unload", "echo LE=%lasterror%",
                                  "unload zz", "echo LE=%lasterror%"}) {
    Lines.push_back(Line);
  }
  // One answer for each of the two questions. Saying no counts as success (0x0), while an unload
  // that the driver does not support gives 0xE.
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
  // -n is needed because this run types no keys and a question would have nobody to answer it. -v
  // prints the loaded image's fields before the unload, while the image still exists.
  Lines.push_back("unload -n -v " + H.Drivers.at(kWidget));
  ShellRunResult Run = RunScript(Folder, Lines);
  // The handles, the table and the image's place are host addresses.
  std::string Dump = std::regex_replace(
      Run.Out, std::regex(R"(((ParentHandle|SystemTable|DeviceHandle|ImageBase|Unload)\.+: )[0-9A-F]+)"), "$1<address>");
  // What is left after the addresses are blanked is compared exactly. ImageSize belongs to the
  // widget.efi that the test was built with, so a change to that driver can require a new number
  // here.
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
  // The widget is the one driver here with diagnostics, so drvdiag without a handle lists it
  // alone, with the one controller it manages.
  std::string Widget = H.Drivers.at(kWidget);
  std::string W = Hex2(Widget), N = Hex2(H.Devices.at("Widget Network Controller"));
  std::string P0 = Hex2(H.Devices.at("Widget Port 0")), P1 = Hex2(H.Devices.at("Widget Port 1"));
  std::vector<std::string> Lines = kLoadLines;
  // The calls cover listing without and with children, each of the three modes, two modes at once,
  // and -l without a value. "en" and "eng" have no '-', so both are served by version 1 of the
  // protocol, while the standard run without a language uses version 2.
  for (const std::string &Line :
       std::vector<std::string>{std::string("drvdiag"), std::string("drvdiag -c"), "drvdiag -s " + Widget, std::string("echo LE=%lasterror%"),
        "drvdiag -e -l en " + Widget, std::string("echo LE=%lasterror%"), "drvdiag -m -l eng " + Widget,
        std::string("echo LE=%lasterror%"), "drvdiag -s -e", std::string("echo LE=%lasterror%"),
        std::string("drvdiag -l"), std::string("echo LE=%lasterror%")}) {
    Lines.push_back(Line);
  }
  // "00" is kept from masking because Child[00] says that no child was used; as "##" it could not
  // be told from a real child. A run that fails still prints its result row, with the driver's
  // status in words, and the command ends with 0xE.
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
  // A failed ASSERT in the firmware can leave the transcript unchanged, so the log is searched for
  // one separately.
  EXPECT_EQ(Run.Log.find("ASSERT"), std::string::npos) << Run.Log;
}

// ---- dh ----

TEST(Driver1ImageTest, DhListsHandlesAndTheirProtocols) {
  std::string Folder = NewFolder("dh");
  Handles H = Numbers(Folder);
  std::string Root = H.Devices.at("PciRoot(0x0)");
  std::string R = Hex2(Root);
  // The calls cover all handles, one protocol by name, one handle in detail and then four that are
  // refused. An unknown handle, a handle together with -p, and -p without a value give 0x2; a
  // protocol name that cannot be resolved gives 0xE.
  ShellRunResult Run = RunScript(Folder, {"dh", "dh -p PCIRootBridgeIO", "dh " + Root, "dh zz", "echo LE=%lasterror%",
                                          "dh " + Root + " -p x", "echo LE=%lasterror%", "dh -p", "echo LE=%lasterror%",
                                          "dh -p NoSuchProtocol", "echo LE=%lasterror%"});
  // The older release names fewer protocols, dumps no image device path on a handle without a
  // device path and no EDID, and prints no headings.
  auto Driver = [](const std::string &Path) {
    // The block of one driver image's handle. Path is the end of the image's device path, because
    // dh shortens a long path from the front and marks the cut with "..". The older release puts
    // all the names on one line instead.
    return "##: LoadedImage(LoadedImage)\n" + Either(" ImageDevicePath DriverBinding ComponentName ComponentName2 \n",
                                                     " ImageDevicePath(.." + Path + "))\n"
                                                     " DriverBinding ComponentName ComponentName2 \n");
  };
  // The rows are in handle order and cover the entire database, so a handle or protocol added to
  // the fixture changes this text. Only the root bridge keeps its number. A protocol printed with
  // details in parentheses ends its line and what follows starts on a new one with a blank, which
  // is where the lines holding just a blank come from.
  EXPECT_TRANSCRIPT(Either("", "Handle dump\n") +
                    "##: CD3D0A05-9E24-437C-A891-1EE053DB7638 \n"
                    "##: LoadedImage(LoadedImage)\n"
                    " ImageDevicePath \n"
                    "##: DevicePath(..art(115200,8,N,1)/VenVt100())\n"
                    " SimpleTextIn SimpleTextInEx SimpleTextOut \n"
                    "##: UnicodeCollation2 UnicodeCollation \n"
                    "##: DevicePathUtilities DevicePathToText DevicePathFromText \n"
                    "##: HIIDatabase HIIString HIIConfigRouting \n"
                    "##: FormBrowser2 A770C357-B693-4E6D-A6CF-D21C728E550B \n"
                    "##: DevicePath(..3E07-4B6C-9D41-278E60B315CA))\n" +
                    Either(" 220E73B6-6BDB-4413-8405-B974B108619A \n", " FirmwareVolume2 \n") +
                    Driver("7B40-4F1D-8E26-550AD3719C04") + Driver("1C5D-4A93-B60F-4E229A7C3D18") +
                    Driver("A3E1-4C57-913A-6C08E45B27D1") + Driver("58F2-4B0E-87D4-1F6A30C95E42") +
                    Driver("0E6A-4F38-A15D-92473BE06C85") + Driver("9B2F-4D16-8C70-2ED914A65F3B") +
                    Driver("2B7C-4E51-9F18-63C40AE72D96") +
                    R + ": DevicePath(PciRoot(0x0))\n"
                    " PCIRootBridgeIO(PciRootBridgeIo)\n"
                    " \n" +
                    Either("##: AD61F191-AE5F-4C0E-B9FA-E869D288C64F \n", "##: CpuIo2 \n") +
                    "##: DevicePath(PciRoot(0x0)/Pci(0x0,0x0))\n"
                    " PCIIO \n"
                    "##: DevicePath(PciRoot(0x0)/Pci(0x1,0x0))\n"
                    " PCIIO \n"
                    "##: DevicePath(PciRoot(0x0)/Pci(0x1,0x1))\n"
                    " PCIIO \n"
                    "##: DevicePath(PciRoot(0x0)/Pci(0x1,0x2))\n"
                    " PCIIO \n"
                    "##: DevicePath(PciRoot(0x0)/Pci(0x1,0x3))\n"
                    " PCIIO \n"
                    "##: DevicePath(PciRoot(0x0)/Pci(0x2,0x0))\n"
                    " PCIIO \n"
                    "##: DevicePath(PciRoot(0x0)/Pci(0x4,0x0))\n"
                    " PCIIO \n"
                    "##: DevicePath(..x0)/Pci(0x1,0x0)/Serial(0x0))\n"
                    " SerialIO \n"
                    "##: DevicePath(..t(0x0)/Pci(0x1,0x1)/Ata(0x0))\n"
                    " BlockIO \n"
                    "##: DevicePath(..R,0x51AE0001,0x800,0x1FF800))\n"
                    " BlockIO SimpleFileSystem \n"
                    "##: DevicePath(..0x2,0x0)/AcpiAdr(0x80010100))\n"
                    " GraphicsOutput(GraphicsOutput)\n" +
                    Either(" EDIDDiscovered EDIDActive \n",
                           " EDIDDiscovered(EDIDDiscovered)\n"
                           " EDIDActive(EDIDActive)\n"
                           " \n") +
                    "##: DevicePath(..0)/Pci(0x1,0x2)/USB(0x1,0x0))\n"
                    " SimpleTextIn \n"
                    "##: Decompress \n"
                    "##: LoadedImage(LoadedImage)\n" +
                    Either(" ImageDevicePath \n"
                           "##: Pcd 13A3F0F6-264A-3EF0-F2E0-DEC512342F34 5BE40F57-FA68-4610-BBBF-E9C5FCDAD365 FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E \n",
                           " ImageDevicePath(..F60E-4E13-88B0-9CAC0ACF2ACA))\n"
                           " \n"
                           "##: Pcd Pcd GetPcdInfoProtocol GetPcdInfo \n") +
                    "##: LoadedImage(LoadedImage)\n"
                    " ImageDevicePath SimpleTextOut ShellParameters Shell \n" +
                    Either("", "Handle dump by protocol 'PCIRootBridgeIO'\n") +
                    R + ": DevicePath(PciRoot(0x0))\n"
                    " PCIRootBridgeIO(PciRootBridgeIo)\n"
                    " \n" +
                    R + ": <address>\n"
                    "DevicePath(PciRoot(0x0))\n"
                    "\n"
                    "PCIRootBridgeIO(PciRootBridgeIo)\n"
                    "\n"
                    "dh: Handle - 'zz' not found\n"
                    "LE=0x2\n"
                    "dh: Too many arguments\n"
                    "LE=0x2\n"
                    "dh: Missing argument for flag - '-p'\n"
                    "LE=0x2\n" +
                    Either("Protocol ID", "Protocol Name") + " 'NoSuchProtocol' could not be identified.\n"
                    "LE=0xE\n",
                    Shape(Run.Out, {Root}));
}

TEST(Driver1ImageTest, DhFindsProtocolsByGuidText) {
  std::string Folder = NewFolder("dh-guid");
  if (IsOlder()) {
    // The older release takes protocol names only.
    ShellRunResult Run = RunScript(Folder, {"dh -p 2f707ebb-4a1a-11d4-9a38-0090273fc14d", "echo LE=%lasterror%"});
    // The GUID belongs to PCIRootBridgeIO, which this release can find by name, but as text it is
    // treated as an unknown name.
    EXPECT_TRANSCRIPT("Protocol ID '2f707ebb-4a1a-11d4-9a38-0090273fc14d' could not be identified.\nLE=0xE\n", Run.Out);
    return;
  }
  // Three kinds of GUID text: a known one, whose heading shows the protocol's name; a well-formed
  // one that no handle has, which prints its heading and no rows; and one with a dash left out,
  // which is taken as a name and fails. decode goes from a name to its GUID and complains about a
  // GUID that it cannot name.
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
  // The six handles cover the different blocks: a root, a bus controller, a device without
  // children, a bus driver, a device driver and a driver that manages nothing.
  std::string Root = H.Devices.at("PciRoot(0x0)"), Storage = H.Devices.at("Testbed Storage Controller");
  std::string Serial = H.Devices.at("Testbed Serial Port COM1"), Widget = H.Drivers.at(kWidget);
  std::string Files = H.Drivers.at("Testbed Host Directory File System Driver"), Bare = H.Drivers.at("");
  std::vector<std::string> Lines = kLoadLines;
  // One dh call per handle. The expected text has its six blocks in this same order.
  for (const std::string &Handle : {Root, Storage, Serial, Widget, Files, Bare}) Lines.push_back("dh -d " + Handle);
  ShellRunResult Run = RunScript(Folder, Lines);
  std::string R = Hex2(Root), S = Hex2(Storage), C = Hex2(Serial), W = Hex2(Widget), F = Hex2(Files), B = Hex2(Bare);
  // The older release dumps no image device path on a handle without a device path and prints no
  // driver name line.
  auto Image = [](const std::string &Path) {
    // Path is the end of the image's device path as dh cuts it. The current release leaves a blank
    // line after a protocol that is printed with details, the older one prints the bare name and
    // none.
    return IsOlder() ? std::string("ImageDevicePath\n") : "ImageDevicePath(.." + Path + ")\n\n";
  };
  auto DriverName = [](const std::string &Number, const std::string &Name) {
    // Gives no text at all for the older release, so that the line disappears from the block
    // instead of being left blank.
    return IsOlder() ? std::string() : "   Driver Name [" + Number + "]  : " + Name + "\n";
  };
  // For a controller, "Managed by" names the drivers that run it: the serial port has a parent but
  // no driver, hence <None>. For a driver, Ctrl rows are the controllers it manages and Child rows
  // the handles it made on them. The widget's controller is among the root bridge's children under
  // its driver's name, because the driver was loaded first.
  EXPECT_TRANSCRIPT(std::string(kLoaded) + R + ": <address>\n"
                    "DevicePath(PciRoot(0x0))\n"
                    "\n"
                    "PCIRootBridgeIO(PciRootBridgeIo)\n"
                    "\n"
                    "   Controller Name    : PciRoot(0x0)\n"
                    "   Device Path        : PciRoot(0x0)\n"
                    "   Controller Type    : ROOT\n"
                    "   Configuration      : NO\n"
                    "   Diagnostics        : NO\n"
                    "   Managed by         : \n"
                    "     Drv[##]          : Testbed PCI Bus Driver\n"
                    "   Parent Controllers : <None>\n"
                    "   Child Controllers  : \n"
                    "     Child[##]        : PciRoot(0x0)/Pci(0x0,0x0)\n"
                    "     Child[##]        : Testbed ISA Bridge\n"
                    "     Child[" + S + "]        : Testbed Storage Controller\n"
                    "     Child[##]        : Testbed USB Host Controller\n"
                    "     Child[##]        : PciRoot(0x0)/Pci(0x1,0x3)\n"
                    "     Child[##]        : Testbed VGA Controller\n"
                    "     Child[##]        : Widget Network Controller\n" +
                    S + ": <address>\n"
                    "DevicePath(PciRoot(0x0)/Pci(0x1,0x1))\n"
                    "\n"
                    "PCIIO\n"
                    "   Controller Name    : Testbed Storage Controller\n"
                    "   Device Path        : PciRoot(0x0)/Pci(0x1,0x1)\n"
                    "   Controller Type    : BUS\n"
                    "   Configuration      : NO\n"
                    "   Diagnostics        : NO\n"
                    "   Managed by         : \n"
                    "     Drv[##]          : Testbed Storage Controller Driver\n"
                    "   Parent Controllers : \n"
                    "     Parent[" + R + "]       : PciRoot(0x0)\n"
                    "   Child Controllers  : \n"
                    "     Child[##]        : Testbed Disk\n" +
                    C + ": <address>\n"
                    "DevicePath(..x0)/Pci(0x1,0x0)/Serial(0x0))\n"
                    "\n"
                    "SerialIO\n"
                    "   Controller Name    : Testbed Serial Port COM1\n"
                    "   Device Path        : PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)\n"
                    "   Controller Type    : DEVICE\n"
                    "   Configuration      : NO\n"
                    "   Diagnostics        : NO\n"
                    "   Managed by         : <None>\n"
                    "   Parent Controllers : \n"
                    "     Parent[##]       : Testbed ISA Bridge\n"
                    "   Child Controllers  : <None>\n" +
                    W + ": <address>\n"
                    "LoadedImage(LoadedImage)\n"
                    "\n" +
                    Image(",0x800,0x1FF800)/\\widget.efi") +
                    "DriverBinding\n"
                    "ComponentName\n"
                    "ComponentName2\n"
                    "DriverDiagnostics\n"
                    "DriverDiagnostics2\n"
                    "DriverConfiguration\n"
                    "DriverConfiguration2\n" +
                    DriverName(W, "Testbed Widget Bus Driver for the Network Controller") +
                    "   Driver Image Name  : \\widget.efi\n"
                    "   Driver Version     : 00000020\n"
                    "   Driver Type        : Bus\n"
                    "   Configuration      : YES\n"
                    "   Diagnostics        : YES\n"
                    "   Child Controllers  : \n"
                    "     Ctrl[##]         : Widget Network Controller\n"
                    "     Child[##]        : Widget Port 0\n"
                    "     Child[##]        : Widget Port 1\n" +
                    F + ": <address>\n"
                    "LoadedImage(LoadedImage)\n"
                    "\n" +
                    Image("58F2-4B0E-87D4-1F6A30C95E42)") +
                    "DriverBinding\n"
                    "ComponentName\n"
                    "ComponentName2\n" +
                    DriverName(F, "Testbed Host Directory File System Driver") +
                    "   Driver Image Name  : FvFile(6E93C1A4-58F2-4B0E-87D4-1F6A30C95E42)\n"
                    "   Driver Version     : 00000010\n"
                    "   Driver Type        : Device\n"
                    "   Configuration      : NO\n"
                    "   Diagnostics        : NO\n"
                    "   Child Controllers  : \n"
                    "     Ctrl[##]         : Testbed Host Directory Volume\n" +
                    B + ": <address>\n"
                    "LoadedImage(LoadedImage)\n"
                    "\n" +
                    Image("01,0x800,0x1FF800)/\\bare.efi") +
                    "DriverBinding\n" +
                    DriverName(B, "<Unknown>") +
                    "   Driver Image Name  : \\bare.efi\n"
                    "   Driver Version     : 00000001\n"
                    "   Driver Type        : <Unknown>\n"
                    "   Configuration      : NO\n"
                    "   Diagnostics        : NO\n"
                    "   Child Controllers  : None\n"
,
                    Shape(Run.Out, {Root, Storage, Serial, Widget, Files, Bare}));
}

TEST(Driver1ImageTest, DhVerboseDumpsAndStandardFormat) {
  std::string Folder = NewFolder("dh-v");
  Handles H = Numbers(Folder);
  std::string Root = H.Devices.at("PciRoot(0x0)"), Screen = H.Devices.at("Testbed Graphics Output 800x600");
  // One handle whose protocol dump lists address ranges, one whose dump lists a graphics mode, and
  // then the standard format for the entire database.
  ShellRunResult Run = RunScript(Folder, {"dh -v " + Root, "dh -v " + Screen, "dh -sfo"});
  // The root bridge's parent handle is a host address.
  std::string Dump = std::regex_replace(Run.Out, std::regex(R"((ParentHandle\.+: )[0-9A-F]+)"), "$1<address>");
  std::string R = Hex2(Root), G = Hex2(Screen);
  // The older release names fewer protocols and has no EDID dumpers.
  auto Edid = [](const std::string &Kind) {
    // The same block appears under two protocols and differs only in the word Kind. Size 0x80 is
    // 128 bytes, which makes the eight rows of sixteen. The older release prints just the protocol
    // name, so nothing is added for it.
    return Either("", "     EDID " + Kind + " Size : 0x00000080\n"
                      "     EDID " + Kind + " Data :\n"
                      "       00000000: 00 FF FF FF FF FF FF 00-52 84 01 00 00 00 00 00  *........R.......*\n"
                      "       00000010: 01 24 01 04 A5 20 18 00-00 00 00 00 00 00 00 00  *.$... ..........*\n"
                      "       00000020: 00 00 00 00 00 00 3B 40-00 00 00 00 00 00 00 00  *......;@........*\n"
                      "       00000030: 00 00 00 00 00 00 A0 0F-20 00 31 58 1C 20 28 80  *........ .1X. (.*\n"
                      "       00000040: 14 00 40 F0 10 00 00 1E-00 00 00 00 00 00 00 00  *..@.............*\n"
                      "       00000050: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  *................*\n"
                      "       00000060: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  *................*\n"
                      "       00000070: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 FF  *................*\n"
                      "\n");
  };
  // The figures belong together: 0x320 by 0x258 is 800 by 600, and at four bytes a pixel that is
  // 1,920,000 bytes, the frame buffer size 0x1D4C00. A change to the fixture's screen has to
  // change them all. In the HandlesInfo rows DriverName, ControllerName and DevPath are expected
  // as those literal words; what differs from row to row is the number and the protocol list.
  EXPECT_TRANSCRIPT(R + ": <address>\n"
                    "DevicePath\n"
                    "PciRoot(0x0)\n"
                    "PCIRootBridgeIO\n"
                    "\n"
                    "     ParentHandle..: <address>\n"
                    "     Segment #.....: 0\n"
                    "     Attributes....: 0\n"
                    "     Supports......: 7F\n"
                    "      Type  Flag  Base              Limit             Gran\n"
                    "      ====  ====  ================  ================  ====\n"
                    "      BUS : 00    0000000000000000  00000000000000FF  00\n"
                    "      IO  : 00    000000000000C000  000000000000FFFF  00\n"
                    "      MEM : 00    00000000C0000000  00000000FEBFFFFF  20\n"
                    "\n" +
                    G + ": <address>\n"
                    "DevicePath\n"
                    "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)\n"
                    "GraphicsOutput\n"
                    "     Max Mode............: 0x00000001\n"
                    "     Current Mode........: 0x00000000\n"
                    "     Frame Buffer Base...: 0x00000000C0000000\n"
                    "     Frame Buffer Size...: 0x00000000001D4C00\n"
                    "     Mode Info Size......: 0x0000000000000024\n"
                    "     Information\n"
                    "       Version...........: 0x00000000\n"
                    "       Res Hor...........: 0x00000320\n"
                    "       Res Ver...........: 0x00000258\n"
                    "       Pixel Format......: PixelBlueGreenRedReserved8BitPerColor\n"
                    "       Pixels / Scan Line: 0x00000320\n"
                    "       Pixel Info\n"
                    "         RedMask.........: 0x00000000\n"
                    "         GreenMask.......: 0x00000000\n"
                    "         BlueMask........: 0x00000000\n"
                    "     Supported Resolution List\n"
                    "       Resolution[0]:\n"
                    "         Res Hor.........: 0x00000320\n"
                    "         Res Ver.........: 0x00000258\n"
                    "\n"
                    "EDIDDiscovered\n" + Edid("Discovered") +
                    "EDIDActive\n" + Edid("Active") +
                    "ShellCommand,\"dh\"\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, CD3D0A05-9E24-437C-A891-1EE053DB7638;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;SimpleTextIn;SimpleTextInEx;SimpleTextOut;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, UnicodeCollation2;UnicodeCollation;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePathUtilities;DevicePathToText;DevicePathFromText;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, HIIDatabase;HIIString;HIIConfigRouting;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, FormBrowser2;A770C357-B693-4E6D-A6CF-D21C728E550B;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;" + Either("220E73B6-6BDB-4413-8405-B974B108619A", "FirmwareVolume2") + ";\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;ComponentName2;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;ComponentName2;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;ComponentName2;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;ComponentName2;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;ComponentName2;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;ComponentName2;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;ComponentName2;\n"
                    "HandlesInfo, DriverName, ControllerName, " + R + ", DevPath, DevicePath;PCIRootBridgeIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, " + Either("AD61F191-AE5F-4C0E-B9FA-E869D288C64F", "CpuIo2") + ";\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;PCIIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;PCIIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;PCIIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;PCIIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;PCIIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;PCIIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;PCIIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;SerialIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;BlockIO;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;BlockIO;SimpleFileSystem;\n"
                    "HandlesInfo, DriverName, ControllerName, " + G + ", DevPath, DevicePath;GraphicsOutput;EDIDDiscovered;EDIDActive;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, DevicePath;SimpleTextIn;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, Decompress;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, Pcd;" +
                        Either("13A3F0F6-264A-3EF0-F2E0-DEC512342F34;5BE40F57-FA68-4610-BBBF-E9C5FCDAD365;FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E",
                               "Pcd;GetPcdInfoProtocol;GetPcdInfo") +
                        ";\n"
                    "HandlesInfo, DriverName, ControllerName, ##, DevPath, LoadedImage;ImageDevicePath;SimpleTextOut;ShellParameters;Shell;\n"
,
                    Shape(Dump, {Root, Screen}));
}

TEST(Driver1ImageTest, DhStopsAtCtrlC) {
  // Ctrl-C at dh's first poll and after some handles: the listing stops short with
  // SHELL_ABORTED; the next prompt runs it to its end.
  std::string Folder = NewFolder("dh-break");
  // Counts the heads of plain dh rows. The line end in front belongs to the pattern, so a
  // two-digit number and colon inside a row do not count.
  std::regex Row(R"(\r\n[0-9A-F]{2}: )");
  auto Rows = [&](const std::string &Text) {
    return size_t(std::distance(std::sregex_iterator(Text.begin(), Text.end(), Row), std::sregex_iterator()));
  };
  // The first round sends Ctrl-C without a pause, the second only after dh has polled for a while,
  // so that it has to stop in the middle of its rows.
  for (const char *Pause : {"", "{POLLS 10}"}) {
    SCOPED_TRACE(Pause);
    ShellRunRequest Request;
    Request.Release = Release();
    Request.Folder = Folder;
    Request.ShellOptions = "-nostartup -noversion -nomap";
    // Everything is typed at the prompt and no script is set. The same keys then run dh a second
    // time, undisturbed, which gives the full count to compare with and shows that the break does
    // not carry over into the next command.
    Request.Keys = std::string("fs0:{ENTER}dh{ENTER}") + Pause + "{CTRL-C}echo LE=%lasterror%{ENTER}dh{ENTER}echo LE=%lasterror%{ENTER}";
    ShellRunResult Run = RunShell(Request);
    // 0x15 is 21, SHELL_ABORTED. The typed command shows up in the transcript too, but as
    // "LE=%lasterror%", so only the printed value is found.
    size_t Broken = Run.Out.find("LE=0x15\r\n");
    ASSERT_NE(Broken, std::string::npos) << Run.Out;
    // Searched from the broken run onwards, so that this is the status of the second dh.
    size_t Again = Run.Out.find("LE=0x0\r\n", Broken);
    ASSERT_NE(Again, std::string::npos) << Run.Out;
    size_t Stopped = Rows(Run.Out.substr(0, Broken));
    size_t Whole = Rows(Run.Out.substr(Broken, Again - Broken));
    // The full count comes from the same run, so the test needs no fixed number of handles.
    EXPECT_LT(Stopped, Whole) << Run.Out;
    // Makes sure that the second listing was a real one; without it, 0 rows against 1 would pass
    // as well.
    EXPECT_GT(Whole, 20u) << Run.Out;
  }
}

// ---- drvcfg ----

std::string ReadHostFile(const std::string &Path) {
  // Binary mode, so that carriage returns and zero bytes arrive as they are in the file. A file
  // that cannot be opened gives no bytes, which then fails the caller's comparison.
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

TEST(Driver1ImageTest, DrvcfgListsHiiAndDriverConfiguration) {
  std::string Folder = NewFolder("drvcfg-list");
  // Without the widget nothing can be configured, and that is a message with status 0x0 and not an
  // error.
  ShellRunResult Before = RunScript(Folder, {"drvcfg", "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT("DrvCfg No configurable devices were found.\nLE=0x0\n", Before.Out);
  Handles H = Numbers(Folder, kLoadLines);
  std::string W = Hex2(H.Drivers.at(kWidget)), N = Hex2(H.Devices.at("Widget Network Controller"));
  std::string P0 = Hex2(H.Devices.at("Widget Port 0")), P1 = Hex2(H.Devices.at("Widget Port 1"));
  std::vector<std::string> Lines = kLoadLines;
  // Two listings and then four wrong calls. With -c the listing adds one row for each port and
  // leaves out the HII row that the plain listing starts with.
  for (const char *Line : {"drvcfg", "drvcfg -c", "drvcfg -v -f 0", "echo LE=%lasterror%", "drvcfg -f",
                           "echo LE=%lasterror%", "drvcfg -f x", "echo LE=%lasterror%", "drvcfg 1 2 3 4",
                           "echo LE=%lasterror%"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  // The older release takes any number of handle arguments.
  std::string Last = IsOlder() ? "Handle [01] does not support configuration.\nLE=0x3\n"
                               : "drvcfg: Too many arguments\nLE=0x2\n";
  // The two releases differ only in the last call. "01" is kept from masking for the older
  // release's message, which prints that number in brackets.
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
  // Read as hexadecimal numbers, because %02X below prints them in the two-digit form that the
  // rows use.
  unsigned W = unsigned(std::stoul(H.Drivers.at(kWidget), nullptr, 16));
  unsigned N = unsigned(std::stoul(H.Devices.at("Widget Network Controller"), nullptr, 16));
  unsigned P = unsigned(std::stoul(H.Devices.at("Widget Port 0"), nullptr, 16));
  unsigned P1 = unsigned(std::stoul(H.Devices.at("Widget Port 1"), nullptr, 16));
  std::vector<std::string> Lines = kLoadLines;
  // ">a" makes the shell write the file as ASCII, so its bytes can be compared directly with a
  // char string; a plain ">" would write two bytes per character.
  for (const char *Line : {"echo BEFORE", "drvcfg >a fs0:\\list.txt", "drvcfg -c >a fs0:\\children.txt", "echo AFTER"}) {
    Lines.push_back(Line);
  }
  ShellRunResult Run = RunScript(Folder, Lines);
  char Text[400];
  // The expected bytes have their carriage returns, as nothing is normalised in a file read from
  // the host. The longest text, for the children, has 199 characters and fits the buffer of 400.
  std::snprintf(Text, sizeof(Text),
                "Handle[%02X]                        HII Config Access\r\n"
                "Driver[%02X]  Ctrl[%02X]  Lang[en;fr]    Driver Configuration\r\n",
                P, W, N);
  // Comparing the entire file shows that each row ends in its own line end and that nothing comes
  // before, between or after the rows.
  EXPECT_EQ(ReadHostFile(Folder + "/list.txt"), Text);
  std::snprintf(Text, sizeof(Text),
                "Driver[%02X]  Ctrl[%02X]  Lang[en;fr]    Driver Configuration\r\n"
                "Driver[%02X]  Ctrl[%02X]  Child[%02X]  Lang[en;fr]    Driver Configuration\r\n"
                "Driver[%02X]  Ctrl[%02X]  Child[%02X]  Lang[en;fr]    Driver Configuration\r\n",
                W, N, W, N, P, W, N, P1);
  EXPECT_EQ(ReadHostFile(Folder + "/children.txt"), Text);
  // BEFORE and AFTER have to be neighbours: a row or a lone line end that went to the screen would
  // show up between them.
  EXPECT_TRANSCRIPT(std::string(kLoaded) + "BEFORE\nAFTER\n", Shape(Run.Out));
}

TEST(Driver1ImageTest, DrvcfgSetOptionsOnADriverAlone) {
  // -s with a driver and no controller asks the driver itself and shows the driver's row.
  std::string Folder = NewFolder("drvcfg-s");
  Handles H = Numbers(Folder, kLoadLines);
  std::string Widget = H.Drivers.at(kWidget);
  std::vector<std::string> Lines = kLoadLines;
  // No controller follows the driver, which is what sets this call apart from the -s call in the
  // next test.
  Lines.push_back("drvcfg -s " + Widget);
  Lines.push_back("echo LE=%lasterror%");
  ShellRunResult Run = RunScript(Folder, Lines);
  std::string W = Hex2(Widget);
  // "Ctrl[--]" marks the absent controller and is no hexadecimal number, so masking leaves it
  // alone. The driver's own line comes before the row here.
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
  // The steps build on each other. Type 2 restarts the controller and type 1 stops it, each after
  // an Enter; the connect afterwards is needed because the later steps want the driver bound
  // again. Type 0x4000 is one the driver rejects, and "de" is not among its languages en and fr.
  // Type 3 restarts the platform, so it has to come last, and the echo after it must not appear.
  for (const std::string &Line :
       std::vector<std::string>{"drvcfg -f 0 " + Widget + " " + Nic, "drvcfg -f 2 " + Widget + " " + Nic, "devtree " + Nic,
                                "drvcfg -f 1 " + Widget + " " + Nic, "echo LE=%lasterror%", "devtree " + Nic,
                                "connect " + Nic, "drvcfg -f 0x4000 " + Widget + " " + Nic, "echo LE=%lasterror%",
                                "drvcfg -v -c " + Widget + " " + Nic, "echo LE=%lasterror%", "drvcfg -l fr -f 0 " + Widget + " " + Nic,
                                "drvcfg -l de -f 0 " + Widget + " " + Nic, "echo LE=%lasterror%",
                                "drvcfg -s " + Widget + " " + Nic, "drvcfg -f 3 " + Widget + " " + Nic, "echo not reached"}) {
    Lines.push_back(Line);
  }
  // Three Enters for the three questions: restart controller, stop controller, restart platform.
  // Another step that asks something needs another Enter at its place in the order.
  ShellRunResult Run = RunScript(Folder, Lines, "{ENTER}{ENTER}{ENTER}");
  // The restarted controller's ports are new handles. The driver's own line comes in the middle
  // of the set request's row; each Enter that answers a question is shown; the platform's restart
  // ends the run.
  std::string W = Hex2(Widget), N = Hex2(Nic);
  // Validation goes on after a failure: with -c the controller and the first port pass, the second
  // port fails with Device Error, and the command ends with 0x7. With "de" the heading is already
  // printed when the language is refused, and no row follows it.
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
  // The first export creates the file and the second has to refuse to overwrite it. An import with
  // a handle goes to that handle; without one, the target is found through the device path stored
  // in the file, and the handle that was updated is named. The last call asks for a file that does
  // not exist.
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
  // 20 bytes of list header (a 16-byte GUID and a 4-byte length), 28 of the GUID package and 4 of
  // the end package. This has to be an ASSERT, since fixed offsets are read below.
  ASSERT_GE(Bytes.size(), 20u + 28u + 4u);
  // The length field starts at offset 16, low byte first. Reading two of its four bytes is enough
  // for a list far below 65,536 bytes.
  EXPECT_EQ(uint32_t(uint8_t(Bytes[16]) | uint8_t(Bytes[17]) << 8), Bytes.size());
  EXPECT_NE(Bytes.find("widget01"), std::string::npos);
  // A package header has a three-byte length and then the type, so the second package's type is at
  // 20 + 28 + 3 = 51. 0x08 is the device-path package.
  EXPECT_EQ(uint8_t(Bytes[20 + 28 + 3]), 0x08);
  // The end package: length 4, type 0xDF. The size is given explicitly because the bytes contain
  // zeros, at which a plain literal would end.
  EXPECT_EQ(Bytes.substr(Bytes.size() - 4), std::string("\x04\x00\x00\xDF", 4));

  // A path the database does not have is skipped; damaged files change nothing.
  std::string Unknown = Bytes;
  // The device path node of the first port: type 1, subtype 5 (controller), length 8, then the
  // controller number 0 in four bytes. The explicit size keeps the zeros in the search text.
  size_t Ctrl = Unknown.find(std::string("\x01\x05\x08\x00\x00\x00\x00\x00", 8));
  ASSERT_NE(Ctrl, std::string::npos);
  // Offset 4 is the low byte of the controller number, so the path now ends in Ctrl(0x9), which no
  // handle has; the message expected below shows that number.
  Unknown[Ctrl + 4] = 9;
  testbed::test::WriteTextFile(Folder + "/unknown.bin", Unknown);
  // Three bytes fewer than the length in the header says, with the end package cut in two.
  testbed::test::WriteTextFile(Folder + "/short.bin", Bytes.substr(0, Bytes.size() - 3));
  std::string Zero = Bytes;
  // Clears the three-byte length of the first package. A walk that adds each length to its
  // position would never get past such a package, so the file has to be refused.
  Zero[20] = Zero[21] = Zero[22] = 0;
  testbed::test::WriteTextFile(Folder + "/zero.bin", Zero);
  Lines = kLoadLines;
  // The export comes after the three imports, so it shows the database as they left it. It needs a
  // new file name, as an existing file is not overwritten.
  for (const std::string &Line : std::vector<std::string>{
           "drvcfg -i fs0:\\unknown.bin", "echo LE=%lasterror%", "drvcfg -i fs0:\\short.bin", "echo LE=%lasterror%",
           "drvcfg -i fs0:\\zero.bin", "echo LE=%lasterror%", "drvcfg " + Port + " -o fs0:\\again.bin"}) {
    Lines.push_back(Line);
  }
  Run = RunScript(Folder, Lines);
  // An unknown path is skipped and still counts as success, 0x0, while both damaged files end in a
  // read error with 0x7.
  EXPECT_TRANSCRIPT(std::string(kLoaded) +
                    "DevicePath 'PciRoot(0x0)/Pci(0x4,0x0)/Ctrl(0x9)' from file not found in HII DB. Skipped.\n"
                    "DrvCfg - operation complete.\nLE=0x0\n"
                    "drvcfg: Read file error - 'fs0:\\short.bin'\nLE=0x7\n"
                    "drvcfg: Read file error - 'fs0:\\zero.bin'\nLE=0x7\n"
                    "DrvCfg - operation complete.\n",
                    Shape(Run.Out));
  // The bytes match those exported in the earlier run, before any of these imports, so none of the
  // three files altered the port's package list.
  EXPECT_EQ(ReadHostFile(Folder + "/again.bin"), Bytes);
}

}  // namespace

// bcfg in the real shell image on the testbed, in the release the test is built for. Every case
// starts the machine from an efivarfs directory the test fills (or efibootmgr edits), runs
// command lines and reads the variables back from the same directory, where efibootmgr and
// efivar read them too. What bcfg prints is compared whole; what efibootmgr and efivar print is
// theirs, and only what they say of our variables is looked for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <TestSupport/HostCommand.h>
#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::Has;
using testbed::test::RunShell;
using testbed::test::ScriptOutput;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

constexpr const char *kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

bool IsOlder() { return std::string(BCFG_TEST_RELEASE) == "older"; }

std::string Le16(uint16_t Value) { return std::string{char(Value & 0xFF), char(Value >> 8)}; }
std::string Le32(uint32_t Value) { return Le16(uint16_t(Value)) + Le16(uint16_t(Value >> 16)); }

std::string Ucs2(const std::u16string &Text, bool Terminator = true) {
  std::string Bytes;
  for (char16_t C : Text) Bytes += Le16(C);
  return Terminator ? Bytes + Le16(0) : Bytes;
}

// A file-path node for Name and the end node.
std::string FilePath(const std::u16string &Name) {
  std::string Node = Ucs2(Name);
  return std::string("\x04\x04", 2) + Le16(uint16_t(4 + Node.size())) + Node + std::string("\x7f\xff\x04\x00", 4);
}

std::string LoadOption(const std::u16string &Description, const std::string &Path, const std::string &Data = "",
                       uint32_t Attributes = 1) {
  return Le32(Attributes) + Le16(uint16_t(Path.size())) + Ucs2(Description) + Path + Data;
}

std::string Order(const std::vector<uint16_t> &Numbers) {
  std::string Bytes;
  for (uint16_t Number : Numbers) Bytes += Le16(Number);
  return Bytes;
}

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return "<absent>";
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// One machine: FS0: and the efivarfs directory the variables start from and are dumped to.
struct Machine {
  std::string Folder;
  std::string Vars;

  explicit Machine(const std::string &Name) {
    std::string Base = testing::TempDir() + "bcfg-" + BCFG_TEST_RELEASE + "-" + Name;
    Folder = Base + ".fs";
    Vars = Base + ".vars";
    std::string Command = "rm -rf '" + Folder + "' '" + Vars + "' && mkdir -p '" + Folder + "' '" + Vars + "'";
    EXPECT_EQ(std::system(Command.c_str()), 0);
    WriteTextFile(Folder + "/X.EFI", "x");
  }

  void Set(const std::string &Name, const std::string &Data) {
    WriteTextFile(Vars + "/" + Name + "-" + kGlobal, Le32(7) + Data);
  }
  void Remove(const std::string &Name) { std::remove((Vars + "/" + Name + "-" + kGlobal).c_str()); }
  // The data of a global variable, "<absent>" when there is none.
  std::string Get(const std::string &Name) const {
    std::string Bytes = ReadFile(Vars + "/" + Name + "-" + kGlobal);
    return Bytes == "<absent>" ? Bytes : Bytes.substr(4);
  }
  uint32_t Attributes(const std::string &Name) const {
    std::string Bytes = ReadFile(Vars + "/" + Name + "-" + kGlobal);
    return Bytes.size() < 4 ? 0 : uint32_t(uint8_t(Bytes[0])) | uint32_t(uint8_t(Bytes[1])) << 8;
  }
  std::string Efi(const std::string &Tool) const {
    return testbed::test::HostCommandOutput("EFIVARFS_PATH='" + Vars + "/' " + Tool + " 2>&1");
  }

  // Runs the lines as a script in fs0:\ with echo off (ScriptOutput is what they print); the last
  // line shows "lasterror".
  ShellRunResult Run(const std::vector<std::string> &Lines, const std::string &Options = "",
                     const std::string &Image = "Shell.efi") const {
    ShellRunRequest Request;
    Request.Image = Image;
    Request.Release = BCFG_TEST_RELEASE;
    Request.Folder = Folder;
    Request.TestbedOptions = "--efivarfs '" + Vars + "' --efivarfs-import '" + Vars + "' " + Options;
    Request.Script = std::string("@echo -off\r\nfs0:\r\necho ") + testbed::test::kScriptMarker + "\r\n";
    for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
    Request.Script += "echo last %lasterror%\r\n";
    return RunShell(Request);
  }
};

// Three options 0, 1 and 3 in that order.
void ThreeOptions(Machine &M) {
  M.Set("Boot0000", LoadOption(u"Zero", FilePath(u"\\Z.EFI")));
  M.Set("Boot0001", LoadOption(u"One", FilePath(u"\\O.EFI"), "AB"));
  M.Set("Boot0003", LoadOption(u"Three", FilePath(u"\\T.EFI"), "", 0));
  M.Set("BootOrder", Order({0, 1, 3}));
}

// What "bcfg boot dump" shows of ThreeOptions.
constexpr const char *kThreeOptionsDump =
    "Option: 00. Variable: Boot0000   \n"
    "  Desc    - Zero\n"
    "  DevPath - \\Z.EFI\n"
    "  Optional- N\n"
    "Option: 01. Variable: Boot0001   \n"
    "  Desc    - One\n"
    "  DevPath - \\O.EFI\n"
    "  Optional- Y\n"
    "Option: 02. Variable: Boot0003   \n"
    "  Desc    - Three\n"
    "  DevPath - \\T.EFI\n"
    "  Optional- N\n";

// The optional data "AB" as the dump -v of each release shows it.
std::string DumpedAB() { return IsOlder() ? "4142\n" : "  00000000: 41 42                                            *AB*\n"; }

// ---- The command line ----

TEST(BcfgImageTest, GrammarTable) {
  Machine M("grammar");
  ThreeOptions(M);
  struct Case {
    const char *Line;
    std::vector<std::string> Expected;  // in this order
  };
  std::vector<Case> Cases = {
      {"bcfg boot", {"bcfg: Too few arguments."}},
      {"bcfg -opt", {"bcfg: Missing argument for flag - '-opt'", "bcfg: Too few arguments."}},
      {"bcfg disk dump", {"bcfg: Driver or Boot must be selected."}},
      {"bcfg boot dump -z", {"bcfg: Unknown flag - '-z'"}},
      {"bcfg boot rm 1 -v", {"bcfg: Invalid argument - '-v (without dump)'"}},
      {"bcfg boot rm 3", {"bcfg: Numbers must be under 3."}},
      {"bcfg boot rm 10", {"bcfg: Numbers must be under 3."}},  // hexadecimal: position 16
      {"bcfg boot rm zz", {"bcfg: Invalid argument - 'zz'"}},
      {"bcfg boot rm", {"bcfg: Too few arguments.", "bcfg: Invalid argument - '<null string>'"}},
      {"bcfg boot mv 1 1", {"bcfg: Numbers must be under 3."}},
      {"bcfg boot mv 0 5", {"bcfg: Numbers must be under 3."}},
      {"bcfg boot add 0 X.EFI", {"bcfg: Too few arguments."}},
      {"bcfg boot add q X.EFI d", {"bcfg: Invalid argument - 'q'"}},
      {"bcfg boot addh 0 zz d", {"bcfg: Invalid argument - 'zz'"}},
      {"bcfg boot frob", {"bcfg: Invalid argument - 'frob'"}},
      {"bcfg boot -opt 3 abc", {"bcfg: Invalid argument - 'Option Index'"}},     // decimal 3
      {"bcfg boot -opt 0x3 abc", {"bcfg: Invalid argument - 'Option Index'"}},
      {"bcfg boot -opt 0", {"bcfg: Invalid argument - 'Option Index'"}},
  };
  if (IsOlder()) {
    Cases.push_back({"bcfg boot mod 0 x", {"bcfg: Invalid argument - 'mod'"}});
  } else {
    Cases.push_back({"bcfg boot dump x", {"bcfg: Too many arguments"}});
    Cases.push_back({"bcfg boot mod 3 x", {"bcfg: Numbers must be under 3."}});
    Cases.push_back({"bcfg boot modh 0", {"bcfg: Too few arguments."}});
  }
  std::string Before = M.Get("BootOrder");
  for (const Case &C : Cases) {
    ShellRunResult Run = M.Run({C.Line});
    // bcfg never changes lasterror, and a refused line changes nothing.
    std::string Expected;
    for (const std::string &Text : C.Expected) Expected += Text + "\n";
    EXPECT_TRANSCRIPT(Expected + "last 0x0\n", ScriptOutput(Run)) << C.Line;
    EXPECT_EQ(M.Get("BootOrder"), Before) << C.Line;
    EXPECT_EQ(M.Get("Boot0002"), "<absent>") << C.Line;
  }
  // The older dump takes further words.
  if (IsOlder()) {
    EXPECT_TRANSCRIPT(std::string(kThreeOptionsDump) + "last 0x0\n", ScriptOutput(M.Run({"bcfg boot dump x"})));
  }
}

// ---- dump ----

TEST(BcfgImageTest, DumpShowsPositionsNumbersAndDamage) {
  Machine M("dump");
  M.Set("Boot0003", LoadOption(u"Three", FilePath(u"\\T.EFI"), "AB"));
  M.Set("Boot0000", LoadOption(u"Zero", ""));  // no path at all
  M.Set("BootOrder", Order({3, 0}));
  ShellRunResult Run = M.Run({"bcfg boot dump -v"});
  EXPECT_TRANSCRIPT("Option: 00. Variable: Boot0003   \n"
                    "  Desc    - Three\n"
                    "  DevPath - \\T.EFI\n"
                    "  Optional- Y\n" +
                        DumpedAB() +
                        "Option: 01. Variable: Boot0000   \n"
                        "  Desc    - Zero\n"
                        "  DevPath - <null string>\n"
                        "  Optional- N\n"
                        "last 0x0\n",
                    ScriptOutput(Run));

  Machine Empty("dumpempty");
  EXPECT_TRANSCRIPT("No options found.\nNo options found.\nlast 0x0\n",
                    ScriptOutput(Empty.Run({"bcfg boot dump", "bcfg driver dump"})));

  // Damaged options: missing, too short, unterminated description, path past the end, a path
  // node shorter than its header. The current release shows the good ones and names each bad one.
  Machine Bad("dumpbad");
  std::string Good = LoadOption(u"Good", FilePath(u"\\G.EFI"));
  Bad.Set("Boot0001", Good);
  Bad.Set("Boot0002", std::string("\x01\0\0\0\0\0\0", 7));
  Bad.Set("Boot0004", Le32(1) + Le16(0) + Ucs2(u"NoEnd", false));
  std::string PastEnd = LoadOption(u"Past", FilePath(u"\\P.EFI"));
  Bad.Set("Boot0005", PastEnd.substr(0, PastEnd.size() - 2));
  Bad.Set("Boot0006", Le32(1) + Le16(8) + Ucs2(u"Tiny") + std::string("\x04\x04\x02\x00\x7f\xff\x04\x00", 8));
  Bad.Set("BootOrder", Order({9, 2, 1, 4, 5, 6}));
  Run = Bad.Run({"bcfg boot dump"});
  if (IsOlder()) {
    // The older dump stops at the first bad option.
    EXPECT_TRANSCRIPT("bcfg: Unable to read from 'Boot0009'\nlast 0x0\n", ScriptOutput(Run));
  } else {
    EXPECT_TRANSCRIPT("bcfg: Unable to read from 'Boot0009'\n"
                      "bcfg: Variable 'Boot0002' corrupt.\n"
                      "Option: 02. Variable: Boot0001   \n"
                      "  Desc    - Good\n"
                      "  DevPath - \\G.EFI\n"
                      "  Optional- N\n"
                      "bcfg: Variable 'Boot0004' corrupt.\n"
                      "bcfg: Variable 'Boot0005' corrupt.\n"
                      "bcfg: Variable 'Boot0006' corrupt.\n"
                      "last 0x0\n",
                      ScriptOutput(Run));
  }
}

// dump -v against efibootmgr -v on the same variables, and efibootmgr's edits read back.
TEST(BcfgImageTest, DumpAgreesWithEfibootmgr) {
  Machine M("efibootmgr");
  M.Set("Boot0000", LoadOption(u"Zero", FilePath(u"\\Z.EFI")));
  M.Set("Boot0001", LoadOption(u"Test", FilePath(u"\\EFI\\BOOT\\X.EFI"), "AB"));
  M.Set("Boot0002", LoadOption(u"Gone", FilePath(u"\\G.EFI")));
  M.Set("BootOrder", Order({0, 1, 2}));
  ShellRunResult Run = M.Run({"bcfg boot dump -v"});
  std::string Listing = M.Efi("efibootmgr -v");
  EXPECT_NE(Listing.find("BootOrder: 0000,0001,0002"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("Boot0001* Test\tFile(\\EFI\\BOOT\\X.EFI)AB"), std::string::npos) << Listing;
  std::string Zero = "  Desc    - Zero\n  DevPath - \\Z.EFI\n  Optional- N\n";
  std::string Test = "  Desc    - Test\n  DevPath - \\EFI\\BOOT\\X.EFI\n  Optional- Y\n" + DumpedAB();
  EXPECT_TRANSCRIPT("Option: 00. Variable: Boot0000   \n" + Zero + "Option: 01. Variable: Boot0001   \n" + Test +
                        "Option: 02. Variable: Boot0002   \n"
                        "  Desc    - Gone\n"
                        "  DevPath - \\G.EFI\n"
                        "  Optional- N\n"
                        "last 0x0\n",
                    ScriptOutput(Run));

  // efibootmgr reorders, deactivates, deletes and sets BootNext; bcfg sees it all, and the
  // deleted option's number is free again for add.
  M.Efi("efibootmgr -o 1,0,2");
  M.Efi("efibootmgr -b 0 -A");
  M.Efi("efibootmgr -b 2 -B");
  // libefivar rewrites a file in place without cutting it (efivarfs replaces the whole value),
  // so the shorter order goes to a new file.
  M.Remove("BootOrder");
  M.Efi("efibootmgr -o 1,0");
  M.Efi("efibootmgr -n 1");
  Run = M.Run({"bcfg boot dump -v", "bcfg boot add 9 X.EFI New"});
  EXPECT_TRANSCRIPT("Option: 00. Variable: Boot0001   \n" + Test + "Option: 01. Variable: Boot0000   \n" + Zero +
                        "Target = 0002.\n"
                        "bcfg: Add Boot0002 as 2\n"
                        "last 0x0\n",
                    ScriptOutput(Run));
  EXPECT_EQ(M.Get("Boot0000")[0] & 1, 0) << "the deactivation stays";
  EXPECT_EQ(M.Get("BootNext"), Le16(1));
  Listing = M.Efi("efibootmgr -v");
  EXPECT_NE(Listing.find("BootOrder: 0001,0000,0002\n"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("Boot0002* New\tPciRoot(0x0)"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("/File(\\X.EFI)"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("Boot0000  Zero"), std::string::npos) << Listing;
}

// ---- add, addp, addh ----

TEST(BcfgImageTest, AddChoosesAFreeNumberAndInserts) {
  struct Case {
    const char *Name;
    const char *Line;
    bool Orphan;    // a Boot0002 outside the order
    bool BootNext;  // BootNext 2
    const char *Target;
    std::vector<uint16_t> Order;
    const char *Console;
  };
  const Case Cases[] = {
      {"plain", "bcfg boot add 1 X.EFI \"A desc\"", false, false, "0002", {0, 2, 1, 3}, "bcfg: Add Boot0002 as 1"},
      {"orphan", "bcfg boot add 1 X.EFI d", true, false, "0004", {0, 4, 1, 3}, "bcfg: Add Boot0004 as 1"},
      {"bootnext", "bcfg boot add 1 X.EFI d", false, true, "0004", {0, 4, 1, 3}, "bcfg: Add Boot0004 as 1"},
      {"front", "bcfg boot add 10000 X.EFI d", false, false, "0002", {2, 0, 1, 3}, "bcfg: Add Boot0002 as 0"},
      {"append", "bcfg boot add 50 X.EFI d", false, false, "0002", {0, 1, 3, 2}, "bcfg: Add Boot0002 as 3"},
  };
  for (const Case &C : Cases) {
    Machine M(std::string("add-") + C.Name);
    ThreeOptions(M);
    std::string Orphan = LoadOption(u"Orphan", FilePath(u"\\O.EFI"));
    if (C.Orphan) M.Set("Boot0002", Orphan);
    if (C.BootNext) M.Set("BootNext", Le16(2));
    // Redirected output: the Add line still reaches the console.
    ShellRunResult Run = M.Run({std::string(C.Line) + " > out.txt", "type out.txt"});
    EXPECT_TRANSCRIPT(std::string("Target = ") + C.Target + ".\n" + C.Console + "\n\nlast 0x0\n", ScriptOutput(Run))
        << C.Name;
    EXPECT_EQ(ReadFile(M.Folder + "/out.txt").find("bcfg: Add"), std::string::npos) << C.Name;
    EXPECT_EQ(M.Get("BootOrder"), Order(C.Order)) << C.Name;
    std::string Added = M.Get(std::string("Boot") + C.Target);
    ASSERT_GE(Added.size(), 8u) << C.Name;
    EXPECT_EQ(Added.substr(0, 4), Le32(1)) << "active";
    if (C.Orphan) EXPECT_EQ(M.Get("Boot0002"), Orphan) << "an option outside the order is never overwritten";
    EXPECT_EQ(M.Attributes("BootOrder"), 7u);
  }

  // The whole path, and from the hard-drive node on for addp (FS0: is a partition).
  Machine M("addp");
  ShellRunResult Run = M.Run({"bcfg boot add 0 X.EFI Whole", "bcfg boot addp 1 X.EFI Part", "bcfg boot dump",
                              "bcfg boot add 0 nothere.efi d"});
  EXPECT_TRANSCRIPT("Target = 0000.\n"
                    "bcfg: Add Boot0000 as 0\n"
                    "Target = 0001.\n"
                    "bcfg: Add Boot0001 as 1\n"
                    "Option: 00. Variable: Boot0000   \n"
                    "  Desc    - Whole\n"
                    "  DevPath - PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\X.EFI\n"
                    "  Optional- N\n"
                    "Option: 01. Variable: Boot0001   \n"
                    "  Desc    - Part\n"
                    "  DevPath - HD(1,MBR,0x51AE0001,0x800,0x1FF800)/\\X.EFI\n"
                    "  Optional- N\n"
                    "bcfg: Cannot open file - 'nothere.efi'\n"
                    "last 0x0\n",
                    ScriptOutput(Run));
  WriteTextFile(M.Folder + "/b.nsh", "");
  Run = M.Run({"bcfg boot add 0 *.nsh d"});
  EXPECT_TRANSCRIPT("bcfg: The file '*.nsh' matches multiple files.\nlast 0x0\n", ScriptOutput(Run));
  EXPECT_EQ(M.Get("BootOrder"), Order({0, 1}));
  std::string Listing = M.Efi("efibootmgr -v");
  EXPECT_NE(Listing.find("Boot0001* Part\tHD(1,MBR,"), std::string::npos) << Listing;
}

// Lines of Command with every handle number from 1 to Last (hexadecimal) after it.
std::vector<std::string> ForEveryHandle(const std::string &Command, int Last, const std::string &After = "") {
  std::vector<std::string> Lines;
  for (int Index = 1; Index <= Last; Index++) {
    char Hex[8];
    std::snprintf(Hex, sizeof(Hex), "%x", Index);
    Lines.push_back(Command + " " + Hex + After);
  }
  return Lines;
}

// addh: a driver image loaded from FS0: gives a driver option of its device's path and its file
// path; a controller is no driver, and the boot list takes only a controller. Handle numbers are
// given as handles appear, so every number is tried.
TEST(BcfgImageTest, AddHandleTakesTheRightKind) {
  Machine M("addh");
  std::string Images = IsOlder() ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  ASSERT_EQ(std::system(("cp '" + Images + "/TestbedDriverImage.efi' '" + M.Folder + "/drv.efi'").c_str()), 0);
  std::vector<std::string> Lines = ForEveryHandle("bcfg driver addh 0", 0x100, " Drv");
  Lines.insert(Lines.begin(), "load fs0:\\drv.efi");
  Lines.push_back("bcfg driver dump");
  ShellRunResult Run = M.Run(Lines);
  EXPECT_TRUE(Has(Run, "bcfg: Add Driver0000 as 0")) << Run.Out;
  EXPECT_TRUE(Has(Run, "bcfg: Invalid argument - 'Handle Number'")) << "controllers are refused\n" << Run.Out;
  // The loaded driver's option: FS0:'s device path, then the image's file path.
  std::smatch Match;
  EXPECT_TRUE(std::regex_search(Run.Out, Match, std::regex("Desc    - Drv\r\n  DevPath - PciRoot\\(0x0\\)/[^\r]*/\\\\drv\\.efi\r\n")))
      << Run.Out;
  std::string Listing = M.Efi("efibootmgr -r -v");
  EXPECT_NE(Listing.find("File(\\drv.efi)"), std::string::npos) << Listing;

  // The boot list: a handle that is neither controller nor driver has no path for it; a number
  // no handle has is refused; a controller gives its device path.
  Lines = ForEveryHandle("bcfg boot addh 0", 0x100, " Ctl");
  Lines.push_back("bcfg boot addh 0 fff Ctl");
  Lines.push_back("bcfg boot dump");
  Run = M.Run(Lines);
  EXPECT_TRUE(std::regex_search(Run.Out, std::regex("bcfg: The handle \\[[0-9A-F]{2,}\\] does not have DevicePath\\.")))
      << Run.Out;
  EXPECT_TRUE(Has(Run, "bcfg: Invalid argument - 'Handle Number'")) << Run.Out;
  EXPECT_FALSE(Has(Run, "DevPath - <null string>")) << Run.Out;
  // The driver-model fixture's controllers (the PCI root bridge and the devices below it) have
  // relations and device paths: they become boot options.
  EXPECT_TRUE(Has(Run, "bcfg: Add Boot0000 as 0")) << Run.Out;
  EXPECT_TRUE(Has(Run, "Desc    - Ctl\r\n  DevPath - PciRoot(0x0)")) << Run.Out;
}

// ---- rm, mv ----

TEST(BcfgImageTest, RemoveAndMove) {
  Machine M("rmmv");
  M.Set("Boot0005", LoadOption(u"Five", FilePath(u"\\5.EFI")));
  M.Set("Boot0006", LoadOption(u"Six", FilePath(u"\\6.EFI")));
  M.Set("Boot0007", LoadOption(u"Seven", FilePath(u"\\7.EFI")));
  M.Set("BootOrder", Order({5, 6, 7}));
  // Moves and removals say nothing.
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(M.Run({"bcfg boot mv 0 2"})));
  EXPECT_EQ(M.Get("BootOrder"), Order({6, 7, 5}));
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(M.Run({"bcfg boot mv 2 0"})));
  EXPECT_EQ(M.Get("BootOrder"), Order({5, 6, 7}));
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(M.Run({"bcfg boot rm 1"})));
  EXPECT_EQ(M.Get("BootOrder"), Order({5, 7}));
  EXPECT_EQ(M.Get("Boot0006"), "<absent>");

  // An order entry without its option: rm names the variable and leaves the order alone.
  M.Set("BootOrder", Order({5, 9, 7}));
  ShellRunResult Run = M.Run({"bcfg boot rm 1"});
  EXPECT_TRANSCRIPT("bcfg: Unable to write to 'Boot0009'\nlast 0x0\n", ScriptOutput(Run));
  EXPECT_EQ(M.Get("BootOrder"), Order({5, 9, 7}));

  // The last option out deletes the order.
  M.Set("BootOrder", Order({5}));
  M.Run({"bcfg boot rm 0"});
  EXPECT_EQ(M.Get("BootOrder"), "<absent>");
  EXPECT_EQ(M.Get("Boot0005"), "<absent>");
}

// ---- mod, modf, modp, modh ----

TEST(BcfgImageTest, ModifyKeepsAttributesAndData) {
  Machine M("mod");
  M.Set("Boot0004", LoadOption(u"Old", FilePath(u"\\OLD.EFI"), "DATA", 0x109));
  M.Set("Boot0008", LoadOption(u"NoPath", ""));
  M.Set("BootOrder", Order({4, 8}));
  if (IsOlder()) {
    ShellRunResult Run = M.Run({"bcfg boot mod 0 \"New name\"", "bcfg boot modf 0 X.EFI"});
    // This release has no mod operations.
    EXPECT_TRANSCRIPT("bcfg: Invalid argument - 'mod'\nbcfg: Invalid argument - 'modf'\nlast 0x0\n", ScriptOutput(Run));
    EXPECT_EQ(M.Get("Boot0004"), LoadOption(u"Old", FilePath(u"\\OLD.EFI"), "DATA", 0x109));
    return;
  }
  ShellRunResult Run = M.Run({"bcfg boot mod 0 \"New name\""});
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(Run));
  EXPECT_EQ(M.Get("Boot0004"), LoadOption(u"New name", FilePath(u"\\OLD.EFI"), "DATA", 0x109)) << Run.Out;
  EXPECT_TRANSCRIPT("last 0x0\n", ScriptOutput(M.Run({"bcfg boot modf 0 X.EFI"})));
  std::string Option = M.Get("Boot0004");
  EXPECT_EQ(Option.substr(0, 4), Le32(0x109));
  EXPECT_EQ(Option.substr(Option.size() - 4), "DATA");
  EXPECT_NE(M.Efi("efibootmgr -v").find("/File(\\X.EFI)DATA"), std::string::npos);
  M.Run({"bcfg boot modp 0 X.EFI"});
  EXPECT_NE(M.Efi("efibootmgr -v").find("Boot0004* New name\tHD(1,MBR,"), std::string::npos);
  // modh with every handle: those that are neither controller nor driver are refused, the
  // others give their device path; attributes and data stay.
  Run = M.Run(ForEveryHandle("bcfg boot modh 0", 0x40));
  EXPECT_TRUE(Has(Run, "bcfg: Invalid argument - 'Handle should point to controller.'")) << Run.Out;
  Option = M.Get("Boot0004");
  EXPECT_EQ(Option.substr(0, 4), Le32(0x109));
  EXPECT_EQ(Option.substr(Option.size() - 4), "DATA");
  // An option without a path cannot be read as a load option.
  Run = M.Run({"bcfg boot mod 1 x"});
  EXPECT_TRANSCRIPT("No options found.\nlast 0x0\n", ScriptOutput(Run));
  EXPECT_EQ(M.Get("Boot0008"), LoadOption(u"NoPath", ""));
}

// ---- -opt ----

TEST(BcfgImageTest, OptionalDataAndHotKeys) {
  Machine M("opt");
  M.Set("Boot0003", LoadOption(u"Three", FilePath(u"\\T.EFI"), "OLD"));
  M.Set("Boot0001", LoadOption(u"One", FilePath(u"\\O.EFI")));
  M.Set("BootOrder", Order({3, 1}));
  std::string Fixed3 = LoadOption(u"Three", FilePath(u"\\T.EFI"));
  M.Run({"bcfg boot -opt 0 ^\"abc^\""});
  EXPECT_EQ(M.Get("Boot0003"), Fixed3 + Ucs2(u"abc"));
  WriteTextFile(M.Folder + "/data.bin", std::string("\x01\x02\x00\x03", 4));
  M.Run({"bcfg boot -opt 0 data.bin"});
  EXPECT_EQ(M.Get("Boot0003"), Fixed3 + std::string("\x01\x02\x00\x03", 4));
  ShellRunResult Run = M.Run({"bcfg boot -opt 0 missing.bin", "bcfg boot -opt 0 ^\"abc", "bcfg driver -opt 0 1 2"});
  // The last: an empty driver order.
  EXPECT_TRANSCRIPT("bcfg: File not found - 'missing.bin'\n"
                    "bcfg: Invalid argument - '\"abc'\n"
                    "bcfg: Invalid argument - 'Option Index'\n"
                    "last 0x0\n",
                    ScriptOutput(Run));

  // The hot key CTRL-B for the first option (Boot0003): Key0000, then Key0001 for a second one.
  M.Set("DriverOrder", Order({1}));
  Run = M.Run({"bcfg boot -opt 0 0x40000200 0 0x42", "bcfg boot -opt 1 0x40000200 0 0x43",
               "bcfg driver -opt 0 0x40000200 0 0x42", "bcfg boot -opt 0 0x40000200 0"});
  EXPECT_TRANSCRIPT("bcfg: Boot must be selected for hot key options.\nbcfg: Invalid argument - '0'\nlast 0x0\n",
                    ScriptOutput(Run));
  std::string Key = M.Get("Key0000");
  ASSERT_EQ(Key.size(), 14u);
  EXPECT_EQ(Key.substr(0, 4), Le32(0x40000200));
  EXPECT_EQ(Key.substr(8), Le16(3) + Le16(0) + Le16(0x42));
  // The CRC of Boot0003's data as zlib computes it.
  std::string Crc = testbed::test::HostCommandOutput("python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read()[4:]; "
                               "print('%08x' % zlib.crc32(d))\" '" + M.Vars + "/Boot0003-" + kGlobal + "'");
  char Ours[16];
  uint32_t Value = uint8_t(Key[4]) | uint8_t(Key[5]) << 8 | uint8_t(Key[6]) << 16 | uint32_t(uint8_t(Key[7])) << 24;
  std::snprintf(Ours, sizeof(Ours), "%08x\n", Value);
  EXPECT_EQ(Crc, Ours);
  EXPECT_EQ(M.Get("Key0001").substr(8, 2), Le16(1));
  EXPECT_EQ(M.Attributes("Key0000"), 7u);
  std::string Printed = M.Efi(std::string("efivar -p -n ") + kGlobal + "-Key0000");
  EXPECT_NE(Printed.find("Value:"), std::string::npos) << Printed;
  EXPECT_NE(Printed.find("00 02 00 40"), std::string::npos) << Printed;
  EXPECT_EQ(M.Get("Key0002"), "<absent>");
}

// ---- Registration ----

// The Debug1 library registers bcfg first; the Install1 library's registration then adds nothing,
// not even its profile.
TEST(BcfgImageTest, RegisteredOnceUnderItsProfile) {
  Machine M("profile");
  ShellRunResult Run = M.Run({"echo [%profiles%]", "help bcfg"});
  EXPECT_TRUE(Has(Run, "[;Driver1;Debug1;]")) << Run.Out;
  EXPECT_FALSE(Has(Run, "Install1")) << Run.Out;
  EXPECT_TRUE(Has(Run, "Manages the boot and driver options that are stored in NVRAM.")) << Run.Out;
  EXPECT_TRUE(Has(Run, "bcfg boot -opt 3 0x40000200 0 0x42")) << Run.Out;
  Run = M.Run({"help"});
  size_t First = Run.Out.find("bcfg");
  ASSERT_NE(First, std::string::npos) << Run.Out;
  EXPECT_EQ(Run.Out.find("bcfg", First + 4), std::string::npos) << Run.Out;
}

// Without the Debug1 profile the Install1 library registers bcfg, under its own profile, and none
// of the Debug1 commands exists.
TEST(BcfgImageTest, RegisteredByInstall1WithoutDebug1) {
  Machine M("install1");
  ThreeOptions(M);
  ShellRunResult Run = M.Run({"echo [%profiles%]", "bcfg boot dump", "mode"}, "", "ShellWithoutDebug1.efi");
  EXPECT_TRANSCRIPT(std::string("[;Driver1;Install1;]\n") + kThreeOptionsDump +
                        "'mode' is not recognized as an internal or external command, operable program, or script file.\n"
                        "last 0xE\n",
                    ScriptOutput(Run));
}

}  // namespace

// ls in the real shell: filters, headers and totals, -r, -sfo rows and the times shown, with the
// expected sizes and times taken from the host (the file system, date).
#include <utime.h>

#include <map>
#include <regex>

#include "Level2FileImageSupport.h"

namespace level2files::test {
namespace {

// t: three visible files of 10, 3 and 4 bytes, one file made hidden by the script, a directory
// with one 7-byte file. Listings of t include its "." and ".." entries.
std::string ListingTree(const std::string &Name) {
  std::string Folder = NewFolder(Name);
  MakeTree(Folder, {{"t/a.txt", "0123456789"},
                    {"t/b.EFI", "efi"},
                    {"t/run.nsh", "echo"},
                    {"t/hid.txt", "hidden"},
                    {"t/sub/c.txt", "1234567"}});
  return Folder;
}

// The totals line of a listing: files, bytes and directories.
std::string Totals(uint64_t Files, uint64_t Bytes, uint64_t Dirs) {
  char Text[160];
  snprintf(Text, sizeof(Text), "%11llu File(s) %11llu bytes\r\n%11llu Dir(s)", (unsigned long long)Files,
           (unsigned long long)Bytes, (unsigned long long)Dirs);
  return Text;
}

TEST(LsImageTest, FiltersAndTotals) {
  std::string Folder = ListingTree("ls-filters");
  // The expected sums of the visible files come from the host.
  uint64_t VisibleBytes = 0;
  for (const char *Name : {"a.txt", "b.EFI", "run.nsh"}) {
    VisibleBytes += std::filesystem::file_size(Folder + "/t/" + Name);
  }
  struct Case {
    const char *Command;
    std::vector<std::string> Shown;
    std::vector<std::string> NotShown;
    std::string TotalsText;  // empty: no totals expected
    const char *LastError;
  };
  const Case Cases[] = {
      {"ls", {"a.txt", "b.EFI", "run.nsh", "sub"}, {"hid.txt"}, Totals(3, VisibleBytes, 3), "0x0"},
      {"dir", {"a.txt", "sub"}, {"hid.txt"}, Totals(3, VisibleBytes, 3), "0x0"},
      {"ls *.txt", {"a.txt"}, {"hid.txt", "b.EFI", "sub"}, Totals(1, 10, 0), "0x0"},
      {"ls -a", {"a.txt", "hid.txt", "sub"}, {}, Totals(4, VisibleBytes + 6, 3), "0x0"},
      {"ls -ah", {"hid.txt"}, {"a.txt", "b.EFI", "sub"}, Totals(1, 6, 0), "0x0"},
      {"ls -aH", {"hid.txt"}, {"a.txt"}, Totals(1, 6, 0), "0x0"},
      {"ls -ad", {"sub"}, {"a.txt", "hid.txt"}, Totals(0, 0, 3), "0x0"},
      {"ls -arhsd", {}, {"a.txt", "hid.txt", "sub"}, Totals(0, 0, 0), "0xe"},
      {"ls fs0:\\t\\sub", {"c.txt"}, {"a.txt"}, Totals(1, 7, 2), "0x0"},
      {"ls sub\\*.txt", {"c.txt", "Directory of: FS0:\\t\\sub\\"}, {"a.txt"}, Totals(1, 7, 0), "0x0"},
      {"ls nothing*.zz", {"ls: File Not Found - 'FS0:\\t\\nothing*.zz'"}, {"Directory of"}, "", "0xe"},
      {"ls -ax", {"ls: Invalid argument - '-ax'"}, {"a.txt"}, "", "0x2"},
      {"ls -q", {"ls: Unknown flag - '-q'"}, {"a.txt"}, "", "0x2"},
      {"ls a.txt b.txt", {"ls: Too many arguments."}, {"a.txt "}, "", "0x2"},
  };
  for (const Case &Row : Cases) {
    ShellRunResult Run = RunInTree(Folder, {"attrib +h hid.txt", Row.Command, "echo LE=%lasterror%"});
    SCOPED_TRACE(std::string(Row.Command) + "\n" + Run.Out);
    for (const std::string &Text : Row.Shown) {
      EXPECT_TRUE(Has(Run, Text)) << Text;
    }
    for (const std::string &Text : Row.NotShown) {
      EXPECT_FALSE(Has(Run, Text)) << Text;
    }
    if (!Row.TotalsText.empty()) {
      EXPECT_TRUE(Has(Run, Row.TotalsText)) << Row.TotalsText;
    }
    EXPECT_EQ(LastErrors(Run), std::vector<std::string>{Row.LastError});
  }
}

TEST(LsImageTest, EmptyVolumeAndOnlyHiddenFiles) {
  // Volume roots have no "." and ".." entries: a root with only a hidden file lists nothing but
  // the totals, an empty root nothing at all; both end with "File Not Found".
  std::string Folder = NewFolder("ls-empty");
  MakeTree(Folder, {{"t/", ""}});
  std::string Hidden = NewFolder("ls-empty-hidden");
  MakeTree(Hidden, {{"h.txt", "h"}});
  std::string Empty = NewFolder("ls-empty-none");
  ShellRunResult Run = RunInTree(Folder, {"attrib +h fs1:\\h.txt", "echo HIDDEN", "ls fs1:\\", "echo LE=%lasterror%",
                                          "echo EMPTY", "ls fs2:\\", "echo LE=%lasterror%"},
                                 "", "--fs " + ShellQuoteForSh(Hidden) + " --fs " + ShellQuoteForSh(Empty));
  SCOPED_TRACE(Run.Out);
  size_t HiddenAt = Run.Out.find("HIDDEN");
  size_t EmptyAt = Run.Out.find("EMPTY");
  ASSERT_NE(HiddenAt, std::string::npos);
  ASSERT_NE(EmptyAt, std::string::npos);
  std::string HiddenPart = Run.Out.substr(HiddenAt, EmptyAt - HiddenAt);
  std::string EmptyPart = Run.Out.substr(EmptyAt);
  EXPECT_EQ(HiddenPart.find("Directory of"), std::string::npos);
  EXPECT_NE(HiddenPart.find(Totals(0, 0, 0)), std::string::npos);
  EXPECT_NE(Lower(HiddenPart).find("ls: file not found - 'fs1:\\'"), std::string::npos);
  EXPECT_EQ(EmptyPart.find("File(s)"), std::string::npos);
  EXPECT_NE(Lower(EmptyPart).find("ls: file not found - 'fs2:\\'"), std::string::npos);
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0xe", "0xe"}));
}

TEST(LsImageTest, RecursiveListingHasAHeaderAndTotalsPerDirectory) {
  std::string Folder = NewFolder("ls-recursive");
  MakeTree(Folder, {{"t/one.txt", "1"}, {"t/x.bin", "xx"}, {"t/d1/two.txt", "22"}, {"t/d1/d2/three.txt", "333"},
                    {"t/d1/d2/skip.bin", "s"}, {"t/nomatch/only.bin", "b"}, {"t/nomatch/deep/four.txt", "4444"}});
  ShellRunResult Run = RunInTree(Folder, {"ls -r *.txt", "echo LE=%lasterror%"});
  SCOPED_TRACE(Run.Out);
  // Every directory with a match has its header and its totals; a match below a directory
  // without one is still found.
  for (const char *Header : {"Directory of: FS0:\\t\\", "Directory of: FS0:\\t\\d1\\", "Directory of: FS0:\\t\\d1\\d2\\",
                             "Directory of: FS0:\\t\\nomatch\\deep\\"}) {
    EXPECT_EQ(CountOf(Run.Out, std::string(Header) + "\r\n"), 1u) << Header;
  }
  for (const char *Name : {"one.txt", "two.txt", "three.txt", "four.txt"}) {
    EXPECT_TRUE(Has(Run, Name)) << Name;
  }
  EXPECT_FALSE(Has(Run, "skip.bin"));
  EXPECT_FALSE(Has(Run, "only.bin"));
  EXPECT_TRUE(Has(Run, Totals(1, 1, 0)));
  EXPECT_TRUE(Has(Run, Totals(1, 2, 0)));
  EXPECT_TRUE(Has(Run, Totals(1, 3, 0)));
  EXPECT_TRUE(Has(Run, Totals(1, 4, 0)));
  EXPECT_EQ(LastErrors(Run), std::vector<std::string>{"0x0"});

  // In standard format the rows of a match below a directory without one still come after one
  // ShellCommand and one VolumeInfo row.
  Run = RunInTree(Folder, {"cd nomatch", "ls -r -sfo *.txt"});
  EXPECT_EQ(CountOf(Run.Out, "ShellCommand,\"ls\""), 1u) << Run.Out;
  EXPECT_EQ(CountOf(Run.Out, "VolumeInfo,"), 1u) << Run.Out;
  EXPECT_EQ(CountOf(Run.Out, "FileInfo,\"FS0:\\t\\nomatch\\deep\\four.txt\""), 1u) << Run.Out;
  EXPECT_LT(Run.Out.find("VolumeInfo,"), Run.Out.find("FileInfo,"));
}

// One FileInfo row: name, size, physical size, attributes and the three times.
struct SfoRow {
  std::string Name;
  uint64_t Size;
  std::string Attributes;
  std::string ModifiedTime, ModifiedDate;
};

std::vector<SfoRow> FileRows(const std::string &Out) {
  std::vector<SfoRow> Rows;
  std::regex Row(
      "FileInfo,\"([^\"]*)\",\"([0-9]+)\",\"([0-9]+)\",\"([adhrs]*)\",\"[0-9:]{8}\",\"[0-9.]{10}\",\"[0-9:]{8}\","
      "\"[0-9.]{10}\",\"([0-9:]{8})\",\"([0-9.]{10})\"");
  for (std::sregex_iterator It(Out.begin(), Out.end(), Row), End; It != End; ++It) {
    Rows.push_back({(*It)[1], std::stoull((*It)[2]), (*It)[4], (*It)[5], (*It)[6]});
  }
  return Rows;
}

TEST(LsImageTest, StandardFormatRows) {
  std::string Folder = ListingTree("ls-sfo");
  ShellRunResult Run = RunInTree(Folder, {"attrib +h hid.txt", "ls -sfo", "ls -r -sfo"});
  SCOPED_TRACE(Run.Out);
  // Two listings: each starts with the ShellCommand row and one VolumeInfo row, even with -r.
  EXPECT_EQ(CountOf(Run.Out, "ShellCommand,\"ls\""), 2u);
  EXPECT_EQ(CountOf(Run.Out, "VolumeInfo,\""), 2u);
  EXPECT_FALSE(Has(Run, "Directory of"));
  EXPECT_FALSE(Has(Run, "File(s)"));
  std::regex Volume("VolumeInfo,\"[^\"]*\",\"([0-9]+)\",\"(TRUE|FALSE)\",\"([0-9]+)\",\"([0-9]+)\"");
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Run.Out, Match, Volume));
  EXPECT_EQ(Match[2], "FALSE");
  std::vector<SfoRow> Rows = FileRows(Run.Out);
  std::map<std::string, SfoRow> ByName;
  for (const SfoRow &Row : Rows) {
    ByName[Row.Name] = Row;
  }
  for (const char *Name : {"a.txt", "b.EFI", "run.nsh", "sub/c.txt"}) {
    std::string Shell = "FS0:\\t\\" + std::regex_replace(std::string(Name), std::regex("/"), "\\");
    ASSERT_EQ(ByName.count(Shell), 1u) << Shell;
    EXPECT_EQ(ByName[Shell].Size, std::filesystem::file_size(Folder + "/t/" + Name)) << Shell;
    EXPECT_EQ(ByName[Shell].Attributes, "a") << Shell;
  }
  ASSERT_EQ(ByName.count("FS0:\\t\\sub"), 1u);
  EXPECT_EQ(ByName["FS0:\\t\\sub"].Attributes, "d");
  EXPECT_EQ(ByName.count("FS0:\\t\\hid.txt"), 0u);
}

// A pattern whose folder part holds a wildcard lists the entries of every matching folder as one
// list: one header and one set of totals, the folders in order, and a full name met again (".."
// of the second folder is the first's) only once.
TEST(LsImageTest, WildcardFoldersAreOneList) {
  std::string Folder = NewFolder("ls-wildfolders");
  MakeTree(Folder, {{"t/d1/a.txt", "1"}, {"t/d1/b.bin", "bb"}, {"t/d2/c.txt", "333"}, {"t/d2/deep/x.txt", "x"},
                    {"t/e/e.txt", "e"}});
  ShellRunResult Run = RunInTree(Folder, {"ls d*\\*.txt", "echo LE=%lasterror%", "ls -sfo fs0:\\t\\d*\\*"});
  SCOPED_TRACE(Run.Out);
  EXPECT_EQ(CountOf(Run.Out, "Directory of:"), 1u);
  EXPECT_TRUE(Has(Run, "Directory of: FS0:\\t\\d*\\\r\n"));
  EXPECT_TRUE(Has(Run, Totals(2, 4, 0)));
  EXPECT_LT(Run.Out.find("a.txt"), Run.Out.find("c.txt"));
  EXPECT_FALSE(Has(Run, "e.txt"));
  EXPECT_EQ(LastErrors(Run), std::vector<std::string>{"0x0"});
  std::vector<std::string> Names;
  for (const SfoRow &Row : FileRows(Run.Out)) {
    Names.push_back(Row.Name);
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"FS0:\\t\\d1\\", "FS0:\\t\\", "FS0:\\t\\d1\\a.txt", "FS0:\\t\\d1\\b.bin",
                                             "FS0:\\t\\d2\\", "FS0:\\t\\d2\\c.txt", "FS0:\\t\\d2\\deep"}));
}

// The file's modification time as date prints it in the machine's zone (the testbed reports file
// times in the host's local time, without a zone, so they are shown as they are).
TEST(LsImageTest, TimesAgreeWithDate) {
  std::string Folder = NewFolder("ls-times");
  MakeTree(Folder, {{"t/leap.txt", "x"}, {"t/newyear.txt", "y"}});
  struct Case {
    const char *Name;
    const char *Utc;
  };
  const Case Cases[] = {{"leap.txt", "2024-02-29 23:30:15"}, {"newyear.txt", "2023-12-31 23:59:59"}};
  for (const Case &Row : Cases) {
    std::string Epoch = HostLine(std::string("date -u -d '") + Row.Utc + "' +%s");
    struct utimbuf Times = {std::stol(Epoch), std::stol(Epoch)};
    ASSERT_EQ(utime((Folder + "/t/" + Row.Name).c_str(), &Times), 0);
  }
  ShellRunResult Run = RunInTree(Folder, {"ls", "ls -sfo"});
  SCOPED_TRACE(Run.Out);
  std::map<std::string, SfoRow> ByName;
  for (const SfoRow &Row : FileRows(Run.Out)) {
    ByName[Row.Name] = Row;
  }
  for (const Case &Row : Cases) {
    std::string At = std::string("-d '") + Row.Utc + " UTC'";
    EXPECT_TRUE(Has(Run, HostLine("date " + At + " '+%m/%d/%Y  %H:%M'"))) << Row.Name;
    std::string Shell = std::string("FS0:\\t\\") + Row.Name;
    ASSERT_EQ(ByName.count(Shell), 1u);
    EXPECT_EQ(ByName[Shell].ModifiedTime, HostLine("date " + At + " +%H:%M:%S")) << Row.Name;
    EXPECT_EQ(ByName[Shell].ModifiedDate, HostLine("date " + At + " +%d.%m.%Y")) << Row.Name;
  }
}

}  // namespace
}  // namespace level2files::test

// Help in the real shell from each of its three sources: a built-in command's HII text, a man
// file on FS0 (ASCII or UCS-2, title compared without case, a last line without a line feed)
// and the string package of an application (the probe) that has no man file.
#include "ProbeRun.h"

#include <fstream>
#include <vector>

namespace shellcore::test {
namespace {

using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

constexpr const char *kFooPage =
    "# a comment before the title\r\n"
    ".TH FOO 0 \"Foo tool\"\r\n"
    ".SH NAME\r\n"
    "foo - does foo\r\n"
    "\r\n"
    "still the name section\r\n"
    ".SH NAMES\r\n"
    "plural section\r\n"
    ".SH SYNOPSIS\r\n"
    "foo [x]\r\n"
    ".SH DESCRIPTION\r\n"
    "last line without a line feed";

void WriteUcs2File(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << "\xFF\xFE";
  for (char C : Text) Out << C << '\0';
}

struct HelpCase {
  const char *Command;
  std::vector<const char *> Present, Absent;
};

void Expect(const std::string &Folder, const HelpCase &C) {
  ShellRunResult Run = RunInProbeFolder(Folder, C.Command);
  REQUIRE_COMMAND(Run, "help");
  for (const char *Text : C.Present) EXPECT_TRUE(Has(Run, Text)) << C.Command << ": " << Text << "\n" << Run.Out;
  for (const char *Text : C.Absent) EXPECT_FALSE(Has(Run, Text)) << C.Command << ": " << Text << "\n" << Run.Out;
}

TEST(HelpImageTest, FromAManFile) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  WriteTextFile(Folder + "/foo.man", kFooPage);
  WriteUcs2File(Folder + "/wide.man", std::string(kFooPage).replace(std::string(kFooPage).find("FOO"), 3, "wide"));
  WriteTextFile(Folder + "/other.man", ".TH somethingelse 0 \"x\"\r\n.SH NAME\r\nwrong page\r\n");
  const std::vector<HelpCase> Cases = {
      {"help foo -section NAME",
       {"foo - does foo\r\n\r\nstill the name section"},
       {"plural section", "foo [x]", ".SH", ".TH", "comment"}},
      {"help foo -section SYNOPSIS", {"foo [x]"}, {"foo - does foo"}},
      {"help foo -section DESCRIPTION", {"last line without a line feed"}, {}},
      {"help wide -section NAMES", {"plural section"}, {"foo - does foo"}},
      {"help other -section NAME", {}, {"wrong page"}},
  };
  for (const HelpCase &C : Cases) Expect(Folder, C);
}

TEST(HelpImageTest, FromTheStringsOfAnApplication) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  const std::vector<HelpCase> Cases = {
      {"help probe -section SYNOPSIS", {"probe [-n] [tag]"}, {"tells what arrived", ".SH"}},
      {"help probe -section NAME", {"probe - tells what arrived on its standard input"}, {"probe [-n]"}},
      {"help probe.efi -section SYNOPSIS", {"probe [-n] [tag]"}, {}},
  };
  for (const HelpCase &C : Cases) Expect(Folder, C);
  // The probe was loaded for its strings, never started.
  ShellRunResult Run = RunInProbeFolder(Folder, "help probe -section NAME");
  EXPECT_FALSE(Has(Run, "probe none []")) << Run.Out;
}

TEST(HelpImageTest, FromABuiltInCommand) {
  REQUIRE_WORKING_SHELL();
  std::string Folder = ProbeFolder();
  // A man file of the same name is never consulted for a built-in command.
  WriteTextFile(Folder + "/exit.man", ".TH exit 0 \"x\"\r\n.SH SYNOPSIS\r\nfrom the man file\r\n");
  const std::vector<HelpCase> Cases = {
      {"help exit -section SYNOPSIS", {"[/b]"}, {".SH", ".TH", "from the man file"}},
      {"exit -?", {"[/b]"}, {".SH", "from the man file"}},
  };
  for (const HelpCase &C : Cases) Expect(Folder, C);
}

}  // namespace
}  // namespace shellcore::test

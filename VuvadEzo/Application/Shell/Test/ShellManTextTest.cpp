// The man-page text rules: man-file and image names, man-file title lines, the title and the
// sections of a help string, and the section list.
#include "ShellCoreTestSupport.h"

#include "ShellManParser.h"

#include <Library/MemoryAllocationLib.h>
#include <TestSupport/PoolText.h>

#include <optional>
#include <vector>

namespace shellcore::test {
namespace {

using ManTextTest = ShellCoreTest;
using testbed::test::TakeText;

// Each name goes through both builders, so one row shows the two rules side by side. A ".man"
// ending is kept for the man file but replaced for the image: "ls.man" gives "ls.man" and
// "ls.efi". An ".efi" ending is kept for the image but is ordinary text to the man file:
// "tool.efi" gives "tool.efi.man".
TEST_F(ManTextTest, FileAndImageNamesGetTheirEnding) {
  struct Case {
    const char16_t *Name, *ManFile, *Image;
  };
  const std::vector<Case> Cases = {
      {u"ls", u"ls.man", u"ls.efi"},
      {u"ls.man", u"ls.man", u"ls.efi"},
      {u"tool.efi", u"tool.efi.man", u"tool.efi"},
      {u"LS.MAN", u"LS.MAN.man", u"LS.MAN.efi"},  // endings compare case-sensitively
      {u"a", u"a.man", u"a.efi"},
      {u".man", u".man", u".efi"},
      {u"", u".man", u".efi"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(TakeText(ShellManFileName(C.Name)), C.ManFile) << "name " << testing::PrintToString(std::u16string(C.Name));
    EXPECT_EQ(TakeText(ShellManImageName(C.Name)), C.Image) << "name " << testing::PrintToString(std::u16string(C.Name));
  }
  // Null in gives null out, unlike the empty name above, which still yields a bare ending.
  EXPECT_EQ(ShellManFileName(nullptr), nullptr);
  EXPECT_EQ(ShellManImageName(nullptr), nullptr);
}

// Two answers come back for a line: the return value says whether it is a .TH line with something
// after it, and Found says whether that something is this command. So ".TH bar 0" asked about
// "foo" returns true with Found false.
TEST_F(ManTextTest, TitleLinesOfManFiles) {
  struct Case {
    const char16_t *Command, *Line;
    bool IsTitle, Names;
  };
  const std::vector<Case> Cases = {
      {u"foo", u".TH FOO 0 \"Foo\"", true, true},         // the comparison folds a-z
      {u"foo", u" \t.TH\t  foo 0", true, true},           // blanks and TABs before and after .TH
      {u"fs0:\\tools\\foo", u".TH foo 0", true, true},     // the part after the last '\' or ':'
      {u"bin/foo", u".TH foo 0", true, true},
      {u"foo", u".TH bar 0", true, false},
      {u"lsx", u".TH ls 0", true, false},                  // a leading part of the name is another command
      {u"ls", u".TH lsx 0", true, false},
      {u"foo", u".TH foo", true, false},                   // the name must end with a blank or TAB
      {u"foo", u".TH   ", false, false},                   // nothing after .TH
      {u"foo", u".THfoo 0", false, false},
      {u"foo", u".SH NAME", false, false},
      {u"foo", u"", false, false},
  };
  for (const Case &C : Cases) {
    // Found starts as TRUE so that a row expecting false passes only if the call writes it,
    // including when the line is no title line at all.
    BOOLEAN Found = TRUE;
    EXPECT_EQ(ShellManIsTitleLine(C.Command, C.Line, &Found), C.IsTitle) << testing::PrintToString(std::u16string(C.Line));
    EXPECT_EQ(Found, C.Names) << testing::PrintToString(std::u16string(C.Line));
  }
}

// The text left after the title, or the status.
struct TitleResult {
  // The defaulted comparison covers both fields, so one EXPECT_EQ checks the status and the
  // remaining text together. Rest stays empty whenever the call fails.
  EFI_STATUS Status;
  std::u16string Rest;
  bool operator==(const TitleResult &) const = default;
};
std::ostream &operator<<(std::ostream &Out, const TitleResult &R) {
  return Out << "{" << R.Status << ", " << testing::PrintToString(R.Rest) << "}";
}

// On success the pointer moves past the title line and the blank lines after it. In the second row
// "junk" is passed over, the title matches, the empty line and the line of two blanks are skipped,
// and "rest" is what remains. Stricter than ShellManIsTitleLine: case counts, and the name must be
// followed by 0 and a closed quoted title.
TEST_F(ManTextTest, TitleOfAHelpString) {
  struct Case {
    const char16_t *Command, *Text;
    TitleResult Expected;
  };
  const std::vector<Case> Cases = {
      {u"ls", u".TH ls 0 \"Lists files\"\r\n.SH NAME\r\n", {EFI_SUCCESS, u".SH NAME\r\n"}},
      {u"ls", u"junk\r\n.TH ls 0 \"Lists\"\r\n\r\n  \r\nrest", {EFI_SUCCESS, u"rest"}},
      {u"fs0:\\ls", u".TH ls 0 \"x\"\r\nA", {EFI_SUCCESS, u"A"}},
      {u"ls", u".TH ls 0 \"no end", {EFI_DEVICE_ERROR, u""}},
      {u"ls", u".TH LS 0 \"x\"\r\nA", {EFI_NOT_FOUND, u""}},  // case-sensitive
      {u"ls", u".TH ls 1 \"x\"\r\nA", {EFI_NOT_FOUND, u""}},
      {u"ls", u".TH ls 0 \"x\"", {EFI_SUCCESS, u""}},
  };
  for (const Case &C : Cases) {
    // The call takes a pointer to non-const text, so each row works on its own copy. At points
    // into that copy, which must outlive the comparison.
    std::u16string Text = C.Text;
    CHAR16 *At = Text.data();
    TitleResult Got{ShellManBufferTitle(&At, C.Command), u""};
    // The text is read only after success, so the table makes no promise about where a failed call
    // leaves the pointer.
    if (Got.Status == EFI_SUCCESS) Got.Rest = At;
    EXPECT_EQ(Got, C.Expected) << testing::PrintToString(Text);
  }
  CHAR16 *Null = nullptr;
  EXPECT_EQ(ShellManBufferTitle(&Null, u"ls"), EFI_INVALID_PARAMETER);
  std::u16string Text = u".TH ls 0 \"\"";
  CHAR16 *At = Text.data();
  EXPECT_EQ(ShellManBufferTitle(&At, nullptr), EFI_INVALID_PARAMETER);
}

// One page that holds a near miss for each rule: a blank line and a '#' line that are dropped,
// NAMES beside NAME, a header with extra words after its name, and a ".SH " without a name, whose
// line "orphan" belongs to no section. The second .TH ends the page, so "other page" is never
// collected although its section is called NAME again.
constexpr const char16_t *kHelp =
    u".SH NAME\r\n"
    u"ls - lists\r\n"
    u"\r\n"
    u"# a comment\r\n"
    u".SH NAMES\r\n"
    u"plural\r\n"
    u".SH SYNOPSIS extra words\r\n"
    u"ls [-r]\r\n"
    u"  indented\r\n"
    u".SH \r\n"
    u"orphan\r\n"
    u".TH other 0 \"Other\"\r\n"
    u".SH NAME\r\n"
    u"other page\r\n";

// An absent list is passed as null and selects every named section; "<null>" is the text expected
// when no help comes back. A last line without CR LF gets one, so "x" is returned as "x\r\n".
TEST_F(ManTextTest, SectionsOfAHelpString) {
  struct Case {
    const char16_t *Text;
    std::optional<std::u16string> Sections;
    EFI_STATUS Status;
    const char16_t *Help;
  };
  const std::vector<Case> Cases = {
      {kHelp, u"NAME,SYNOPSIS", EFI_SUCCESS, u"ls - lists\r\nls [-r]\r\n  indented\r\n"},
      {kHelp, u"NAME", EFI_SUCCESS, u"ls - lists\r\n"},      // NAMES is not NAME
      {kHelp, u"NAMES", EFI_SUCCESS, u"plural\r\n"},
      {kHelp, u"SURNAME", EFI_NOT_FOUND, u"<null>"},         // a list element is compared whole
      {kHelp, std::nullopt, EFI_SUCCESS, u"ls - lists\r\nplural\r\nls [-r]\r\n  indented\r\n"},
      {kHelp, u"DESCRIPTION", EFI_NOT_FOUND, u"<null>"},
      {u"before any header\r\n.SH NAME\r\nx", u"NAME", EFI_SUCCESS, u"x\r\n"},
      {u"only text\r\n", std::nullopt, EFI_NOT_FOUND, u"<null>"},
      {u".SH NAME\r\n", u"NAME", EFI_NOT_FOUND, u"<null>"},  // a header with no line under it
      {u".SH NAME\nline one\nline two\r\n", u"NAME", EFI_NOT_FOUND, u"<null>"},  // lines end at CR LF
      {u"", std::nullopt, EFI_NOT_FOUND, u"<null>"},
  };
  for (const Case &C : Cases) {
    CHAR16 *Help = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ShellManBufferSections(C.Text, C.Sections ? C.Sections->c_str() : nullptr, &Help, &Size);
    EXPECT_EQ(Status, C.Status) << testing::PrintToString(std::u16string(C.Text)) << " sections "
                                << testing::PrintToString(C.Sections.value_or(u"<all>"));
    EXPECT_EQ(TakeText(Help), C.Help) << testing::PrintToString(C.Sections.value_or(u"<all>"));
  }
  CHAR16 *Help = nullptr;
  UINTN Size = 0;
  // Each of the three required pointers is null once. The null section list is not what gets these
  // calls refused, since it is a valid request for every section.
  EXPECT_EQ(ShellManBufferSections(nullptr, nullptr, &Help, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManBufferSections(kHelp, nullptr, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManBufferSections(kHelp, nullptr, &Help, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ManTextTest, SectionsRunOutOfMemory) {
  CHAR16 *Help = nullptr;
  UINTN Size = 0;
  // Zero lets no pool allocation through. Going back to -1 before the last check keeps the failure
  // from reaching later allocations.
  PoolGuard::SucceedBeforeFailing() = 0;
  EXPECT_EQ(ShellManBufferSections(kHelp, nullptr, &Help, &Size), EFI_OUT_OF_RESOURCES);
  PoolGuard::SucceedBeforeFailing() = -1;
  EXPECT_EQ(Help, nullptr);
}

// Elements are compared whole and with case, so "NAMES" and "SURNAME" do not select NAME. The
// empty element after the comma in "NAME," does not select an empty name either, while a null list
// selects even that one.
TEST_F(ManTextTest, SectionList) {
  struct Case {
    const char16_t *Sections, *Name;
    bool Selected;
  };
  const std::vector<Case> Cases = {
      {u"NAME", u"NAME", true},          {u"NAME,SYNOPSIS", u"SYNOPSIS", true}, {u"A,NAME,B", u"NAME", true},
      {u"NAMES", u"NAME", false},        {u"SURNAME", u"NAME", false},          {u"NAME", u"NAMES", false},
      {u"name", u"NAME", false},         {u"", u"NAME", false},                 {u"NAME,", u"", false},
  };
  for (const Case &C : Cases) {
    std::u16string Name = C.Name;
    // The name travels with its length, so the comparison must stop after that many characters and
    // also find the list element ending there: NAME is 4 long and must not match the first 4 of
    // "NAMES".
    EXPECT_EQ(ShellManSectionSelected(C.Sections, Name.c_str(), Name.size()), C.Selected)
        << testing::PrintToString(std::u16string(C.Sections)) << " / " << testing::PrintToString(Name);
  }
  EXPECT_TRUE(ShellManSectionSelected(nullptr, u"", 0)) << "no list selects every section";
}

}  // namespace
}  // namespace shellcore::test

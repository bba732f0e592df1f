// The string-source parser and the bytes the generator makes of it.
#include <gtest/gtest.h>

#include "CodeWriter.h"
#include "PackageBuilder.h"
#include "StringSource.h"

namespace qor::strpkg {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the parser and the generators against results spelled out by hand. Sources are given as
// inline text and parsed into a table; for the package tests the expected bytes are put together
// separately and compared whole with what the builder returns. The other tests look at ids,
// decoded texts, error messages, the resource file and the generated code.
StringTable Parse(const std::string &src) {
  StringTable t;
  std::string error;
  EXPECT_TRUE(ParseStringSource(src, t, error)) << error;
  return t;
}

// Low byte first, as in the package formats: Add32 of 0x04000000 gives 00 00 00 04.
void Add16(Bytes &b, uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
void Add32(Bytes &b, uint32_t v) { Add16(b, v & 0xFFFF), Add16(b, v >> 16); }

// The expected bytes of one string package, built from its parts by hand.
struct PackageImage {
  // Holds the string blocks alone. The header is added in Finish, since its size depends on the
  // language code.
  Bytes Blocks;
  PackageImage &Str(const std::u16string &s) {
    // Block codes are literal numbers here, so the expectation does not depend on the constants
    // the builder uses.
    Blocks.push_back(0x14);
    for (char16_t c : s) Add16(Blocks, c);
    Add16(Blocks, 0);
    return *this;
  }
  // The comma expression ends in *this, so calls can be chained in id order.
  PackageImage &Skip1(uint8_t n) { return Blocks.push_back(0x22), Blocks.push_back(n), *this; }
  PackageImage &Skip2(uint16_t n) { return Blocks.push_back(0x21), Add16(Blocks, n), *this; }
  Bytes Finish(const std::string &lang) const {
    // 46 is 4 for length and type, 4 + 4 for the two offsets, 32 for the window and 2 for the name
    // id; the 1 is the NUL after the language code.
    uint32_t hdr = 46 + lang.size() + 1;
    Bytes p;
    // The length fills the low 24 bits and the package type 4 the top byte. The extra 1 counts the
    // END block.
    Add32(p, (hdr + Blocks.size() + 1) | 0x04000000u);
    // Header size and string offset are equal because the blocks start right after the header.
    Add32(p, hdr);
    Add32(p, hdr);
    p.insert(p.end(), 32, 0);
    Add16(p, 1);
    p.insert(p.end(), lang.begin(), lang.end());
    p.push_back(0);
    p.insert(p.end(), Blocks.begin(), Blocks.end());
    p.push_back(0x00);
    return p;
  }
};

// B is pinned to 5, so the ids are A = 2, B = 5 and C = 6, and each language lacks some of them.
// The literal is split after \xA7 because the 'a' of "ais" would otherwise be read as another
// hexadecimal digit.
const char kTwoLanguages[] =
    "[languages]\n"
    "en-US: English\n"
    "fr-FR: Fran\xC3\xA7" "ais\n"
    "\n"
    "[STR_A]\n"
    "en-US: A\n"
    "fr-FR: \xC3\x84\n"
    "[STR_B = 5]\n"
    "en-US: B\n"
    "[STR_C]\n"
    "fr-FR: C\n";

TEST(StringPackageBytes, OnePackagePerLanguageWithSkipsForGaps) {
  StringTable t = Parse(kTwoLanguages);
  // Ids 3 and 4 belong to no string. The last skip stands for C, which has no English text: each
  // package runs to the highest id of the whole table.
  Bytes en = PackageImage().Str(u"English").Str(u"A").Skip1(2).Str(u"B").Skip1(1).Finish("en-US");
  // B has no French text, so ids 3, 4 and 5 form a single gap.
  Bytes fr = PackageImage().Str(u"Fran\u00E7ais").Str(u"\u00C4").Skip1(3).Str(u"C").Finish("fr-FR");
  Bytes expected;
  // The total counts its own four bytes.
  Add32(expected, 4 + en.size() + fr.size());
  expected.insert(expected.end(), en.begin(), en.end());
  expected.insert(expected.end(), fr.begin(), fr.end());

  Bytes got;
  std::string error;
  ASSERT_TRUE(BuildPackages(t, got, error)) << error;
  EXPECT_EQ(got, expected);
  // The en-US header in numbers: HdrSize 52 = 46 fixed bytes + "en-US\0".
  EXPECT_EQ(got[8], 52);
  // The string offset lies after the 4-byte total, the length word and HdrSize.
  EXPECT_EQ(got[12], 52);
}

TEST(StringPackageBytes, LongGapUsesSkip2AndListHasHeaderAndEnd) {
  StringTable t = Parse("[languages]\nen-US: English\n[STR_A]\nen-US: A\n[STR_FAR = 0x300]\nen-US: Z\n");
  // Ids 3 to 0x2FF are missing. That is 765 ids, more than the one-byte count of a SKIP1 block can
  // hold.
  Bytes en = PackageImage().Str(u"English").Str(u"A").Skip2(0x300 - 3).Str(u"Z").Finish("en-US");
  Guid g;
  ASSERT_TRUE(ParseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8c", g));
  // The first three fields are stored low byte first, the last eight bytes in the order they are
  // written.
  EXPECT_EQ(g, (Guid{0x61, 0xdf, 0xe4, 0x8b, 0xca, 0x93, 0xd2, 0x11, 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}));
  Bytes list;
  std::string error;
  ASSERT_TRUE(BuildPackageList(t, g, list, error)) << error;
  Bytes expected(g.begin(), g.end());
  // 20 is the 16-byte GUID plus the length field itself, and 4 is the end package.
  Add32(expected, 20 + en.size() + 4);
  expected.insert(expected.end(), en.begin(), en.end());
  // An end package is a bare header: length 4 with type 0xDF in the top byte.
  Add32(expected, 0xDF000004u);
  EXPECT_EQ(list, expected);
}

TEST(StringSource, IdsFollowSourceOrderAroundPinnedIds) {
  StringTable t = Parse(
      "[languages]\nen-US: English\n"
      "[S2]\nen-US: x\n"       // 2
      "[S4 = 4]\nen-US: x\n"   // pinned
      "[S5]\nen-US: x\n"       // 5
      "[S3 = 3]\nen-US: x\n"   // pinned, before its neighbours
      "[S6]\nen-US: x\n"       // 4 and 5 are taken: 6
      "[S7 = 0x7]\nen-US: x\n");
  std::vector<uint16_t> ids;
  for (const auto &s : t.Strings) ids.push_back(s.Id);
  // S5 follows the pinned 4, while S6 starts again from the pinned 3 and has to pass 4 and 5.
  EXPECT_EQ(ids, (std::vector<uint16_t>{2, 4, 5, 3, 6, 7}));
  // An auto id never lands on an id pinned further down.
  StringTable u = Parse("[languages]\nen-US: E\n[A]\nen-US: a\n[B]\nen-US: b\n[C = 3]\nen-US: c\n");
  // A takes 2; B would be next with 3, but C holds it.
  EXPECT_EQ(u.Strings[1].Id, 4);
}

TEST(StringSource, ReleasesLeaveTheirStringsOutBeforeIdsAreGiven) {
  const char *src =
      "[languages]\nen-US: E\n"
      "[A]\nen-US: a\n"
      "[B]\nreleases: current\nen-US: b\n"
      "[C]\nen-US: c\n"
      "[D = 9]\nreleases: older\nen-US: d\n"
      "[F]\nen-US: f\nreleases: current older\n";
  // Without B, C moves up from 4 to 3 in the older release. D keeps its pinned 9 and F goes on
  // from there with 10, while in the current release D is gone and F gets 5.
  struct Case {
    const char *Release;
    std::vector<std::pair<std::string, uint16_t>> Ids;
  } cases[] = {
      {"current", {{"A", 2}, {"B", 3}, {"C", 4}, {"F", 5}}},
      {"older", {{"A", 2}, {"C", 3}, {"D", 9}, {"F", 10}}},
      {"", {{"A", 2}, {"B", 3}, {"C", 4}, {"D", 9}, {"F", 10}}},
  };
  for (const auto &c : cases) {
    StringTable t;
    std::string error;
    ASSERT_TRUE(ParseStringSource(src, t, error, c.Release)) << error;
    std::vector<std::pair<std::string, uint16_t>> ids;
    for (const auto &e : t.Strings) ids.push_back({e.Name, e.Id});
    EXPECT_EQ(ids, c.Ids) << c.Release;
  }
  StringTable t;
  std::string error;
  EXPECT_FALSE(ParseStringSource(src, t, error, "newer"));
  // In turn: the key among the languages, an unknown release, the key given twice, and no release
  // at all.
  for (const char *bad : {"[languages]\nreleases: x\n", "[languages]\nen-US: E\n[A]\nreleases: newer\nen-US: a\n",
                          "[languages]\nen-US: E\n[A]\nreleases: older\nreleases: older\nen-US: a\n",
                          "[languages]\nen-US: E\n[A]\nreleases:\nen-US: a\n"}) {
    EXPECT_FALSE(ParseStringSource(bad, t, error)) << bad;
  }
}

TEST(StringSource, TextsEscapesAndContinuations) {
  // The doubled backslashes reach the parser as single ones, so these are escapes of the source
  // format and not of C++. The byte order mark and the CRLF line ends must leave no trace in the
  // result.
  StringTable t = Parse(
      "\xEF\xBB\xBF# comment\n"
      "[languages]\r\nen-US:   English  \r\n"
      "[TABS]\nen-US: a\\tb\\\\c\\u00e9\\r\\n\n"
      "[LINES]\nen-US: first\n  | second\n  |\n  |  indented\n"
      "[BLOCK]\nen-US:\n  | one\n  | two\n"
      "[SPACE]\nen-US: trailing\\u0020\n");
  ASSERT_EQ(t.Strings.size(), 4u);
  EXPECT_EQ(t.Languages[0].Name, u"English");
  EXPECT_EQ(t.Strings[0].Texts[0].Text, u"a\tb\\c\u00e9\r\n");
  // The bare "|" gives an empty line, and of the two blanks before "indented" one remains.
  EXPECT_EQ(t.Strings[1].Texts[0].Text, u"first\r\nsecond\r\n\r\n indented");
  EXPECT_EQ(t.Strings[2].Texts[0].Text, u"one\r\ntwo");
  // Trimming happens before decoding, so a blank written as an escape survives.
  EXPECT_EQ(t.Strings[3].Texts[0].Text, u"trailing ");
}

TEST(StringSource, RejectsMalformedSources) {
  // Error is only a part of the expected message. Most begin with the line number, so the place is
  // checked as well.
  struct Case {
    const char *Source;
    const char *Error;
  } cases[] = {
      {"[STR_A]\nen-US: a\n", "1: strings need a [languages] section first"},
      {"", "no [languages] section"},
      {"[languages]\nen-US: E\n[STR_A]\nde-DE: a\n", "4: language de-DE is not declared"},
      {"[languages]\nen-US: E\nen-US: F\n", "3: language en-US is declared twice"},
      {"[languages]\nen-US:\n", "2: language en-US needs a name"},
      {"[languages]\nen US: E\n", "2: bad language code"},
      {"[languages]\nen-US: E\n[A = 1]\nen-US: a\n", "3: string id 1 holds the language name"},
      {"[languages]\nen-US: E\n[A = 0x10000]\nen-US: a\n", "3: string id must be a number"},
      {"[languages]\nen-US: E\n[A = 12z]\nen-US: a\n", "3: string id must be a number"},
      {"[languages]\nen-US: E\n[A = 3]\nen-US: a\n[B = 3]\nen-US: b\n", "5: string id 3 is used twice"},
      {"[languages]\nen-US: E\n[A]\nen-US: a\n[A]\nen-US: b\n", "5: string A is defined twice"},
      {"[languages]\nen-US: E\n[9A]\nen-US: a\n", "3: string name must be a C identifier"},
      {"[languages]\nen-US: E\n[A]\n", "3: A has no text in any language"},
      {"[languages]\nen-US: E\n[A]\nen-US: a\nen-US: b\n", "5: A has two en-US texts"},
      {"[languages]\nen-US: E\n[A\n", "3: section header needs a closing ']'"},
      {"[languages]\nen-US: E\n[A]\n| x\n", "4: continuation line without a text"},
      {"en-US: E\n", "1: expected '<language>: <text>' inside a section"},
      {"[languages]\nen-US: E\n[A]\nen-US: a\\q\n", "4: unknown escape \\q"},
      {"[languages]\nen-US: E\n[A]\nen-US: a\\u12\n", "4: \\u needs four hexadecimal digits"},
      {"[languages]\nen-US: E\n[A]\nen-US: \\u0000\n", "4: \\u names no character"},
      {"[languages]\nen-US: E\n[A]\nen-US: \xF0\x9F\x98\x80\n", "4: character outside the basic"},
      {"[languages]\nen-US: E\n[A]\nen-US: \xC0\xAF\n", "4: malformed UTF-8"},
      {"[languages]\nen-US: E\n[A]\nen-US: \xED\xA0\x80\n", "4: malformed UTF-8"},
      {"[languages]\nen-US: E\n[A]\nen-US: a\x01\n", "4: control character"},
      {"[languages]\nen-US: E\n[A = 0xFFFF]\nen-US: a\n[B]\nen-US: b\n", "5: no string id left for B"},
  };
  for (const auto &c : cases) {
    // A new table and message for each case, so an earlier error cannot satisfy a later one.
    StringTable t;
    std::string error;
    EXPECT_FALSE(ParseStringSource(c.Source, t, error)) << c.Source;
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Source << " gave: " << error;
  }
}

TEST(StringPackageGuid, RejectsMalformedGuids) {
  Guid g;
  // Empty, one digit short, a wrong separator and a digit that is not hexadecimal.
  for (const char *s : {"", "8be4df61-93ca-11d2-aa0d-00e098032b8", "8be4df61x93ca-11d2-aa0d-00e098032b8c",
                        "8be4df61-93ca-11d2-aa0d-00e098032b8g"}) {
    EXPECT_FALSE(ParseGuid(s, g)) << s;
  }
}

TEST(StringPackageResource, ResFileHoldsOneHiiEntry) {
  Bytes data = {1, 2, 3, 4, 5};
  Bytes res = BuildResourceFile(data);
  // The empty first entry, then: DataSize 5, HeaderSize 36, type "HII", id 1, the data, padding.
  ASSERT_EQ(res.size(), 32u + 36u + 8u);
  // The empty entry is a header of 32 bytes and nothing else; its HeaderSize is at offset 4.
  EXPECT_EQ(res[4], 32);
  EXPECT_EQ(res[32], 5);
  EXPECT_EQ(res[36], 36);
  // The length 8 is needed because the text has NULs inside: "HII" in 16-bit characters with its
  // terminator.
  EXPECT_EQ(std::string(res.begin() + 40, res.begin() + 48), std::string("H\0I\0I\0\0\0", 8));
  // 0xFFFF announces a number in place of a name, here the id 1.
  EXPECT_EQ(std::vector<uint8_t>(res.begin() + 48, res.begin() + 52), (Bytes{0xFF, 0xFF, 1, 0}));
  // The data starts at 32 + 36 = 68; its 5 bytes are padded to 8 at the end of the file.
  EXPECT_EQ(std::vector<uint8_t>(res.begin() + 68, res.begin() + 73), data);
}

TEST(StringPackageCode, HeaderListsIdsInOrder) {
  StringTable t = Parse("[languages]\nen-US: E\n[STR_B = 9]\nen-US: b\n[STR_A = 3]\nen-US: a\n");
  std::string h = WriteIdHeader(t, "Demo", "Demo.strings");
  size_t a = h.find("inline constexpr UINT16 STR_A = 0x0003;");
  size_t b = h.find("inline constexpr UINT16 STR_B = 0x0009;");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // STR_B comes first in the source, so this order shows that the header is sorted by id.
  EXPECT_LT(a, b);
  EXPECT_NE(h.find("extern const UINT8 DemoStrings[];"), std::string::npos);
  std::string c = WritePackageSource({0x0A, 0xFF}, "Demo");
  // The match includes line breaks, indentation and the comma after the last byte, so a change of
  // layout in the writer fails here.
  EXPECT_NE(c.find("alignas(4) const UINT8 DemoStrings[] = {\n  0x0A, 0xFF,\n};"), std::string::npos);
}

}  // namespace
}  // namespace qor::strpkg

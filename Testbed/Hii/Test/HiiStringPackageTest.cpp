// String packages as the database reads and writes them: every block type, malformed packages,
// and the generator's packages read back byte for byte.
#include <gtest/gtest.h>

#include <map>

#include "HiiPackageList.h"
#include "HiiStringPackage.h"
#include "PackageBuilder.h"
#include "StringSource.h"

namespace testbed::hii {
namespace {

using Bytes = std::vector<UINT8>;

void Add16(Bytes &b, UINT32 v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
void Add32(Bytes &b, UINT32 v) { Add16(b, v & 0xFFFF), Add16(b, v >> 16); }
void AddUcs2(Bytes &b, const std::u16string &s) {
  for (char16_t c : s) Add16(b, c);
  Add16(b, 0);
}
void AddAscii(Bytes &b, const std::string &s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// A string package of language "en-US" around the given blocks (which end with END themselves).
Bytes StringPkg(const Bytes &Blocks, const std::string &Lang = "en-US") {
  Bytes p;
  UINT32 hdr = 46 + Lang.size() + 1;
  Add32(p, (hdr + Blocks.size()) | 0x04000000u);
  Add32(p, hdr);
  Add32(p, hdr);
  p.insert(p.end(), 32, 0);
  Add16(p, 1);
  AddAscii(p, Lang);
  p.insert(p.end(), Blocks.begin(), Blocks.end());
  return p;
}

std::map<UINT16, std::u16string> Texts(const StringPackage &P) {
  std::map<UINT16, std::u16string> m;
  for (size_t id = 1; id <= P.LastId(); id++) {
    if (auto text = P.Find(static_cast<UINT16>(id))) m[static_cast<UINT16>(id)] = std::u16string(*text);
  }
  return m;
}

TEST(HiiStringPackage, ReadsEveryBlockType) {
  Bytes b;
  b.push_back(0x14), AddUcs2(b, u"a");                                   // 1
  b.push_back(0x15), b.push_back(0), AddUcs2(b, u"b");                   // 2, font 0
  b.push_back(0x16), Add16(b, 2), AddUcs2(b, u"c"), AddUcs2(b, u"d");    // 3, 4
  b.push_back(0x22), b.push_back(2);                                     // 5, 6 skipped
  b.push_back(0x10), AddAscii(b, "e\xE9");                               // 7, SCSU window 0
  b.push_back(0x11), b.push_back(1), AddAscii(b, "f");                   // 8
  b.push_back(0x12), Add16(b, 2), AddAscii(b, "g"), AddAscii(b, "h");    // 9, 10
  b.push_back(0x13), b.push_back(1), Add16(b, 1), AddAscii(b, "i");      // 11
  b.push_back(0x17), b.push_back(1), Add16(b, 1), AddUcs2(b, u"j");      // 12
  b.push_back(0x20), Add16(b, 3);                                        // 13 = 3
  // A font definition (extended block, 2-byte length): id, size, style, name "x".
  b.push_back(0x31), b.push_back(0x40), Add16(b, 15), b.push_back(1), Add16(b, 19), Add32(b, 0), AddUcs2(b, u"x");
  b.push_back(0x21), Add16(b, 0x100);                                    // 14..269 skipped
  b.push_back(0x14), AddUcs2(b, u"k");                                   // 270
  b.push_back(0x30), b.push_back(0x77), b.push_back(3);                  // empty extended blocks
  b.push_back(0x32), b.push_back(0x77), Add32(b, 6);
  b.push_back(0x00);
  StringPackage p;
  Bytes pkg = StringPkg(b);
  ASSERT_EQ(ParseStringPackage(pkg.data(), pkg.size(), p), EFI_SUCCESS);
  EXPECT_EQ(p.Language, "en-US");
  EXPECT_EQ(p.LanguageName, 1);
  std::map<UINT16, std::u16string> expected = {
      {1, u"a"}, {2, u"b"}, {3, u"c"}, {4, u"d"}, {7, u"e\u00e9"}, {8, u"f"}, {9, u"g"},
      {10, u"h"}, {11, u"i"}, {12, u"j"}, {13, u"c"}, {270, u"k"}};
  EXPECT_EQ(Texts(p), expected);
  EXPECT_EQ(p.LastId(), 270);

  // Written back as UCS-2 and SKIP blocks, it reads the same.
  Bytes again = SerializeStringPackage(p);
  EXPECT_EQ(SerializedStringPackageLength(p), again.size());
  StringPackage q;
  ASSERT_EQ(ParseStringPackage(again.data(), again.size(), q), EFI_SUCCESS);
  EXPECT_EQ(Texts(q), expected);
  EXPECT_EQ(q.LastId(), 270);
}

// Texts are read in blocks of eight characters: every length across a few blocks, at even and odd
// places in the package (a font byte moves the text by one), the last text ending right before
// the END block.
TEST(HiiStringPackage, ReadsTextsOfEveryLengthAndPlace) {
  Bytes b;
  std::map<UINT16, std::u16string> expected;
  UINT16 id = 1;
  for (size_t length = 0; length <= 40; length++) {
    for (bool odd : {false, true}) {
      std::u16string text;
      for (size_t i = 0; i < length; i++) text.push_back(static_cast<char16_t>(0x0100 + id * 7 + i));
      if (odd) {
        b.push_back(0x15), b.push_back(0);  // a text with its font: one byte more before it
      } else {
        b.push_back(0x14);
      }
      AddUcs2(b, text);
      expected[id++] = text;
    }
  }
  b.push_back(0x00);
  Bytes pkg = StringPkg(b);
  StringPackage p;
  ASSERT_EQ(ParseStringPackage(pkg.data(), pkg.size(), p), EFI_SUCCESS);
  EXPECT_EQ(Texts(p), expected);
  // A character whose high byte is zero next to one whose low byte is: no terminator.
  Bytes tricky;
  tricky.push_back(0x14);
  for (char16_t c : u"\u0041\u4100\u0042\u4200\u0043\u4300\u0044\u4400\u0045") Add16(tricky, c);
  tricky.push_back(0x00);
  pkg = StringPkg(tricky);
  ASSERT_EQ(ParseStringPackage(pkg.data(), pkg.size(), p), EFI_SUCCESS);
  EXPECT_EQ(Texts(p), (std::map<UINT16, std::u16string>{{1, u"\u0041\u4100\u0042\u4200\u0043\u4300\u0044\u4400\u0045"}}));
}

// Setting texts again and again, from outside and from the package's own texts, keeps every other
// id's text, a duplicate's among them.
TEST(HiiStringPackage, SetKeepsEveryOtherText) {
  Bytes b;
  b.push_back(0x14), AddUcs2(b, u"first");
  b.push_back(0x14), AddUcs2(b, u"second");
  b.push_back(0x20), Add16(b, 1);  // 3 = 1
  b.push_back(0x00);
  Bytes pkg = StringPkg(b);
  StringPackage p;
  ASSERT_EQ(ParseStringPackage(pkg.data(), pkg.size(), p), EFI_SUCCESS);
  p.Set(1, u"changed");
  EXPECT_EQ(Texts(p), (std::map<UINT16, std::u16string>{{1, u"changed"}, {2, u"second"}, {3, u"first"}}));
  for (int round = 0; round < 2000; round++) {
    p.Set(2, std::u16string(static_cast<size_t>(round % 50), u'x') + u"!");
    p.Set(4, *p.Find(2));  // a text of the package itself
  }
  std::u16string last = std::u16string(1999 % 50, u'x') + u"!";
  EXPECT_EQ(Texts(p), (std::map<UINT16, std::u16string>{{1, u"changed"}, {2, last}, {3, u"first"}, {4, last}}));
  EXPECT_EQ(p.LastId(), 4);
  p.Set(7, u"");
  EXPECT_EQ(p.Find(7), std::u16string_view(u""));
  EXPECT_FALSE(p.Find(6));
  EXPECT_EQ(p.LastId(), 7);
}

TEST(HiiStringPackage, RejectsMalformedPackages) {
  Bytes okBlocks = {0x14, 'a', 0, 0, 0, 0x00};
  struct Case {
    const char *What;
    Bytes Pkg;
    EFI_STATUS Status;
  } cases[] = {
      {"unknown block", StringPkg({0x50, 0x00}), EFI_INVALID_PARAMETER},
      {"no END", StringPkg({0x14, 'a', 0, 0, 0}), EFI_INVALID_PARAMETER},
      {"unterminated text", StringPkg({0x14, 'a', 0}), EFI_INVALID_PARAMETER},
      {"duplicate of a later id", StringPkg({0x20, 5, 0, 0x00}), EFI_INVALID_PARAMETER},
      {"duplicate of a skipped id", StringPkg({0x22, 1, 0x20, 1, 0, 0x00}), EFI_INVALID_PARAMETER},
      {"extended block shorter than its header", StringPkg({0x31, 0x40, 3, 0, 0x00}), EFI_INVALID_PARAMETER},
      {"extended block past the end", StringPkg({0x30, 0x40, 40, 0x00}), EFI_INVALID_PARAMETER},
      {"SCSU tag", StringPkg({0x10, 'a', 0x05, 0, 0x00}), EFI_UNSUPPORTED},
      {"string beyond id 0xFFFF", StringPkg({0x21, 0xFF, 0xFF, 0x14, 'a', 0, 0, 0, 0x00}), EFI_INVALID_PARAMETER},
  };
  for (const auto &c : cases) {
    StringPackage p;
    EXPECT_EQ(ParseStringPackage(c.Pkg.data(), c.Pkg.size(), p), c.Status) << c.What;
  }
  Bytes good = StringPkg(okBlocks);
  StringPackage p;
  ASSERT_EQ(ParseStringPackage(good.data(), good.size(), p), EFI_SUCCESS);
  Bytes wrongLength = good;
  wrongLength[0]++;
  EXPECT_EQ(ParseStringPackage(wrongLength.data(), wrongLength.size(), p), EFI_INVALID_PARAMETER);
  Bytes shortHeader = good;
  shortHeader[4] = 46;  // HdrSize leaves no room for the language
  EXPECT_EQ(ParseStringPackage(shortHeader.data(), shortHeader.size(), p), EFI_INVALID_PARAMETER);
  Bytes unterminatedLanguage = good;
  unterminatedLanguage[46 + 5] = 'X';
  EXPECT_EQ(ParseStringPackage(unterminatedLanguage.data(), unterminatedLanguage.size(), p),
            EFI_INVALID_PARAMETER);
}

TEST(HiiStringPackage, GeneratorPackagesReadBackByteForByte) {
  const char *src =
      "[languages]\nen-US: English\nde-DE: Deutsch\n"
      "[STR_A]\nen-US: Yes\nde-DE: Ja\n"
      "[STR_B = 0x200]\nde-DE: Nein\n";
  qor::strpkg::StringTable table;
  std::string error;
  ASSERT_TRUE(qor::strpkg::ParseStringSource(src, table, error)) << error;
  qor::strpkg::Guid guid{};
  Bytes list;
  ASSERT_TRUE(qor::strpkg::BuildPackageList(table, guid, list, error)) << error;
  std::vector<Package> packages;
  ASSERT_EQ(ParsePackages(list.data() + 20, list.size() - 20, packages), EFI_SUCCESS);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(Texts(*packages[0].Strings), (std::map<UINT16, std::u16string>{{1, u"English"}, {2, u"Yes"}}));
  EXPECT_EQ(Texts(*packages[1].Strings),
            (std::map<UINT16, std::u16string>{{1, u"Deutsch"}, {2, u"Ja"}, {0x200, u"Nein"}}));
  // Every language covers the same ids, gaps included.
  EXPECT_EQ(packages[0].Strings->LastId(), 0x200);
  PackageList pl;
  pl.Packages = std::move(packages);
  EXPECT_EQ(pl.Export(), list);
}

TEST(HiiPackageList, RejectsBrokenPackageSequences) {
  Bytes end;
  Add32(end, 0xDF000004u);
  Bytes other;
  Add32(other, 0x02000006u), other.push_back(1), other.push_back(2);  // a forms package
  struct Case {
    const char *What;
    Bytes Body;
    EFI_STATUS Status;
  } cases[] = {
      {"no end package", other, EFI_INVALID_PARAMETER},
      {"package shorter than its header", {2, 0, 0, 2}, EFI_INVALID_PARAMETER},
      {"package past the end", {0x40, 0, 0, 2, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"empty", {}, EFI_INVALID_PARAMETER},
  };
  for (const auto &c : cases) {
    std::vector<Package> out;
    EXPECT_EQ(ParsePackages(c.Body.data(), c.Body.size(), out), c.Status) << c.What;
  }
  Bytes good = other;
  good.insert(good.end(), end.begin(), end.end());
  std::vector<Package> out;
  ASSERT_EQ(ParsePackages(good.data(), good.size(), out), EFI_SUCCESS);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Type, 0x02);
  EXPECT_EQ(out[0].Bytes, other);
}

}  // namespace
}  // namespace testbed::hii

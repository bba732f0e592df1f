// The collation records called directly: comparison and wildcard tables, case and FAT conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestbedCollation.h"

namespace {

using testbed::gCollation1;
using testbed::gCollation2;

// The protocol functions take plain CHAR16 pointers, so the const tables and literals cannot be
// passed directly. The pointer stays valid only while Text lives and is not resized, and the NUL
// that data() guarantees is what ends the loops in the functions under test.
CHAR16 *Mutable(std::u16string &Text) { return Text.data(); }

// StriColl returns the difference of the first two upper-cased characters that differ, for example
// 0x41 - 0x5F = -30 for "A" against "_". The tables give only the order, so the size of the
// difference is dropped.
int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TEST(UnicodeCollation, StriCollOrdersWithoutCase) {
  struct Case {
    std::u16string Left, Right;
    int Expected;
  } const Cases[] = {
      {u"", u"", 0},
      {u"abc", u"ABC", 0},
      {u"Startup.NSH", u"startup.nsh", 0},
      {u"a", u"b", -1},
      {u"B", u"a", 1},
      {u"ab", u"abc", -1},
      {u"abc", u"ab", 1},
      {u"A", u"_", -1},        // compared upper-cased: 'A' (0x41) before '_' (0x5F)
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
      {u"fs0:", u"FS1:", -1},
  };
  for (const Case &C : Cases) {
    std::u16string L = C.Left, R = C.Right;
    EXPECT_EQ(Sign(gCollation2.StriColl(&gCollation2, Mutable(L), Mutable(R))), C.Expected)
        << std::string(C.Left.begin(), C.Left.end()) << " vs " << std::string(C.Right.begin(), C.Right.end());
  }
}

TEST(UnicodeCollation, MetaiMatchWildcardsAndSets) {
  struct Case {
    std::u16string String, Pattern;
    bool Expected;
  } const Cases[] = {
      {u"", u"", true},
      {u"", u"*", true},
      {u"", u"?", false},
      {u"a", u"", false},
      {u"startup.nsh", u"*.nsh", true},
      {u"STARTUP.NSH", u"*.nsh", true},
      {u"startup.nsh", u"*.NSH", true},
      {u"startup.nsh.bak", u"*.nsh", false},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"abc", u"a*", true},
      {u"abc", u"*c", true},
      {u"abc", u"*b*", true},
      {u"abc", u"***", true},
      {u"abcabd", u"*abd", true},
      {u"aXb", u"a[xyz]b", true},
      {u"aqb", u"a[xyz]b", false},
      {u"a5b", u"a[0-9]b", true},
      {u"aMb", u"a[a-z]b", true},
      {u"a-b", u"a[-x]b", true},
      {u"ab", u"a[bc", false},      // unterminated set matches nothing
      {u"HD0a1:", u"HD*", true},
      {u"hd0a1:", u"HD*", true},
      {u"BLK0:", u"HD*", false},
      {u"ping", u"p*", true},
      {u"fs0:\\efi\\boot", u"fs0:\\*\\boot", true},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*a*c", false},  // no blow-up
  };
  for (const Case &C : Cases) {
    // Copies, because the table is const and Mutable needs writable strings.
    std::u16string S = C.String, P = C.Pattern;
    EXPECT_EQ(gCollation2.MetaiMatch(&gCollation2, Mutable(S), Mutable(P)) != FALSE, C.Expected)
        << std::string(C.String.begin(), C.String.end()) << " ~ " << std::string(C.Pattern.begin(), C.Pattern.end());
  }
}

TEST(UnicodeCollation, CaseConversionInPlace) {
  std::u16string Text = u"Hello, W\u00f6rld \u00ff!";
  gCollation2.StrUpr(&gCollation2, Mutable(Text));
  // U+00FF becomes U+0178, outside Latin-1. The StrLwr call below starts from this result, so it
  // also proves that the pair maps back.
  EXPECT_EQ(Text, u"HELLO, W\u00d6RLD \u0178!");
  gCollation1.StrLwr(&gCollation1, Mutable(Text));
  EXPECT_EQ(Text, u"hello, w\u00f6rld \u00ff!");
}

TEST(UnicodeCollation, FatConversions) {
  // Seven characters and the NUL, so sizeof(Fat) is 8. The first call ends at its count of 4, the
  // second at the NUL, which is not copied as a character.
  CHAR8 Fat[] = "READ\xc9ME";
  CHAR16 Out[16];
  gCollation2.FatToStr(&gCollation2, 4, Fat, Out);
  EXPECT_EQ(std::u16string(Out), u"READ");
  gCollation2.FatToStr(&gCollation2, sizeof(Fat), Fat, Out);
  EXPECT_EQ(std::u16string(Out), u"READ\u00c9ME");

  struct Case {
    // Only a replaced character counts as lossy. A dropped blank ("a b" gives "AB") and a name cut
    // at Size ("longfilename" gives "LONGFILE") do not.
    std::u16string Name;
    UINTN Size;
    std::string Expected;
    bool Lossy;
  } const Cases[] = {
      {u"readme.txt", 11, "README" "TXT", false},
      {u"a b", 8, "AB", false},
      {u"x*y", 8, "X_Y", true},
      {u"\u4e2d", 8, "_", true},
      {u"longfilename", 8, "LONGFILE", false},
  };
  for (const Case &C : Cases) {
    CHAR8 Buffer[16];
    // The fill makes a stray terminator or an extra character visible in the check behind the
    // name.
    std::memset(Buffer, '#', sizeof(Buffer));
    std::u16string Name = C.Name;
    BOOLEAN Lossy = gCollation2.StrToFat(&gCollation2, Mutable(Name), C.Size, Buffer);
    EXPECT_EQ(std::string(Buffer, C.Expected.size()), C.Expected);
    EXPECT_EQ(Buffer[C.Expected.size()], '#');  // not terminated, nothing beyond the name
    EXPECT_EQ(Lossy != FALSE, C.Lossy);
  }
}

TEST(UnicodeCollation, Languages) {
  // The language string is the one member in which the two records differ.
  EXPECT_STREQ(gCollation2.SupportedLanguages, "en");
  EXPECT_STREQ(gCollation1.SupportedLanguages, "eng");
}

}  // namespace

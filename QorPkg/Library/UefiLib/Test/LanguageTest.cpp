// Choosing the best language, and the per-language name tables of the component-name protocols.
#include "UefiLibTestSupport.h"

#include <Library/MemoryAllocationLib.h>

#include <string>

namespace uefilib::test {
namespace {

std::string Picked(CHAR8 *Language) {
  std::string Result = Language != nullptr ? std::string(Language) : "<null>";
  if (Language != nullptr) {
    FreePoolBuffer(Language);
  }
  return Result;
}

struct PickCase {
  const char *Supported;
  bool Iso639;
  const char *First;
  const char *Second;  // may be nullptr
  const char *Expected;
};

class PickBestLanguageTest : public UefiLibTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickBestLanguageTest, ChoosesTheSupportedCode) {
  const PickCase &C = GetParam();
  EXPECT_EQ(Picked(PickBestLanguage(C.Supported, C.Iso639, C.First, C.Second, nullptr)), C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PickBestLanguageTest,
    ::testing::Values(
        // RFC 4646: the first supported code that begins with the candidate, the candidate cut
        // back at its last '-' until one does.
        PickCase{"en-US;fr-FR", false, "fr", nullptr, "fr-FR"},
        PickCase{"en-US;fr-FR", false, "de-DE", nullptr, "<null>"},
        PickCase{"en-US;fr-FR", false, "fr-CA", nullptr, "fr-FR"},
        PickCase{"en-US;fr-FR", false, "en-US", nullptr, "en-US"},
        PickCase{"en-US;fr-FR", false, "de-DE", "en-GB", "en-US"},
        PickCase{"en-US;fr-FR", false, "", "fr", "fr-FR"},        // empty candidates are passed over
        PickCase{"en-US;fr-FR", false, "fr;en", nullptr, "fr-FR"}, // only the candidate's first code
        PickCase{";en;;fr-FR;", false, "fr-FR-x", nullptr, "fr-FR"},
        PickCase{"en", false, "en-US", nullptr, "en"},
        PickCase{"en-US", false, "en-US-x-private", nullptr, "en-US"},
        PickCase{"", false, "en", nullptr, "<null>"},
        // ISO 639-2: three-letter codes run together.
        PickCase{"engfra", true, "fra", nullptr, "fra"},
        PickCase{"engfra", true, "eng", nullptr, "eng"},
        PickCase{"engfra", true, "deu", "fra", "fra"},
        PickCase{"engfra", true, "en", nullptr, "<null>"},
        PickCase{"engfr", true, "fra", nullptr, "<null>"},        // a cut-off code is never read past its end
        PickCase{"engfra", true, "", "eng", "eng"}),
    [](const ::testing::TestParamInfo<PickCase> &Info) { return "Case" + std::to_string(Info.index); });

// ---- Name tables ----

class StringTableTest : public UefiLibTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(FreeStringTable(Table), EFI_SUCCESS);
    UefiLibTest::TearDown();
  }
  EFI_UNICODE_STRING_TABLE *Table = nullptr;
};

TEST_F(StringTableTest, LookupMatchesEntryCodesOverTheirLength) {
  ASSERT_EQ(AddStringToTable("eng", "engfra", &Table, u"S", TRUE), EFI_SUCCESS);
  // The entry's language list becomes "eng;en" so that both protocol generations find it.
  FreePoolBuffer(Table[0].Language);
  Table[0].Language = static_cast<CHAR8 *>(AllocateCopyPool(7, "eng;en"));

  struct Case {
    const char *Language;
    const char *Supported;
    bool Iso639;
    EFI_STATUS Status;
    const char16_t *String;
  };
  const Case Cases[] = {
      {"fra", "engfra", true, EFI_UNSUPPORTED, nullptr},  // supported, but no entry for it
      {"en", "en;fr", false, EFI_SUCCESS, u"S"},
      {"eng", "engfra", true, EFI_SUCCESS, u"S"},
      {"en-US", "en-US;fr", false, EFI_SUCCESS, u"S"},  // the code "en" covers "en-US"
      {"de", "en;fr", false, EFI_UNSUPPORTED, nullptr},  // not supported at all
      {"en", "en-US;fr", false, EFI_UNSUPPORTED, nullptr},  // RFC support needs a whole code
  };
  for (const Case &C : Cases) {
    CHAR16 *Found = reinterpret_cast<CHAR16 *>(1);
    EXPECT_EQ(LookupStringInTable(C.Language, C.Supported, Table, &Found, C.Iso639), C.Status) << C.Language;
    EXPECT_EQ(Text(Found), Text(reinterpret_cast<const CHAR16 *>(C.String))) << C.Language;
  }
}

TEST_F(StringTableTest, LookupRefusesMissingArguments) {
  CHAR16 *Found = nullptr;
  EXPECT_EQ(LookupStringInTable(nullptr, "en", Table, &Found, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupStringInTable("en", "en", Table, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupStringInTable("en", nullptr, Table, &Found, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupStringInTable("en", "en", nullptr, &Found, FALSE), EFI_UNSUPPORTED);
}

TEST_F(StringTableTest, AddGrowsTheTableAndRefusesASecondStringForALanguage) {
  ASSERT_EQ(AddStringToTable("en", "en;fr", &Table, u"English", FALSE), EFI_SUCCESS);
  ASSERT_EQ(AddStringToTable("fr", "en;fr", &Table, u"Francais", FALSE), EFI_SUCCESS);
  EFI_UNICODE_STRING_TABLE *Before = Table;
  EXPECT_EQ(AddStringToTable("en", "en;fr", &Table, u"Other", FALSE), EFI_ALREADY_STARTED);
  EXPECT_EQ(Table, Before);
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(std::string(Table[0].Language), "en");
  EXPECT_EQ(Text(Table[0].UnicodeString), u"English");
  EXPECT_EQ(std::string(Table[1].Language), "fr");
  EXPECT_EQ(Text(Table[1].UnicodeString), u"Francais");
  EXPECT_EQ(Table[2].Language, nullptr);

  EXPECT_EQ(AddStringToTable("de", "en;fr", &Table, u"Deutsch", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(AddStringToTable("fr", nullptr, &Table, u"x", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(AddStringToTable("fr", "en;fr", &Table, u"", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddStringToTable(nullptr, "en;fr", &Table, u"x", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddStringToTable("fr", "en;fr", nullptr, u"x", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddStringToTable("fr", "en;fr", &Table, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table, Before);
}

// Each of the three allocations failing in turn: out of resources, nothing leaked, the old table
// in place.
TEST_F(StringTableTest, AFailedAllocationLeavesTheOldTable) {
  ASSERT_EQ(AddStringToTable("en", "en;fr", &Table, u"English", FALSE), EFI_SUCCESS);
  EFI_UNICODE_STRING_TABLE *Before = Table;
  for (int Succeeding = 0; Succeeding < 3; Succeeding++) {
    PoolGuard::SucceedBeforeFailing() = Succeeding;
    EXPECT_EQ(AddStringToTable("fr", "en;fr", &Table, u"Francais", FALSE), EFI_OUT_OF_RESOURCES) << Succeeding;
    PoolGuard::SucceedBeforeFailing() = -1;
    EXPECT_EQ(Table, Before);
    EXPECT_EQ(PoolGuard::Live().size(), 3u);  // the table, its language and its string
  }
  PoolGuard::SucceedBeforeFailing() = 0;
  EXPECT_EQ(PickBestLanguage("en-US;fr-FR", FALSE, "fr", nullptr), nullptr);
  PoolGuard::SucceedBeforeFailing() = -1;
}

TEST_F(StringTableTest, Iso639CodesCompareOnThreeBytes) {
  EXPECT_TRUE(IsSameIso639Code("eng", "eng"));
  EXPECT_TRUE(IsSameIso639Code("engfra", "eng"));
  EXPECT_FALSE(IsSameIso639Code("eng", "fra"));
  EXPECT_FALSE(IsSameIso639Code("en", "eng"));
  EXPECT_TRUE(IsSameIso639Code("e", "e"));  // equal short codes, never read past their ends
  EXPECT_EQ(FreeStringTable(nullptr), EFI_SUCCESS);
}

}  // namespace
}  // namespace uefilib::test

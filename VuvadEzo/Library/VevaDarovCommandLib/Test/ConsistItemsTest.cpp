// The items of a consistent name: numbers in digits and in base-25 letters, hexadecimal texts
// recoded in both modes, the mode flipping after every item, and text that grows by formats.
#include "ConsistTestSupport.h"

namespace consisttest {
namespace {

// Checks the steps that build a consistent name piece by piece, apart from any real device path.
// Each append adds to the pool string in Csd, keeps Len as its size in bytes with the terminator,
// and flips Digital so that the next item uses the other alphabet. Some tests build and free their
// own items; the fixture's Item is for a test that carries one item through several calls, and
// TearDown frees its string.
class ConsistItemsTest : public ConsistTest {
 protected:
  CONSIST_NAME_ITEM Item = {0, MTDTypeUnknown, {nullptr, 0}, FALSE};
  void TearDown() override {
    if (Item.Csd.Str != nullptr) FreePoolBuffer(Item.Csd.Str);
  }
  std::string Csd() const { return Narrow(Item.Csd.Str); }
};

// In letters, a to y are the base-25 digits 0 to 24, highest first: 4660 = 7*625 + 11*25 + 10
// gives "hlk".
TEST_F(ConsistItemsTest, NumbersInLettersAndDigits) {
  struct Case {
    UINT64 Number;
    BOOLEAN Digital;
    const char *Expected;
  } const Cases[] = {
      {0, FALSE, "a"},        {1, FALSE, "b"},        {24, FALSE, "y"},  // 'z' never occurs
      {25, FALSE, "ba"},      {26, FALSE, "bb"},      {625, FALSE, "baa"},
      {4660, FALSE, "hlk"},   {0, TRUE, "0"},         {25, TRUE, "25"},
      {~0ULL >> 1, TRUE, "9223372036854775807"},      {~0ULL, FALSE, "mjmddgyawvlhop"},
  };
  for (const Case &C : Cases) {
    CONSIST_NAME_ITEM One = {0, MTDTypeUnknown, {nullptr, 0}, C.Digital};
    ASSERT_EQ(ConsistAppendNumber(&One, C.Number), EFI_SUCCESS);
    EXPECT_EQ(Narrow(One.Csd.Str), C.Expected) << C.Number;
    EXPECT_EQ(One.Csd.Len, (std::string(C.Expected).size() + 1) * sizeof(CHAR16));
    EXPECT_EQ(One.Digital, !C.Digital);
    FreePoolBuffer(One.Csd.Str);
  }
}

// In letters each hex digit becomes one of a to p. In digits A to F become 10 to 15 and 1 becomes
// 16, so a 1 in the result starts a pair: "1A-f0" gives 16, 10, 15, 0. Other characters are
// dropped.
TEST_F(ConsistItemsTest, HexTextsRecoded) {
  struct Case {
    const char16_t *Text;
    BOOLEAN Digital;
    const char *Expected;
  } const Cases[] = {
      {u"0123456789", FALSE, "abcdefghij"},
      {u"ABCDEFabcdef", FALSE, "klmnopklmnop"},
      {u"0123456789", TRUE, "0162345678" "9"},
      {u"AbCdEf", TRUE, "101112131415"},
      {u"1A-f0", TRUE, "1610150"},       // '-' dropped
      {u"12345678-9ABC", FALSE, "bcdefghijklm"},
      {u"xyz:-", FALSE, ""},             // nothing but the flip
  };
  for (const Case &C : Cases) {
    CONSIST_NAME_ITEM One = {0, MTDTypeUnknown, {nullptr, 0}, C.Digital};
    ASSERT_EQ(ConsistAppendText(&One, reinterpret_cast<const CHAR16 *>(C.Text)), EFI_SUCCESS);
    EXPECT_EQ(Narrow(One.Csd.Str), C.Expected);
    EXPECT_EQ(One.Digital, !C.Digital);
    FreePoolBuffer(One.Csd.Str);
  }
}

TEST_F(ConsistItemsTest, ItemsAlternateAndAccumulate) {
  ASSERT_EQ(ConsistAppendNumber(&Item, 3), EFI_SUCCESS);        // letters
  ASSERT_EQ(ConsistAppendNumber(&Item, 3), EFI_SUCCESS);        // digits
  ASSERT_EQ(ConsistAppendText(&Item, u"1f"), EFI_SUCCESS);      // letters
  ASSERT_EQ(ConsistAppendText(&Item, u"1f"), EFI_SUCCESS);      // digits
  ASSERT_EQ(ConsistAppendNumber(&Item, 25), EFI_SUCCESS);       // letters
  // The pieces are "d", "3", "bp", "1615" and "ba". Five flips from FALSE leave Digital TRUE.
  EXPECT_EQ(Csd(), "d3bp1615ba");
  EXPECT_EQ(Item.Csd.Len, (Csd().size() + 1) * sizeof(CHAR16));
  EXPECT_TRUE(Item.Digital);
}

TEST_F(ConsistItemsTest, FormatsGrowTheText) {
  CONSIST_TEXT Text = {nullptr, 0};
  ASSERT_EQ(ConsistAppendFormat(&Text, u""), EFI_SUCCESS);
  // An empty format still yields a string, so Len is the terminator's two bytes.
  EXPECT_EQ(Text.Len, sizeof(CHAR16));
  ASSERT_EQ(ConsistAppendFormat(&Text, u"%s%d", u"HD", 12), EFI_SUCCESS);
  // The expected "0A" shows that this print engine writes %x in capitals.
  ASSERT_EQ(ConsistAppendFormat(&Text, u"%02x", 0xAu), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Text.Str), "HD120A");
  EXPECT_EQ(Text.Len, 7 * sizeof(CHAR16));
  // One call adds at most its 4096-byte scratch buffer: 2047 characters.
  std::u16string Long(3000, u'x');
  // Text beyond the limit is cut and the call still succeeds, so success does not prove that
  // everything was added.
  ASSERT_EQ(ConsistAppendFormat(&Text, u"%s", reinterpret_cast<const CHAR16 *>(Long.c_str())), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Text.Str).size(), 6u + 2047u);
  EXPECT_EQ(Text.Len, (6 + 2047 + 1) * sizeof(CHAR16));
  FreePoolBuffer(Text.Str);
}

}  // namespace
}  // namespace consisttest

// Text to integers: the documented examples as a table, then random texts against the C
// library's strtoull and snprintf (with the documented divergences left out).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <Library/BaseLib.h>
#include <Testbed/Devices.h>

#include "StringTestSupport.h"

namespace dev = testbed::devices;
using basetest::U16;

namespace {

// Unlike in the address tables, Value and End are compared for refused rows too, since an overflow
// also sets both.
struct NumberCase {
  const char *Text;
  unsigned Base;
  RETURN_STATUS Status;
  UINT64 Value;
  size_t End;  // characters used
};

// In the row ending in 616 the first 19 digits give 1844674407370955161, above (MAX_UINT64 - 6) /
// 10 = 1844674407370955160, so the digit at offset 19 overflows. For " x1F" End is 0, not 1: the
// skipped blank is given back when the "x" has no "0" before it.
const NumberCase kNumberCases[] = {
    {"  0042x", 10, RETURN_SUCCESS, 42, 6},
    {"18446744073709551615", 10, RETURN_SUCCESS, MAX_UINT64, 20},
    {"18446744073709551616", 10, RETURN_UNSUPPORTED, MAX_UINT64, 19},  // end at the digit that overflowed
    {"\t\t7", 10, RETURN_SUCCESS, 7, 3},
    {"abc", 10, RETURN_SUCCESS, 0, 0},
    {"", 10, RETURN_SUCCESS, 0, 0},
    {"0x1F", 16, RETURN_SUCCESS, 31, 4},
    {"x1F", 16, RETURN_SUCCESS, 0, 0},
    {" x1F", 16, RETURN_SUCCESS, 0, 0},
    {"00000000000000001F", 16, RETURN_SUCCESS, 31, 18},
    {"  0XfFg", 16, RETURN_SUCCESS, 255, 6},
    {"FFFFFFFFFFFFFFFF", 16, RETURN_SUCCESS, MAX_UINT64, 16},
    {"10000000000000000", 16, RETURN_UNSUPPORTED, MAX_UINT64, 16},
    {"0x", 16, RETURN_SUCCESS, 0, 2},
};

class Numbers : public ::testing::TestWithParam<NumberCase> {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

// One row drives the UCS-2 and the ASCII functions, which must agree on status, value and
// characters consumed.
TEST_P(Numbers, Ucs2AndAsciiFormsAgree) {
  const NumberCase &C = GetParam();
  std::u16string Wide = U16(C.Text);
  CHAR16 *WideEnd = nullptr;
  CHAR8 *AsciiEnd = nullptr;
  // Starting at 1 rather than 0 shows that a result of 0 was really stored.
  UINT64 WideValue = 1, AsciiValue = 1;
  UINTN Native = 1;
  if (C.Base == 10) {
    EXPECT_EQ(StrDecimalToUint64S(Wide.c_str(), &WideEnd, &WideValue), C.Status);
    EXPECT_EQ(AsciiStrDecimalToUint64S(C.Text, &AsciiEnd, &AsciiValue), C.Status);
    // Also covers a null end pointer, which the converters accept.
    EXPECT_EQ(StrDecimalToUintnS(Wide.c_str(), nullptr, &Native), C.Status);
    EXPECT_EQ(AsciiStrDecimalToUint64(C.Text), C.Value);
    EXPECT_EQ(StrDecimalToUintn(Wide.c_str()), C.Value);
  } else {
    EXPECT_EQ(StrHexToUint64S(Wide.c_str(), &WideEnd, &WideValue), C.Status);
    EXPECT_EQ(AsciiStrHexToUint64S(C.Text, &AsciiEnd, &AsciiValue), C.Status);
    EXPECT_EQ(StrHexToUintnS(Wide.c_str(), nullptr, &Native), C.Status);
    EXPECT_EQ(StrHexToUint64(Wide.c_str()), C.Value);
  }
  EXPECT_EQ(WideValue, C.Value);
  EXPECT_EQ(AsciiValue, C.Value);
  EXPECT_EQ(Native, C.Value);
  // Both ends are compared as character offsets, so the two character widths can share one End.
  EXPECT_EQ(size_t(WideEnd - Wide.c_str()), C.End);
  EXPECT_EQ(size_t(AsciiEnd - C.Text), C.End);
}

INSTANTIATE_TEST_SUITE_P(Table, Numbers, ::testing::ValuesIn(kNumberCases));

TEST(NumbersStatusless, OverLongHexadecimalNumbers) {
  // Eighteen digits are 72 bits, so keeping the low 64 drops the leading "12".
  const char *Long = "123456789ABCDEF012";
  // The older release's hexadecimal forms without status keep the low 64 bits.
  const UINT64 Expected = QOR_RELEASE_OLDER ? 0x3456789ABCDEF012ull : MAX_UINT64;
  EXPECT_EQ(StrHexToUintn(U16(Long).c_str()), Expected);
  EXPECT_EQ(AsciiStrHexToUint64(Long), Expected);
  // This form tests for overflow in both releases, unlike the two above.
  EXPECT_EQ(StrHexToUint64(U16(Long).c_str()), MAX_UINT64);
}

TEST(NumbersStatus, NullArgumentsAndOverLongText) {
  dev::ResetDevices();
  dev::AssertionCatcher Catcher;
  UINT64 Value = 5;
  EXPECT_EQ(StrDecimalToUint64S(nullptr, nullptr, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrHexToUint64S("1", nullptr, nullptr), RETURN_INVALID_PARAMETER);
  // The length check must refuse this before any digit is read; otherwise the digits would
  // overflow and give RETURN_UNSUPPORTED instead.
  std::string Long(1000001, '1');
  EXPECT_EQ(AsciiStrDecimalToUint64S(Long.c_str(), nullptr, &Value), RETURN_INVALID_PARAMETER);
  // Still the starting value: neither refused call that was given Value wrote to it.
  EXPECT_EQ(Value, 5u);
  // One assertion for each of the three refused calls in the current release, none in the older
  // one.
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 3u);
}

// Random texts over blanks, digits, letters and "x"; compared with strtoull. Divergences that are
// the documented behaviour: strtoull takes "0x" only as the first zero (ours after any zeros),
// and reports the end after the whole number on overflow (ours at the overflowing digit).
TEST(NumbersAgainstTheCLibrary, RandomTexts) {
  dev::ResetDevices();
  std::mt19937_64 Random(20261226);
  // Blanks and zeros are repeated so that texts often begin with the prefixes the converter has to
  // skip.
  const std::string Alphabet = "  \t0000123456789abcdefABCDEFxXg";
  for (int Round = 0; Round < 20000; Round++) {
    std::string Text;
    size_t Length = Random() % 24;
    for (size_t Index = 0; Index < Length; Index++) {
      Text.push_back(Alphabet[Random() % Alphabet.size()]);
    }
    for (int Base : {10, 16}) {
      size_t First = Text.find_first_not_of(" \t");
      // "Not found" is turned into the text's length, so that the offsets below can be subtracted
      // and compared.
      First = First == std::string::npos ? Text.size() : First;
      size_t AfterZeros = Text.find_first_not_of('0', First);
      AfterZeros = AfterZeros == std::string::npos ? Text.size() : AfterZeros;
      bool XAfterZeros = Base == 16 && AfterZeros < Text.size() && (Text[AfterZeros] == 'x' || Text[AfterZeros] == 'X');
      // With exactly one zero before the "x", as in "0x1F", the difference is 1 and both
      // converters read the same prefix.
      if (XAfterZeros && AfterZeros - First != 1) {
        continue;  // "00x1" and "x1": the documented divergence
      }
      // strtoull sets errno on overflow but does not clear it on success, so an earlier ERANGE
      // would otherwise carry over.
      errno = 0;
      char *CEnd = nullptr;
      unsigned long long Expected = std::strtoull(Text.c_str(), &CEnd, Base);
      bool Overflow = errno == ERANGE;
      CHAR8 *End = nullptr;
      UINT64 Value = 0;
      RETURN_STATUS Status = Base == 10 ? AsciiStrDecimalToUint64S(Text.c_str(), &End, &Value)
                                        : AsciiStrHexToUint64S(Text.c_str(), &End, &Value);
      ASSERT_EQ(Status, Overflow ? RETURN_UNSUPPORTED : RETURN_SUCCESS) << Text << " base " << Base;
      // Holds for overflows too: strtoull then returns ULLONG_MAX, the same all-ones value.
      ASSERT_EQ(Value, Expected) << Text << " base " << Base;
      // For "0xg" strtoull goes back to the end of the "0" (offset 1), while the converter here
      // stays behind the "x" (offset 2). Reading one past the last character is fine, since
      // std::string yields a zero there.
      bool NoDigitAfterX = XAfterZeros && !isxdigit((unsigned char)Text[AfterZeros + 1]);
      // Without digits strtoull reports the start of the text, but the converter here has already
      // passed the blanks: for "  g" the ends are 0 and 2.
      bool NoDigits = CEnd == Text.c_str();
      if (!Overflow && !NoDigitAfterX && !NoDigits) {
        ASSERT_EQ(End - Text.c_str(), CEnd - Text.c_str()) << Text << " base " << Base;
      }
    }
  }
}

TEST(NumbersAgainstTheCLibrary, FormattedValuesReadBack) {
  dev::ResetDevices();
  std::mt19937_64 Random(7);
  for (int Round = 0; Round < 5000; Round++) {
    // The random shift spreads the values over all magnitudes; unshifted ones would nearly all
    // have 19 or 20 decimal digits.
    UINT64 Value = Random() >> (Random() % 64);
    char Text[64];
    std::snprintf(Text, sizeof(Text), "%llu", (unsigned long long)Value);
    EXPECT_EQ(AsciiStrDecimalToUint64(Text), Value) << Text;
    EXPECT_EQ(StrDecimalToUint64(U16(Text).c_str()), Value) << Text;
    // Odd rounds use the "0X" form with capitals, where a value of 0 prints as a plain "0"; even
    // rounds use two blanks and zeros padded to 16 digits.
    std::snprintf(Text, sizeof(Text), Round % 2 ? "%#llX" : "  %016llx", (unsigned long long)Value);
    EXPECT_EQ(AsciiStrHexToUint64(Text), Value) << Text;
    EXPECT_EQ(StrHexToUint64(U16(Text).c_str()), Value) << Text;
  }
}

}  // namespace

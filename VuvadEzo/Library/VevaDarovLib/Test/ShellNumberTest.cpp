// Text to numbers: ShellTextToU64 over tables of texts and switches, and the helpers built on it.
// Pure computation: no machine needed.
#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/VevaDarovLib.h>

#include <string>

namespace {

// Runs a table of texts through ShellTextToU64 and checks that converting, validating without an
// output and ShellIsNumber agree on each row. The remaining tests cover the wrappers that return a
// plain number and the digit predicates. Value counts only in rows whose Status is EFI_SUCCESS.
struct U64Case {
  const char16_t *Text;
  bool ForceHex;
  bool StopAtSpace;
  EFI_STATUS Status;
  UINT64 Value;
};

// EFI_INVALID_PARAMETER marks a text that is no number, EFI_DEVICE_ERROR one that doesn't fit 64
// bits. The hexadecimal fallback rereads the whole text: "12abc" gives 0x12ABC, not 12 followed by
// a rest. Leading zeros don't count towards the size, so 16 F digits after "0x0000" still fit
// while 17 F digits don't. With StopAtSpace, leading spaces are still skipped, and what follows
// the number is not looked at: "12 zz" gives 12.
const U64Case kU64Cases[] = {
    // Decimal, hexadecimal by prefix, and hexadecimal as the fallback of a text not decimal.
    {u"31", false, false, EFI_SUCCESS, 31},
    {u"0x1F", false, false, EFI_SUCCESS, 31},
    {u"0X1f", false, false, EFI_SUCCESS, 31},
    {u"1F", false, false, EFI_SUCCESS, 31},
    {u"12abc", false, false, EFI_SUCCESS, 0x12ABC},
    {u"10", true, false, EFI_SUCCESS, 16},
    {u"0010", false, false, EFI_SUCCESS, 10},
    {u"0", false, false, EFI_SUCCESS, 0},
    {u"0x", false, false, EFI_SUCCESS, 0},
    {u"  42", false, false, EFI_SUCCESS, 42},
    // Stopping at a space.
    {u"1F 2", false, true, EFI_SUCCESS, 31},
    {u"12 zz", false, true, EFI_SUCCESS, 12},
    {u"0 5", false, true, EFI_SUCCESS, 0},
    {u"12 3", false, false, EFI_INVALID_PARAMETER, 0},
    {u"0x 5", false, true, EFI_INVALID_PARAMETER, 0},
    {u" zz", false, true, EFI_INVALID_PARAMETER, 0},
    // Not numbers.
    {u"g1", false, false, EFI_INVALID_PARAMETER, 0},
    {u"", false, false, EFI_INVALID_PARAMETER, 0},
    {u"   ", false, true, EFI_INVALID_PARAMETER, 0},
    {u"x5", false, false, EFI_INVALID_PARAMETER, 0},
    {u"1x5", false, false, EFI_INVALID_PARAMETER, 0},
    {u"12:30", false, false, EFI_INVALID_PARAMETER, 0},
    {u"0x1G", false, false, EFI_INVALID_PARAMETER, 0},
    // A sign has no place in an unsigned number.
    {u"-5", false, false, EFI_INVALID_PARAMETER, 0},
    {u"-0x5", false, false, EFI_INVALID_PARAMETER, 0},
    {u" -5", false, true, EFI_INVALID_PARAMETER, 0},
    {u"-", false, false, EFI_INVALID_PARAMETER, 0},
    // The edges of 64 bits.
    {u"FFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, MAX_UINT64},
    {u"0x0000FFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, MAX_UINT64},
    {u"FFFFFFFFFFFFFFFFF", false, false, EFI_DEVICE_ERROR, 0},
    {u"18446744073709551615", false, false, EFI_SUCCESS, MAX_UINT64},
    {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
    {u"99999999999999999999", false, false, EFI_DEVICE_ERROR, 0},
};

TEST(ShellNumberTest, TextToU64) {
  for (const U64Case &Case : kU64Cases) {
    // Narrows each character to a byte, which suits the ASCII texts of the table.
    SCOPED_TRACE(std::string(Case.Text, Case.Text + std::char_traits<char16_t>::length(Case.Text)) +
                 (Case.ForceHex ? " hex" : "") + (Case.StopAtSpace ? " stop" : ""));
    // No row expects 0xDEAD, so a call that leaves the value unwritten can be told from one that
    // stores a result.
    UINT64 Value = 0xDEAD;
    EXPECT_EQ(ShellTextToU64(Case.Text, &Value, Case.ForceHex, Case.StopAtSpace), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Value, Case.Value);
      // Validation only: a valid text is "found", and ShellIsNumber says so.
      EXPECT_EQ(ShellTextToU64(Case.Text, nullptr, Case.ForceHex, Case.StopAtSpace), EFI_NOT_FOUND);
      EXPECT_TRUE(ShellIsNumber(Case.Text, Case.ForceHex, Case.StopAtSpace));
    } else {
      EXPECT_EQ(Value, 0xDEADu) << "the value is left alone on failure";
      EXPECT_FALSE(ShellIsNumber(Case.Text, Case.ForceHex, Case.StopAtSpace));
    }
  }
  EXPECT_EQ(ShellTextToU64(nullptr, nullptr, FALSE, FALSE), EFI_INVALID_PARAMETER);
}

TEST(ShellNumberTest, TextToUintnAndDigits) {
  // ShellTextToUintn has no status to return, so MAX_UINTN stands for failure. "10 20" giving 10
  // shows that it stops at a space.
  struct {
    const char16_t *Text;
    UINTN Value;
  } const Cases[] = {
      {u"10", 10}, {u"0x10", 16}, {u"1f", 31}, {u"10 20", 10}, {u"zz", MAX_UINTN}, {u"-1", MAX_UINTN},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(ShellTextToUintn(Case.Text), Case.Value);
  }
#if QOR_RELEASE_OLDER
  // These read hexadecimal without a prefix: "10" is 16 here, but 10 for ShellTextToUintn.
  EXPECT_EQ(ShellHexTextToUintn(u"10"), 16u);
  EXPECT_EQ(ShellHexTextToUintn(u"1F 5"), 31u);
  EXPECT_EQ(ShellHexTextToUintn(u"zz"), MAX_UINTN);
#endif
  // Going past 0xFF catches a predicate that looks at the low byte alone: 0x130 ends in 0x30, the
  // code of '0', yet is no digit.
  for (CHAR16 Char = 0; Char < 0x180; Char++) {
    bool Decimal = Char >= u'0' && Char <= u'9';
    bool Hex = Decimal || (Char >= u'a' && Char <= u'f') || (Char >= u'A' && Char <= u'F');
    EXPECT_EQ(bool(ShellIsDecimalDigit(Char)), Decimal) << int(Char);
    EXPECT_EQ(bool(ShellIsHexDigit(Char)), Hex) << int(Char);
  }
}

}  // namespace

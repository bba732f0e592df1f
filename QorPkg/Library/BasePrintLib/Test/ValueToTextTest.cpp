// One number as UCS-2 text: flags, widths and the refusals.
#include <gtest/gtest.h>

#include <Library/PrintLib.h>

#include <string>

namespace {

struct Case {
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  // Size in bytes, two per UCS-2 character with the terminator counted: "00001" needs 6
  // characters, so 12 bytes succeed and 10 are refused.
  UINTN BufferBytes;
  RETURN_STATUS Status;
  // The loop picks its check by this pointer, so a row that expects a refusal must hold nullptr.
  const char16_t *Expected;  // when the status is success
};

constexpr Case kCases[] = {
    {0, 1234, 0, 80, RETURN_SUCCESS, u"1234"},
    {PREFIX_ZERO, -12, 6, 80, RETURN_SUCCESS, u"-00012"},
    {PREFIX_ZERO, 7, 3, 80, RETURN_SUCCESS, u"007"},
    {0, -12, 6, 80, RETURN_SUCCESS, u"-12"},              // never padded with blanks
    {LEFT_JUSTIFY, 5, 4, 80, RETURN_SUCCESS, u"5"},
    {COMMA_TYPE, 1234567, 0, 80, RETURN_SUCCESS, u"1,234,567"},
    {COMMA_TYPE, -1234, 0, 80, RETURN_SUCCESS, u"-1,234"},
    {COMMA_TYPE | PREFIX_ZERO, 12, 8, 80, RETURN_SUCCESS, u"12"},  // grouping drops the zeros
    {RADIX_HEX, -1, 0, 80, RETURN_SUCCESS, u"FFFFFFFFFFFFFFFF"},
    {RADIX_HEX | PREFIX_ZERO, 0xAB, 4, 80, RETURN_SUCCESS, u"00AB"},
    {PREFIX_ZERO, 123456, 3, 80, RETURN_SUCCESS, u"123456"},  // a narrower width keeps every digit
    {0, INT64_MIN, 0, 80, RETURN_SUCCESS, u"-9223372036854775808"},
    {COMMA_TYPE | RADIX_HEX, 1, 0, 80, RETURN_INVALID_PARAMETER, nullptr},
    {0x02, 1, 0, 80, RETURN_INVALID_PARAMETER, nullptr},
    {0, 1, 38, 80, RETURN_INVALID_PARAMETER, nullptr},
    {PREFIX_ZERO, 1, 5, 10, RETURN_BUFFER_TOO_SMALL, nullptr},
    {PREFIX_ZERO, 1, 5, 12, RETURN_SUCCESS, u"00001"},
    {0, 1234, 0, 8, RETURN_BUFFER_TOO_SMALL, nullptr},
    {PREFIX_ZERO, 123456, 3, 12, RETURN_BUFFER_TOO_SMALL, nullptr},
};

TEST(ValueToText, FlagsWidthsAndRefusals) {
  for (const Case &C : kCases) {
    SCOPED_TRACE(testing::Message() << "flags " << C.Flags << " value " << C.Value << " width " << C.Width);
    // The largest BufferBytes in the table, 80, covers 40 characters; the 41st is the guard. A row
    // with a larger size needs a larger array.
    CHAR16 Buffer[41];
    for (CHAR16 &Unit : Buffer) {
      Unit = u'#';
    }
    RETURN_STATUS Status = UnicodeValueToText(Buffer, C.BufferBytes, C.Flags, C.Value, C.Width);
    // A wrong status ends the whole test here, so later rows do not run; the checks below make
    // sense only for the expected outcome.
    ASSERT_EQ(Status, C.Status);
    if (C.Expected != nullptr) {
      EXPECT_EQ(std::u16string((const char16_t *)Buffer), C.Expected);
    } else {
      EXPECT_EQ(Buffer[0], u'#');  // nothing written
    }
    // The first character past the stated size must keep its fill, whether the call succeeded or
    // was refused.
    EXPECT_EQ(Buffer[C.BufferBytes / 2], u'#');
  }
}

TEST(ValueToText, NullBufferAndOversizedBufferAreRefused) {
  EXPECT_EQ(UnicodeValueToText(NULL, 80, 0, 1, 0), RETURN_INVALID_PARAMETER);
  CHAR16 Buffer[4];
  // The array has only 4 characters, so the refusal must come before anything is written at the
  // claimed size.
  EXPECT_EQ(UnicodeValueToText(Buffer, 2000002, 0, 1, 0), RETURN_INVALID_PARAMETER);
}

}  // namespace

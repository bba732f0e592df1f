// The older release: no comparison with the string-length limits, and its UnicodeValueToString.
#include <gtest/gtest.h>

#include <Library/PcdLib.h>
#include <Library/PrintLib.h>

#include <string>
#include <vector>

namespace {

TEST(PrintOlder, BufferAboveTheLimitIsUsed) {
  std::vector<CHAR8> Buffer(FixedPcdGet32(PcdMaximumAsciiStringLength) + 2, 'x');
  EXPECT_EQ(PrintToAsciiBuffer(Buffer.data(), Buffer.size(), "%a", "abc"), 3u);
  EXPECT_STREQ(Buffer.data(), "abc");
}

TEST(PrintOlder, StatusNamesAreTheSame) {
  CHAR8 Buffer[32];
  PrintToAsciiBuffer(Buffer, sizeof(Buffer), "%r", (UINTN)RETURN_NOT_FOUND);
  EXPECT_STREQ(Buffer, "Not Found");
}

TEST(PrintOlder, UnicodeValueToStringWritesIntoAFixedBuffer) {
  CHAR16 Buffer[MAXIMUM_VALUE_CHARACTERS];
  EXPECT_EQ(UnicodeValueToString(Buffer, PREFIX_ZERO, -12, 6), 6u);
  EXPECT_EQ(std::u16string((const char16_t *)Buffer), u"-00012");
  EXPECT_EQ(UnicodeValueToString(Buffer, COMMA_TYPE, 1234567, 0), 9u);
  EXPECT_EQ(std::u16string((const char16_t *)Buffer), u"1,234,567");
  // A width beyond the buffer is cut to what fits.
  EXPECT_EQ(UnicodeValueToString(Buffer, PREFIX_ZERO, 1, 100), 37u);
  EXPECT_EQ(UnicodeValueToString(Buffer, COMMA_TYPE | RADIX_HEX, 1, 0), 0u);
}

}  // namespace

// Block <-> configuration string conversion: round trips with partial OFFSET/WIDTH requests, the
// byte order of VALUE, and where Progress points on each kind of error.
#include <gtest/gtest.h>

#include <vector>

#include "HiiConfigString.h"

namespace testbed::hii {
namespace {

// Checks the two conversions in opposite directions: BlockToConfigText appends a VALUE to each
// OFFSET/WIDTH pair of a request, and ConfigToBlockText writes such values back into a block. The
// round-trip test feeds the response of the first into the second, so the digits must agree
// between them. Progress is a character index here: the text length on success, the '&' before the
// failing element otherwise, or 0 when the header itself is bad.
const std::u16string kHeader = u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=00";

TEST(HiiConfigString, PartialRequestsRoundTrip) {
  std::vector<UINT8> block(16);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<UINT8>(0x10 + i);
  // Offset A comes back as lowercase "a" in the response, while the leading zeros of WIDTH=0002
  // are kept, so number text is lowercased but not reformatted.
  std::u16string request = kHeader + u"&OFFSET=2&WIDTH=3&OFFSET=A&WIDTH=0002";
  std::u16string response;
  size_t progress = 99;
  ASSERT_EQ(BlockToConfigText(request, block.data(), block.size(), response, progress), EFI_SUCCESS);
  EXPECT_EQ(progress, request.size());
  // VALUE is the bytes as a little-endian number: the byte at OFFSET comes last.
  EXPECT_EQ(response, kHeader + u"&OFFSET=2&WIDTH=3&VALUE=141312&OFFSET=a&WIDTH=0002&VALUE=1b1a");

  std::vector<UINT8> back(16, 0);
  UINTN size = back.size();
  ASSERT_EQ(ConfigToBlockText(response, back.data(), &size, progress), EFI_SUCCESS);
  EXPECT_EQ(progress, response.size());
  // The size stays 16 on success, although the last byte written is at 11.
  EXPECT_EQ(size, 16u);
  std::vector<UINT8> expected(16, 0);
  for (size_t i : {2, 3, 4, 10, 11}) expected[i] = block[i];
  EXPECT_EQ(back, expected);
}

TEST(HiiConfigString, ShortValuesAreLittleEndianNumbers) {
  // The 0xEE fill shows that missing high digits are written as zeros: 1AB is the number 0x01AB,
  // so the four bytes become AB 01 00 00.
  std::vector<UINT8> block(4, 0xEE);
  UINTN size = block.size();
  size_t progress;
  ASSERT_EQ(ConfigToBlockText(kHeader + u"&OFFSET=0&WIDTH=4&VALUE=1AB", block.data(), &size, progress),
            EFI_SUCCESS);
  EXPECT_EQ(block, (std::vector<UINT8>{0xAB, 0x01, 0x00, 0x00}));
}

TEST(HiiConfigString, TooSmallBlockReportsTheSizeAndWritesNothing) {
  std::vector<UINT8> block(4, 0xEE);
  UINTN size = block.size();
  size_t progress;
  // The second element ends at 3 + 2 = 5, one past the block. The first one would fit, yet its
  // byte must stay 0xEE too, so the whole text is measured before anything is written.
  std::u16string resp = kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=3&WIDTH=2&VALUE=0202";
  EXPECT_EQ(ConfigToBlockText(resp, block.data(), &size, progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(block, std::vector<UINT8>(4, 0xEE));
}

// '|' marks where Progress must point; it is removed before the call.
struct ErrorCase {
  bool Request;  // BlockToConfig (else ConfigToBlock)
  std::u16string Text;
  EFI_STATUS Status;
};

// Sums that wrap must not pass the bounds check: OFFSET=1 with WIDTH=ffffffffffffffff adds up to 0
// in 64 bits. A request reports a range outside the block as EFI_DEVICE_ERROR, while a wrapping
// range in a configuration string is EFI_INVALID_PARAMETER.
TEST(HiiConfigString, ErrorsPointProgressAtTheFailingElement) {
  const ErrorCase cases[] = {
      {true, u"|NAME=00&PATH=00&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER},
      {true, u"|GUID=zz&NAME=&PATH=&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER},
      {true, u"|GUID=&NAME=&PATH=", EFI_INVALID_PARAMETER},
      {true, u"GUID=&NAME=&PATH=|&OFFSET=0", EFI_INVALID_PARAMETER},
      {true, u"GUID=&NAME=&PATH=&OFFSET=0&WIDTH=1|&OFFSET=1&WIDTH=0", EFI_INVALID_PARAMETER},
      {true, u"GUID=&NAME=&PATH=|&OFFSET=fffffffffffffffff&WIDTH=1", EFI_INVALID_PARAMETER},
      {true, u"GUID=&NAME=&PATH=&OFFSET=0&WIDTH=1|&VALUE=00", EFI_INVALID_PARAMETER},
      {true, u"GUID=&NAME=&PATH=&OFFSET=0&WIDTH=1|&", EFI_INVALID_PARAMETER},
      {true, u"GUID=&NAME=&PATH=&OFFSET=0&WIDTH=1|&OFFSET=f&WIDTH=2", EFI_DEVICE_ERROR},
      {true, u"GUID=&NAME=&PATH=|&OFFSET=1&WIDTH=ffffffffffffffff", EFI_DEVICE_ERROR},
      {false, u"GUID=&NAME=&PATH=|&OFFSET=0&WIDTH=1&VALUE=123", EFI_INVALID_PARAMETER},
      {false, u"GUID=&NAME=&PATH=|&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER},
      {false, u"GUID=&NAME=&PATH=|&OFFSET=0&WIDTH=1&VALUE=", EFI_INVALID_PARAMETER},
      {false, u"GUID=&NAME=&PATH=&OFFSET=0&WIDTH=1&VALUE=1|&OFFSET=0&WIDTH=1&VALUE=g", EFI_INVALID_PARAMETER},
      {false, u"GUID=&NAME=&PATH=|&OFFSET=ffffffffffffffff&WIDTH=2&VALUE=1", EFI_INVALID_PARAMETER},
      {false, u"GUID=&NAME=&PATH=&OFFSET=0&WIDTH=1&VALUE=1|&GUID=&NAME=&PATH=", EFI_INVALID_PARAMETER},
  };
  for (const auto &c : cases) {
    // Once the mark is erased, its index is that of the character after it: 17 for
    // "GUID=&NAME=&PATH=|&OFFSET=0", the '&' of the element.
    size_t mark = c.Text.find(u'|');
    std::u16string text = c.Text;
    text.erase(mark, 1);
    std::vector<UINT8> block(16);
    UINTN size = block.size();
    size_t progress = 999;
    std::u16string response;
    EFI_STATUS s = c.Request ? BlockToConfigText(text, block.data(), block.size(), response, progress)
                             : ConfigToBlockText(text, block.data(), &size, progress);
    std::string shown(text.begin(), text.end());
    EXPECT_EQ(s, c.Status) << shown;
    EXPECT_EQ(progress, mark) << shown;
  }
}

// The header ends where the PATH digits end: 5 + 10 + 6 = 21 for the third text. Another field
// order or a character that is no hex digit gives npos.
TEST(HiiConfigString, HeaderLength) {
  EXPECT_EQ(ConfigHeaderLength(kHeader), kHeader.size());
  EXPECT_EQ(ConfigHeaderLength(kHeader + u"&OFFSET=0"), kHeader.size());
  EXPECT_EQ(ConfigHeaderLength(u"GUID=&NAME=0041&PATH="), 21u);
  EXPECT_EQ(ConfigHeaderLength(u"GUID=&PATH=&NAME="), std::u16string_view::npos);
  EXPECT_EQ(ConfigHeaderLength(u"GUID=&NAME=&PATH=0x"), std::u16string_view::npos);
}

}  // namespace
}  // namespace testbed::hii

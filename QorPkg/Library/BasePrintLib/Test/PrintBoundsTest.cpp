// What the engine refuses and where it stops: truncation at the reserved last character, empty
// and one-character buffers, the entry checks (assertion failures in this release) and the
// quiet checks the debug library uses.
#include <gtest/gtest.h>

#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Testbed/Devices.h>

#include <string>
#include <vector>

#include "PrintTestSupport.h"

namespace dev = testbed::devices;

namespace {

// Drives the print calls with buffers, sizes and formats at or beyond their limits, and checks the
// returned count together with the bytes left behind. Refusals are observed through an
// AssertionCatcher that lives for one case or test, so its count covers just the calls made since
// it was created. The devices are reset before each test, so that debug output from an earlier one
// cannot be mistaken for its own.
class PrintBounds : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

TEST_F(PrintBounds, TextThatDoesNotFitIsCutAndTerminated) {
  struct Case {
    UINTN Size;
    const char *Format;
    const char *Expected;
  };
  static constexpr Case Cases[] = {
      {4, "abcdef", "abc"},
      {4, "%8d", " 12"},
      {4, "%,d", "1,2"},
      {5, "x\ny", "x\r\ny"},
      {3, "x\ny", "x\r"},  // a line end split by the end of the buffer
      {1, "abc", ""},
  };
  // 1234567 is passed to every case and ignored by formats without a conversion. With size 4,
  // "%8d" would give " 1234567", of which three characters and the terminator fit.
  for (const Case &C : Cases) {
    EXPECT_EQ(printtest::Ascii(C.Size, C.Format, 1234567), C.Expected) << C.Format << " in " << C.Size;
  }
  // The size is in bytes: 8 bytes are four characters, three of text and the terminator.
  std::u16string Wide = printtest::Unicode(8, u"%s", u"abcdef");
  EXPECT_EQ(Wide, u"abc");
}

TEST_F(PrintBounds, ZeroSizeWritesNothing) {
  CHAR8 Buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(PrintToAsciiBuffer(Buffer, 0, "abc"), 0u);
  EXPECT_EQ(Buffer[0], 'x');
  EXPECT_EQ(PrintToAsciiBuffer(NULL, 0, NULL), 0u);  // nothing asked, nothing checked
}

TEST_F(PrintBounds, RefusedArgumentsAreAssertionsAndReturnZero) {
  std::string LongFormat(FixedPcdGet32(PcdMaximumAsciiStringLength) + 1, 'a');
  CHAR8 Buffer[8] = {'x'};
  struct Case {
    const char *What;
    CHAR8 *Buffer;
    UINTN Size;
    const char *Format;
    const char *Expression;
  };
  // The third case claims far more than the 8 bytes Buffer has, so it relies on the check coming
  // before any write.
  const Case Cases[] = {
      {"no buffer", NULL, 8, "abc", "Buffer != ((void *) 0)"},
      {"no format", Buffer, 8, NULL, "Format != ((void *) 0)"},
      {"buffer above the limit", Buffer, FixedPcdGet32(PcdMaximumAsciiStringLength) + 1, "abc",
       "BufferSize <= OutputLimit"},
      {"format above the limit", Buffer, 8, LongFormat.c_str(), "Length <= AsciiLimit"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    dev::AssertionCatcher Catcher;
    Buffer[0] = 'x';
    EXPECT_EQ(PrintToAsciiBuffer(C.Buffer, C.Size, C.Format), 0u);
    EXPECT_EQ(Buffer[0], 'x');  // not even the terminator
    // Fatal, unlike the checks above, because the next line reads the first text.
    ASSERT_EQ(Catcher.Count(), 1u);
    const std::string &Text = Catcher.Texts()[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the line number after the parenthesis stays free.
    EXPECT_EQ(Text.rfind("ASSERT QorPkg/Library/BasePrintLib/PrintLibInternal.cpp(", 0), 0u) << Text;
    EXPECT_EQ(Text.substr(Text.size() - std::string(C.Expression).size()), C.Expression) << Text;
  }
}

TEST_F(PrintBounds, QuietChecksRefuseWithoutAssertion) {
  dev::AssertionCatcher Catcher;
  EXPECT_EQ(InternalPrintFormat(NULL, 8, PRINT_FLAG_NO_ASSERT, "abc"), 0u);
  CHAR8 Buffer[8];
  EXPECT_EQ(InternalPrintFormat(Buffer, 8, PRINT_FLAG_NO_ASSERT, NULL), 0u);
  EXPECT_EQ(Catcher.Count(), 0u);
  EXPECT_EQ(dev::DebugPortText(), "");
}

TEST_F(PrintBounds, MisalignedUnicodeBufferIsAnAssertion) {
  // The alignment makes Storage + 1 odd for certain; without it the array could start at an odd
  // address and the test would prove nothing.
  alignas(2) CHAR8 Storage[16];
  dev::AssertionCatcher Catcher;
  PrintToUnicodeBuffer((CHAR16 *)(Storage + 1), 8, u"a");
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_NE(Catcher.Texts()[0].find("IsTwoByteAligned (Buffer)"), std::string::npos);
}

// Size 4 still reserves the last character and counts 3, while size 0 means no limit here. The
// UCS-2 count is in characters, 10, not in 20 bytes.
TEST_F(PrintBounds, CountOnlyWithASizeStopsAtTheLimit) {
  EXPECT_EQ(InternalPrintFormat(NULL, 4, PRINT_FLAG_COUNT_ONLY, "abcdef"), 3u);
  EXPECT_EQ(InternalPrintFormat(NULL, 0, PRINT_FLAG_COUNT_ONLY, "abcdef"), 6u);
  EXPECT_EQ(InternalPrintFormat(NULL, 0, PRINT_FLAG_COUNT_ONLY | PRINT_FLAG_OUT_UCS2, "%10a", "x"), 10u);
}

TEST_F(PrintBounds, HugeWidthsAreCutByTheBuffer) {
  std::vector<CHAR8> Buffer(64, 'x');
  // The first field's padding alone fills the 15 usable characters; Buffer[16] lies just past the
  // stated size and shows any overrun.
  UINTN Count = PrintToAsciiBuffer(Buffer.data(), 16, "%4294967295d|%*a", 5, -1, "z");
  EXPECT_EQ(Count, 15u);
  EXPECT_EQ(Buffer[15], 0);
  EXPECT_EQ(Buffer[16], 'x');
}

}  // namespace

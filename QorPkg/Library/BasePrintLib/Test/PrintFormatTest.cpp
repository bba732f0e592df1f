// The engine's conversions, flags, widths and precisions, table by table.
#include <gtest/gtest.h>

#include <Uefi.h>
#include <Library/PrintLib.h>

#include "PrintTestSupport.h"

using printtest::Ascii;

namespace {

struct NumberCase {
  const char *Format;
  UINT64 Argument;  // a 32-bit conversion reads the low half of the slot, sign-extended
  const char *Expected;
};

constexpr UINT64 Low32(INT32 Value) {
  return (UINT32)Value;  // upper half zero: the engine must not look at it
}

constexpr NumberCase kNumberCases[] = {
    {"%5d", Low32(-42), "  -42"},
    {"%05d", Low32(-42), "-0042"},
    {"%-5d", Low32(-42), "-42  "},
    {"%.5d", 42, "00042"},
    {"%.0d", 0, ""},
    {"%5.0d", 0, "     "},
    {"%,d", 1234567, "1,234,567"},
    {"%,d", Low32(-1234), "-1,234"},
    {"%,d", 123, "123"},
    {"%,d", 1000, "1,000"},
    {"%,ld", 1234567890123ull, "1,234,567,890,123"},
    {"%,010d", 1234, "     1,234"},  // grouping turns zero-fill off
    {"%x", Low32(-1), "FFFFFFFF"},
    {"%lx", (UINT64)-1, "FFFFFFFFFFFFFFFF"},
    {"%u", Low32(-1), "4294967295"},
    {"%lu", (UINT64)-1, "18446744073709551615"},
    {"%8X", 31, "0000001F"},
    {"%8x", 31, "      1F"},
    {"%X", 31, "1F"},
    {"%+x", 255, "+FF"},
    {"%+d", 7, "+7"},
    {"% d", 7, " 7"},
    {"%+u", 7, "7"},    // "+" is ignored for unsigned
    {"% u", 7, " 7"},   // the blank still applies
    {"%d", 0xFFFFFFFF00000005ull, "5"},  // only the low half counts
    {"%ld", (UINT64)INT64_MIN, "-9223372036854775808"},
    {"%Ld", 5, "5"},
    {"%-8X|", 31, "1F      |"},
    {"%p", 0x1234, "1234"},
    {"%16p", 0xABCDEF, "0000000000ABCDEF"},
    {"%+ 016lp", 0xABCDEF, "0000000000ABCDEF"},
    {"%lp", 0xFFFFFFFF00000000ull, "FFFFFFFF00000000"},
    {"%c", 'A', "A"},
    {"%3c", 'A', "  A"},
    {"%c", 0x2641, "A"},  // ASCII output keeps the low byte
};

TEST(PrintFormat, Numbers) {
  for (const NumberCase &Case : kNumberCases) {
    EXPECT_EQ(Ascii(Case.Format, Case.Argument), Case.Expected) << Case.Format;
    if (std::string(Case.Format) != "%c" || Case.Argument < 0x100) {
      EXPECT_EQ(printtest::WideOutput(Case.Format, Case.Argument), Case.Expected) << Case.Format;
    }
  }
}

TEST(PrintFormat, WidthAndPrecisionFromArguments) {
  EXPECT_EQ(Ascii("%*d", 6, 42), "    42");
  EXPECT_EQ(Ascii("%.*d", 4, 42), "0042");
  EXPECT_EQ(Ascii("%*.*a", 6, 2, "abcdef"), "    ab");
}

struct TextCase {
  const char *Format;
  const void *Argument;
  const char *Expected;
};

const EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const EFI_TIME kTime = {2024, 3, 9, 7, 5, 59, 0, 0, 0, 0, 0};

const TextCase kTextCases[] = {
    {"%a", "abc", "abc"},
    {"%5a", "abcdefgh", "abcdefgh"},  // the width never cuts
    {"%.3a", "abcdef", "abc"},
    {"%.5a", "ab", "   ab"},
    {"%-6a|", "ab", "ab    |"},
    {"%8.5a|", "ab", "      ab|"},
    {"%s", u"wide", "wide"},
    {"%S", u"wide", "wide"},
    {"%.3s", u"abcdef", "abc"},
    {"%a", nullptr, "<null string>"},
    {"%s", nullptr, "<null string>"},
    {"%g", &kGuid, "12345678-9ABC-DEF0-0123-456789ABCDEF"},
    {"%g", nullptr, "<null guid>"},
    {"%t", &kTime, "03/09/2024  07:05"},
    {"%t", nullptr, "<null time>"},
};

TEST(PrintFormat, Texts) {
  for (const TextCase &Case : kTextCases) {
    EXPECT_EQ(Ascii(Case.Format, Case.Argument), Case.Expected) << Case.Format;
    EXPECT_EQ(printtest::WideOutput(Case.Format, Case.Argument), Case.Expected) << Case.Format;
  }
}

TEST(PrintFormat, UnalignedGuidIsReadBytewise) {
  alignas(8) UINT8 Storage[sizeof(EFI_GUID) + 1];
  memcpy(Storage + 1, &kGuid, sizeof(kGuid));
  EXPECT_EQ(Ascii("%g", Storage + 1), "12345678-9ABC-DEF0-0123-456789ABCDEF");
}

struct PlainCase {
  const char *Format;
  const char *Expected;
};

constexpr PlainCase kPlainCases[] = {
    {"a\nb", "a\r\nb"},
    {"a\n\rb", "a\r\nb"},   // both consumed
    {"a\r\nb", "a\r\nb"},
    {"a\rb", "a\rb"},       // a carriage return alone stays
    {"a%\nb", "a\r\nb"},    // as types they behave as outside a conversion
    {"100%%", "100%"},
    {"%q", "q"},            // an unknown type prints itself
    {"end%", "end"},        // a lone "%" at the end prints nothing
    {"end%5", "end     "},  // a width at the end still pads the empty text
    {"%-3|", "|  "},
};

TEST(PrintFormat, PlainCharactersAndLineEnds) {
  for (const PlainCase &Case : kPlainCases) {
    EXPECT_EQ(Ascii(Case.Format), Case.Expected) << Case.Format;
    EXPECT_EQ(printtest::WideOutput(Case.Format), Case.Expected) << Case.Format;
  }
}

TEST(PrintFormat, MixedFormatAndPackedList) {
  EXPECT_EQ(Ascii("%a=%d (%r)\n", "Count", 3, (UINTN)RETURN_NOT_FOUND), "Count=3 (Not Found)\r\n");

  UINTN Slots[] = {(UINTN)"disk", 0xFFFFFFFFu, (UINTN)RETURN_SUCCESS, 0x1F};
  CHAR8 Buffer[64];
  UINTN Count = PrintToAsciiBufferFromList(Buffer, sizeof(Buffer), "%a %d %r %02x", Slots);
  EXPECT_STREQ(Buffer, "disk -1 Success 1F");
  EXPECT_EQ(Count, 18u);
}

TEST(PrintFormat, UnicodeFormatsAndOutputs) {
  EXPECT_EQ(printtest::Unicode(64, u"%s-%a-%d\n", u"wide", "narrow", -7), u"wide-narrow--7\r\n");
  EXPECT_EQ(printtest::Unicode(64, u"%c", 0x263A), u"\x263A");  // UCS-2 output keeps the character

  CHAR16 Buffer[32];
  UINTN Count = PrintToUnicodeBufferAsciiFormat(Buffer, sizeof(Buffer), "%a %5X", "id", 0xBEEF);
  EXPECT_EQ(std::u16string((const char16_t *)Buffer, Count), u"id 0BEEF");

  // An odd byte size is halved: the last byte is never used.
  CHAR16 Small[3] = {u'x', u'x', u'x'};
  EXPECT_EQ(PrintToUnicodeBuffer(Small, 5, u"abc"), 1u);
  EXPECT_EQ(Small[0], u'a');
  EXPECT_EQ(Small[1], 0);
  EXPECT_EQ(Small[2], u'x');
}

TEST(PrintFormat, MeasureCountsWhatWouldBeWritten) {
  EXPECT_EQ(printtest::Measure(u"%5a", "abcdefgh"), 8u);
  EXPECT_EQ(printtest::Measure(u"%d\n", 12345), 7u);
  EXPECT_EQ(printtest::Measure(u"%r", (UINTN)RETURN_BUFFER_TOO_SMALL), 16u);
  EXPECT_EQ(printtest::Measure(u"%*a", 1000000, ""), 1000000u);
}

}  // namespace

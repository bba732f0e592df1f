// Lengths, comparison, search, bounded copy and append, and the UCS-2/ASCII conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <Library/BaseLib.h>
#include <Testbed/Devices.h>

#include "StringTestSupport.h"

namespace dev = testbed::devices;
using basetest::Narrow;
using basetest::U16;

namespace {

// Checks the string functions of BaseLib, both the UCS-2 and the ASCII ones. Most tests call a
// function and compare with literals; the bounded copies and appends run from a table, kCopyCases,
// whose rows BoundedCopy feeds to CheckCopy once as CHAR16 and once as CHAR8. CheckCopy builds the
// buffers, RunCopy selects the function, and the destination is read back as plain text. Both
// fixtures reset the test devices before each test. A test that counts assertions must have its
// AssertionCatcher in scope before the refused call, and QOR_RELEASE_OLDER changes the counts
// expected of refusals.
class Strings : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

TEST_F(Strings, LengthsAndSizes) {
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"hello"), 5u);
  // Sizes are in bytes and include the terminator: (5 + 1) * 2 = 12 here, and 5 + 1 = 6 for the
  // ASCII form below.
  EXPECT_EQ(StrSize(u"hello"), 12u);
  EXPECT_EQ(AsciiStrLen("hello"), 5u);
  EXPECT_EQ(AsciiStrSize("hello"), 6u);
  // The bounded forms stop at the limit even when no terminator was met, and take a null pointer
  // as an empty string.
  EXPECT_EQ(StrnLenS(u"hello", 3), 3u);
  EXPECT_EQ(StrnLenS(u"hello", 0), 0u);
  EXPECT_EQ(StrnLenS(nullptr, 5), 0u);
  EXPECT_EQ(AsciiStrnLenS("hello", 99), 5u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 99), 0u);
}

TEST_F(Strings, ComparisonsGiveTheDifferenceOfTheFirstUnequalCharacters) {
  struct Case {
    const char16_t *First, *Second;
    UINTN Length;  // for StrnCompare
    INTN Full, Bounded;
  };
  // "ab" against "abc" is decided by the terminator: 0 - 'c' is -99, and the bound of 5 is not
  // reached. The 0xFFFF row gives 65438, so UCS-2 characters compare as unsigned values. A bound
  // of 0 compares nothing and reports equality even for "x" and "y".
  const Case Cases[] = {
      {u"abc", u"abc", 3, 0, 0},
      {u"abc", u"abd", 2, 'c' - 'd', 0},
      {u"ab", u"abc", 5, -'c', -'c'},
      {u"\xFFFF", u"a", 1, 0xFFFF - 'a', 0xFFFF - 'a'},
      {u"x", u"y", 0, 'x' - 'y', 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(StrCompare(C.First, C.Second), C.Full);
    EXPECT_EQ(StrnCompare(C.First, C.Second, C.Length), C.Bounded);
  }
  // ASCII bytes compare as signed 8-bit values.
  EXPECT_EQ(AsciiStrCompare("\xE1", "a"), INTN(INT8(0xE1)) - 'a');
  EXPECT_EQ(AsciiStrCompare("abc", "abc"), 0);
  // The bound of 3 ends just before the unequal characters; with 4 they are reached and give 'X' -
  // 'Y', which is -1.
  EXPECT_EQ(AsciiStrnCompare("abcX", "abcY", 3), 0);
  EXPECT_EQ(AsciiStrnCompare("abcX", "abcY", 4), 'X' - 'Y');
  EXPECT_EQ(AsciiStrnCompare("a", "b", 0), 0);
}

TEST_F(Strings, StrStrFindsTheFirstOccurrence) {
  const CHAR16 *Text = u"abcabcd";
  // The match at index 0 breaks off after "abc", so the search has to start again from a later
  // character to find index 3.
  EXPECT_EQ(StrStr(Text, u"abcd"), Text + 3);
  EXPECT_EQ(StrStr(Text, u"bc"), Text + 1);
  // An empty search string matches at the very start.
  EXPECT_EQ(StrStr(Text, u""), Text);
  // The text ends while the pattern still has a character left, which must not count as a match.
  EXPECT_EQ(StrStr(Text, u"abcde"), nullptr);
  EXPECT_EQ(StrStr(u"", u"a"), nullptr);
}

TEST_F(Strings, CharacterTests) {
  EXPECT_TRUE(IsDecimalDigitChar(u'7'));
  EXPECT_FALSE(IsDecimalDigitChar(u'a'));
  EXPECT_TRUE(IsHexDigitChar(u'f') && IsHexDigitChar(u'F') && IsHexDigitChar(u'0'));
  EXPECT_FALSE(IsHexDigitChar(u'g'));
  EXPECT_EQ(CharToUpperCase(u'q'), u'Q');
  // A letter outside a to z, here U+00E9, comes back unchanged.
  EXPECT_EQ(CharToUpperCase(u'\x00E9'), u'\x00E9');
  EXPECT_EQ(HexCharToValue(u'b'), 11u);
  EXPECT_EQ(AsciiHexCharToValue('C'), 12u);
  EXPECT_EQ(AsciiCharToUpperCase('z'), 'Z');
}

// One bounded copy or append, from a destination that starts as Initial (padded with 'Z').
struct CopyCase {
  const char *Name;
  // Copy and Append do not use Length, so their rows leave it 0.
  enum Kind { Copy, NCopy, Append, NAppend } Operation;
  const char *Initial;
  // Counted in characters with room for the terminator, and passed on as it stands; CheckCopy's
  // real buffer has 32 characters whatever this says.
  UINTN DestMax;
  const char *Source;
  UINTN Length;
  RETURN_STATUS Status;
  const char *Result;  // the destination afterwards (the initial text when nothing was written)
};

// "hello" needs 6 characters with its terminator, so 6 succeeds and 5 is refused. In the nappend
// rows "ab" leaves 2 of 4 characters: one character and the terminator fit, a length of 2 with
// "cdef" would need 5, and the same length with "c" succeeds because the source ends first.
// "abcdef" with a DestMax of 4 has no terminator within the first 4 characters, which is a status
// of its own.
const CopyCase kCopyCases[] = {
    {"copy fits", CopyCase::Copy, "", 6, "hello", 0, RETURN_SUCCESS, "hello"},
    {"copy one short", CopyCase::Copy, "keep", 5, "hello", 0, RETURN_BUFFER_TOO_SMALL, "keep"},
    {"ncopy cuts", CopyCase::NCopy, "", 3, "hello", 2, RETURN_SUCCESS, "he"},
    {"ncopy length reaches room", CopyCase::NCopy, "keep", 3, "hello", 3, RETURN_BUFFER_TOO_SMALL, "keep"},
    {"ncopy short source", CopyCase::NCopy, "", 3, "hi", 5, RETURN_SUCCESS, "hi"},
    {"copy zero destmax", CopyCase::Copy, "keep", 0, "a", 0, RETURN_INVALID_PARAMETER, "keep"},
    {"copy over limit", CopyCase::Copy, "keep", 1000001, "a", 0, RETURN_INVALID_PARAMETER, "keep"},
    {"ncopy length over limit", CopyCase::NCopy, "keep", 5, "a", 1000001, RETURN_INVALID_PARAMETER, "keep"},
    {"append fits", CopyCase::Append, "ab", 6, "cde", 0, RETURN_SUCCESS, "abcde"},
    {"append one short", CopyCase::Append, "ab", 5, "cde", 0, RETURN_BUFFER_TOO_SMALL, "ab"},
    {"append no terminator", CopyCase::Append, "abcdef", 4, "x", 0, RETURN_BAD_BUFFER_SIZE, "abcdef"},
    {"nappend cuts", CopyCase::NAppend, "ab", 4, "cdef", 1, RETURN_SUCCESS, "abc"},
    {"nappend length reaches room", CopyCase::NAppend, "ab", 4, "cdef", 2, RETURN_BUFFER_TOO_SMALL, "ab"},
    {"nappend short source", CopyCase::NAppend, "ab", 4, "c", 2, RETURN_SUCCESS, "abc"},
};

class BoundedCopy : public ::testing::TestWithParam<CopyCase> {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

// Declared without a body, so just the two specializations below can be used; they must handle the
// same kinds.
template <typename CharT>
RETURN_STATUS RunCopy(const CopyCase &C, CharT *Destination, const CharT *Source);

template <>
RETURN_STATUS RunCopy<CHAR16>(const CopyCase &C, CHAR16 *Destination, const CHAR16 *Source) {
  switch (C.Operation) {
    case CopyCase::Copy: return StrCopyS(Destination, C.DestMax, Source);
    case CopyCase::NCopy: return StrnCopyS(Destination, C.DestMax, Source, C.Length);
    case CopyCase::Append: return StrAppendS(Destination, C.DestMax, Source);
    case CopyCase::NAppend: return StrnAppendS(Destination, C.DestMax, Source, C.Length);
  }
  // No row expects this status, so a kind without a case above makes its row fail.
  return RETURN_ABORTED;
}

template <>
RETURN_STATUS RunCopy<CHAR8>(const CopyCase &C, CHAR8 *Destination, const CHAR8 *Source) {
  switch (C.Operation) {
    case CopyCase::Copy: return AsciiStrCopyS(Destination, C.DestMax, Source);
    case CopyCase::NCopy: return AsciiStrnCopyS(Destination, C.DestMax, Source, C.Length);
    case CopyCase::Append: return AsciiStrAppendS(Destination, C.DestMax, Source);
    case CopyCase::NAppend: return AsciiStrnAppendS(Destination, C.DestMax, Source, C.Length);
  }
  return RETURN_ABORTED;
}

// Runs one row for one character type. The expected text, status and assertion count are the same
// for both types, so a row describes the UCS-2 and the ASCII function together.
template <typename CharT>
void CheckCopy(const CopyCase &C) {
  // The padding marks characters that were never written, so no text in the table may contain a
  // 'Z'.
  std::basic_string<CharT> Destination(32, CharT('Z'));
  for (size_t Index = 0; C.Initial[Index] != 0; Index++) {
    Destination[Index] = CharT(C.Initial[Index]);
  }
  // "no terminator" keeps the 'Z' padding; every other case terminates its initial text.
  if (C.Status != RETURN_BAD_BUFFER_SIZE) {
    Destination[std::strlen(C.Initial)] = 0;
  }
  std::basic_string<CharT> Source;
  for (const char *At = C.Source; *At != 0; At++) {
    Source.push_back(CharT(*At));
  }
  dev::AssertionCatcher Catcher;
  // Exactly one call is made while the catcher is live, which is why the count below is either 0
  // or 1.
  EXPECT_EQ(RunCopy<CharT>(C, Destination.data(), Source.c_str()), C.Status) << C.Name;
  std::string Result;
  // Stops at a terminator, at the padding or at the end of the buffer. The padding stop is what
  // yields "abcdef" for the row that has no terminator.
  for (size_t Index = 0; Index < Destination.size() && Destination[Index] != 0 && Destination[Index] != 'Z'; Index++) {
    Result.push_back(char(Destination[Index]));
  }
  EXPECT_EQ(Result, C.Result) << C.Name;
  // Every refusal is also an assertion failure in the current release.
  EXPECT_EQ(Catcher.Count(), (C.Status != RETURN_SUCCESS && !QOR_RELEASE_OLDER) ? 1u : 0u) << C.Name;
}

TEST_P(BoundedCopy, Ucs2) { CheckCopy<CHAR16>(GetParam()); }
TEST_P(BoundedCopy, Ascii) { CheckCopy<CHAR8>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, BoundedCopy, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase> &Info) {
                           // Test names may hold just letters, digits and underscores, so "copy
                           // fits" becomes "copy_fits". Row names must still differ after this
                           // replacement.
                           std::string Name = Info.param.Name;
                           for (char &Ch : Name) {
                             // The cast keeps a negative char out of isalnum, which is undefined
                             // for such values.
                             if (!isalnum((unsigned char)Ch)) Ch = '_';
                           }
                           return Name;
                         });

TEST_F(Strings, OverlappingCopiesAreRefused) {
  dev::AssertionCatcher Catcher;
  CHAR16 Text[16] = u"abcdef";
  // Overlap is refused in both directions, with the destination above the source here and below it
  // in the next call.
  EXPECT_EQ(StrCopyS(Text + 1, 15, Text), RETURN_ACCESS_DENIED);
  EXPECT_EQ(StrCopyS(Text, 16, Text + 1), RETURN_ACCESS_DENIED);
  EXPECT_EQ(Narrow(Text), "abcdef");
  CHAR8 Ascii[16] = "abcdef";
  EXPECT_EQ(AsciiStrAppendS(Ascii, 16, Ascii + 2), RETURN_ACCESS_DENIED);
  EXPECT_STREQ(Ascii, "abcdef");
  // One assertion for each of the three refusals above.
  EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 3u);
  // Adjacent ranges do not overlap.
  CHAR16 Pair[8] = u"ab";
  // "ab" and its terminator fill indexes 0 to 2, so the copy starts at the first free one, with 8
  // - 3 = 5 characters of room.
  EXPECT_EQ(StrCopyS(Pair + 3, 5, Pair), RETURN_SUCCESS);
  // The sizes are in bytes: 4 bytes from Pair reach into Pair[1], while the 2 bytes in the next
  // check end right before it.
  EXPECT_TRUE(InternalSafeStringIsOverlap(Pair, 4, Pair + 1, 2));
  EXPECT_FALSE(InternalSafeStringIsOverlap(Pair, 2, Pair + 1, 2));
}

TEST_F(Strings, NullPointersAreInvalidParameters) {
  dev::AssertionCatcher Catcher;
  CHAR16 Buffer[4];
  EXPECT_EQ(StrCopyS(nullptr, 4, u"a"), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrCopyS(Buffer, 4, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToStrS(nullptr, Buffer, 4), RETURN_INVALID_PARAMETER);
}

TEST_F(Strings, Ucs2AndAsciiConversions) {
  CHAR16 Wide[8];
  EXPECT_EQ(AsciiStrToStrS("\xE9t\xE9", Wide, 8), RETURN_SUCCESS);
  // Bytes above 0x7F are zero-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  EXPECT_EQ(std::u16string(Wide), u"\x00E9t\x00E9");
  CHAR8 Narrowed[8];
  EXPECT_EQ(StrToAsciiStrS(u"caf\x00E9", Narrowed, 8), RETURN_SUCCESS);
  EXPECT_STREQ(Narrowed, "caf\xE9");
  dev::AssertionCatcher Catcher;
  // Three characters and the terminator need 4, one more than offered.
  EXPECT_EQ(StrToAsciiStrS(u"abc", Narrowed, 3), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(AsciiStrToStrS("abc", Wide, 3), RETURN_BUFFER_TOO_SMALL);
  // The refused conversion left the earlier result in place.
  EXPECT_STREQ(Narrowed, "caf\xE9");
}

TEST_F(Strings, CharactersWithoutAnAsciiFormAreRefusedWithoutAnAssertion) {
  // Such text comes from users and files: it is a status, not a stop.
  dev::AssertionCatcher Catcher;
  CHAR8 Narrowed[8] = "keep";
  // The low byte of U+0100 is 0, so plain truncation would end the string after "a". The 'a'
  // before it must not be written either, as the check for "keep" shows.
  EXPECT_EQ(StrToAsciiStrS(u"a\x0100z", Narrowed, 8), RETURN_UNSUPPORTED);
  EXPECT_EQ(StrToAsciiStrS(u"\x4E2D", Narrowed, 8), RETURN_UNSUPPORTED);
  EXPECT_STREQ(Narrowed, "keep");
  EXPECT_EQ(Catcher.Count(), 0u);
}

#if QOR_RELEASE_OLDER
TEST_F(Strings, OlderUnboundedConversionsCopyEverything) {
  CHAR8 Narrowed[8];
  // The literal is split so that the hex escape does not take in the "b". The low byte of 0x0141
  // is 0x41, an 'A'.
  EXPECT_EQ(StrToAsciiStr(u"a\x0141" u"b", Narrowed), Narrowed);
  EXPECT_STREQ(Narrowed, "a\x41" "b");  // the low byte of each character
  CHAR16 Wide[8];
  EXPECT_EQ(AsciiStrToStr("x\xFFy", Wide), Wide);
  EXPECT_EQ(std::u16string(Wide), u"x\x00FFy");
}
#endif

TEST_F(Strings, OverLongStringsAreCaughtByTheLengthAssertion) {
#if !QOR_RELEASE_OLDER
  // A length of 1000000 is already enough to raise the assertion, yet StrLen still returns the
  // full count. In older releases the body is empty and the test passes without checking anything.
  std::u16string Long(1000000, u'a');
  dev::AssertionCatcher Catcher;
  EXPECT_EQ(StrLen(Long.c_str()), 1000000u);
  EXPECT_GE(Catcher.Count(), 1u);
  // Looks for the name of the length limit, so an assertion raised for some other reason does not
  // satisfy the test.
  EXPECT_NE(Catcher.Texts()[0].find("_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"),
            std::string::npos)
      << Catcher.Texts()[0];
#endif
}

}  // namespace

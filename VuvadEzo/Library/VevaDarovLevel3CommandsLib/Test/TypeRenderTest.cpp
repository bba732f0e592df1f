// TypeRenderChunk natively against the character-at-a-time reference: ASCII chunks of every size
// around its 64-byte steps and the tail after them, with a line feed, two line feeds, a carriage
// return, a CR LF pair, NUL and the bytes from 0x7F up at every position, runs of line feeds of
// every length at every position, line ends split over a step and over a chunk, and UCS-2 chunks. The rendering never writes past the room it is given.
#include <gtest/gtest.h>

#include <Uefi.h>

#include <string>
#include <vector>

#include "../Level3Commands.h"
#include "TypeRenderReference.h"

namespace {

using namespace std::string_literals;

constexpr CHAR16 kUntouched = 0xFFFF;

// Renders Bytes as one chunk after Previous and checks it against the reference: the characters,
// the last character handed on, and nothing written past 2 * Size characters.
void ExpectRenderedAsReference(const std::vector<uint8_t> &Bytes, bool Ucs2, CHAR16 Previous,
                               const std::string &What) {
  std::vector<CHAR16> Out(2 * Bytes.size() + 1, kUntouched);
  CHAR16 Last = Previous;
  UINTN Used = TypeRenderChunk(Bytes.data(), Bytes.size(), Ucs2, &Last, Out.data());
  CHAR16 ReferenceLast = Previous;
  std::vector<CHAR16> Expected = typetest::ReferenceRender(Bytes.data(), Bytes.size(), Ucs2, ReferenceLast);
  ASSERT_LE(Used, 2 * Bytes.size()) << What;
  EXPECT_EQ(std::vector<CHAR16>(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(Used)), Expected) << What;
  EXPECT_EQ(Last, ReferenceLast) << What;
  EXPECT_EQ(Out[2 * Bytes.size()], kUntouched) << What << ": written past the room";
}

// Printable text of Size bytes (a different character at each position).
std::vector<uint8_t> Printable(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<uint8_t>('!' + Index % 94);
  }
  return Bytes;
}

// The chunk sizes around the steps: none to two steps and their reads, and a whole 4096-byte chunk.
std::vector<size_t> ChunkSizes() {
  std::vector<size_t> Sizes;
  for (size_t Size = 1; Size <= 200; Size++) {
    Sizes.push_back(Size);
  }
  Sizes.push_back(4096);
  return Sizes;
}

TEST(TypeRenderChunk, PrintableTextOfEverySizeIsWidened) {
  for (size_t Size : ChunkSizes()) {
    ExpectRenderedAsReference(Printable(Size), false, 0, "size " + std::to_string(Size));
  }
  // Nothing at all: no characters, the character before is handed on.
  CHAR16 Last = u'\r';
  EXPECT_EQ(TypeRenderChunk(nullptr, 0, FALSE, &Last, nullptr), 0u);
  EXPECT_EQ(Last, u'\r');
}

// One byte changed at every position of every size: a line feed (with a CR before the chunk or
// not), a lone carriage return, NUL, other control bytes, DEL and the bytes above it.
TEST(TypeRenderChunk, OneSpecialByteAtEveryPosition) {
  const uint8_t Specials[] = {'\n', '\r', 0x00, 0x01, 0x09, 0x1B, 0x1F, 0x7F, 0x80, 0x9F, 0xC3, 0xFE, 0xFF};
  for (size_t Size : ChunkSizes()) {
    for (size_t At = 0; At < Size; At++) {
      for (uint8_t Special : Specials) {
        std::vector<uint8_t> Bytes = Printable(Size);
        Bytes[At] = Special;
        std::string What = "size " + std::to_string(Size) + ", byte " + std::to_string(Special) + " at " +
                           std::to_string(At);
        ExpectRenderedAsReference(Bytes, false, 0, What);
        if (Special == '\n' && At == 0) {
          ExpectRenderedAsReference(Bytes, false, u'\r', What + " after a CR");
        }
      }
    }
  }
}

// Two bytes at every pair of positions within the first two steps and their reads: two line
// feeds, a CR LF pair apart or together, a line feed with a dot, a carriage return after a line
// feed.
TEST(TypeRenderChunk, TwoSpecialBytesAtEveryPairOfPositions) {
  const std::pair<uint8_t, uint8_t> Pairs[] = {{'\n', '\n'}, {'\r', '\n'}, {'\n', '\r'}, {'\n', 0x00}, {0x85, '\n'}};
  for (size_t Size : {size_t{64}, size_t{80}, size_t{144}, size_t{200}}) {
    for (size_t First = 0; First < Size; First++) {
      for (size_t Second = First + 1; Second < Size; Second++) {
        for (auto [A, B] : Pairs) {
          std::vector<uint8_t> Bytes = Printable(Size);
          Bytes[First] = A;
          Bytes[Second] = B;
          ExpectRenderedAsReference(Bytes, false, 0,
                                    "size " + std::to_string(Size) + ", bytes " + std::to_string(A) + " at " +
                                        std::to_string(First) + " and " + std::to_string(B) + " at " +
                                        std::to_string(Second));
        }
      }
    }
  }
}

// Dense line ends and control bytes: every byte a line feed, CR LF pairs throughout, a line feed
// every few bytes, all 256 byte values in order.
TEST(TypeRenderChunk, DenseLineEndsAndEveryByteValue) {
  for (size_t Size : ChunkSizes()) {
    std::vector<uint8_t> LineFeeds(Size, '\n');
    std::vector<uint8_t> CrLf(Size), Short = Printable(Size), Values(Size), Mixed(Size);
    for (size_t Index = 0; Index < Size; Index++) {
      CrLf[Index] = Index % 2 == 0 ? '\r' : '\n';
      if (Index % 5 == 4) {
        Short[Index] = '\n';
      }
      Values[Index] = static_cast<uint8_t>(Index);
      Mixed[Index] = "ab\r\n\n\rc\0\x7f\xe9\n"[Index % 11];
    }
    std::string Of = " of " + std::to_string(Size);
    ExpectRenderedAsReference(LineFeeds, false, 0, "line feeds" + Of);
    ExpectRenderedAsReference(LineFeeds, false, u'\r', "line feeds after a CR" + Of);
    ExpectRenderedAsReference(CrLf, false, 0, "CR LF pairs" + Of);
    ExpectRenderedAsReference(Short, false, 0, "short lines" + Of);
    ExpectRenderedAsReference(Values, false, 0, "byte values" + Of);
    ExpectRenderedAsReference(Mixed, false, u'\r', "mixed" + Of);
  }
}

// A run of line feeds, then text without one: every count of carriage returns put in before each
// sixteen of a step, and sixteens without a line feed after a run of them.
TEST(TypeRenderChunk, RunsOfLineFeedsBeforeLongText) {
  for (size_t Size : {size_t{64}, size_t{80}, size_t{144}, size_t{200}}) {
    for (size_t From = 0; From < Size; From++) {
      for (size_t Run = 1; From + Run <= Size; Run++) {
        std::vector<uint8_t> Bytes = Printable(Size);
        for (size_t Index = From; Index < From + Run; Index++) {
          Bytes[Index] = '\n';
        }
        ExpectRenderedAsReference(Bytes, false, 0,
                                  "size " + std::to_string(Size) + ", " + std::to_string(Run) +
                                      " line feeds from " + std::to_string(From));
      }
    }
  }
}

// Text cut into chunks of every size from 1 to 100 and 4096 (so that a CR LF pair falls on every
// chunk boundary and every step boundary), rendered chunk after chunk, equals the whole text
// rendered at once.
TEST(TypeRenderChunk, ChunksRenderAsTheWholeText) {
  std::vector<uint8_t> Text;
  for (int Line = 0; Line < 120; Line++) {
    for (int Column = 0; Column < Line % 70; Column++) {
      Text.push_back(static_cast<uint8_t>('A' + (Line + Column) % 26));
    }
    if (Line % 3 == 0) {
      Text.push_back('\r');
    }
    Text.push_back(Line % 17 == 0 ? 0x07 : '\n');
  }
  CHAR16 WholeLast = 0;
  std::vector<CHAR16> Whole = typetest::ReferenceRender(Text.data(), Text.size(), false, WholeLast);
  std::vector<size_t> Sizes;
  for (size_t Size = 1; Size <= 100; Size++) {
    Sizes.push_back(Size);
  }
  Sizes.push_back(4096);
  for (size_t ChunkSize : Sizes) {
    std::vector<CHAR16> Joined;
    CHAR16 Previous = 0;
    for (size_t Offset = 0; Offset < Text.size(); Offset += ChunkSize) {
      size_t Size = std::min(ChunkSize, Text.size() - Offset);
      std::vector<CHAR16> Out(2 * Size + 1, kUntouched);
      UINTN Used = TypeRenderChunk(Text.data() + Offset, Size, FALSE, &Previous, Out.data());
      ASSERT_EQ(Out[2 * Size], kUntouched) << "chunks of " << ChunkSize;
      Joined.insert(Joined.end(), Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(Used));
    }
    EXPECT_EQ(Joined, Whole) << "chunks of " << ChunkSize;
    EXPECT_EQ(Previous, WholeLast);
  }
}

// UCS-2: characters as they are (from 0x7F up too), control characters as dots, a byte-order mark
// dropped only at a chunk's start, the line feed rule across chunks, an odd last byte ignored.
TEST(TypeRenderChunk, Ucs2Characters) {
  auto Ucs2 = [](std::u16string Text) {
    std::vector<uint8_t> Bytes;
    for (char16_t Char : Text) {
      Bytes.push_back(static_cast<uint8_t>(Char));
      Bytes.push_back(static_cast<uint8_t>(Char >> 8));
    }
    return Bytes;
  };
  struct Case {
    std::u16string Text;
    CHAR16 Previous;
    std::u16string Shown;
  };
  const Case Cases[] = {
      {u"\xFEFFhi\n"s, 0, u"hi\r\n"s},
      {u"a\xFEFF\x00E9\x20AC\x007F"s, 0, u"a\xFEFF\x00E9\x20AC\x007F"s},
      {u"\nx\r\ny\x0001\x0000"s, u'\r', u"\nx\r\ny.."s},
      {u"\n\n"s, 0, u"\r\n\r\n"s},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Bytes = Ucs2(C.Text);
    ExpectRenderedAsReference(Bytes, true, C.Previous, "UCS-2");
    std::vector<CHAR16> Out(2 * Bytes.size() + 1, kUntouched);
    CHAR16 Last = C.Previous;
    UINTN Used = TypeRenderChunk(Bytes.data(), Bytes.size(), TRUE, &Last, Out.data());
    EXPECT_EQ(std::u16string(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(Used)), C.Shown);
    Bytes.push_back('z');  // an odd byte at the end
    ExpectRenderedAsReference(Bytes, true, C.Previous, "UCS-2 with an odd byte");
  }
}

}  // namespace

// The decoder on hand-built streams: the small valid forms, each kind of bad data (with the
// destination and scratch area sized exactly and guarded), the header checks, and the table
// builder's node limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Library/UefiDecompressLib.h>

#include "../UefiDecompressLib/UefiDecompressInternal.h"
#include "BitStream.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

struct Decoded {
  EFI_STATUS Status;
  std::vector<uint8_t> Output;
  bool GuardsIntact;
};

// GetInfo, then the decode into a destination of exactly the stated size and a scratch area of
// exactly the size asked, each followed by guard bytes.
Decoded Decode(const std::vector<uint8_t> &Source) {
  UINT32 DestinationSize = 0, ScratchSize = 0;
  EFI_STATUS Status = UefiDecompressGetInfo(Source.data(), UINT32(Source.size()), &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Status)) return {Status, {}, true};
  EXPECT_EQ(ScratchSize, 0x3440u);
  std::vector<uint8_t> Destination(DestinationSize + kGuardBytes, kGuard);
  std::vector<uint64_t> Scratch((ScratchSize + kGuardBytes) / 8, 0xA5A5A5A5A5A5A5A5ull);
  Status = UefiDecompress(Source.data(), Destination.data(), Scratch.data());
  bool Intact = true;
  for (size_t Index = DestinationSize; Index < Destination.size(); Index++) Intact &= Destination[Index] == kGuard;
  for (size_t Index = ScratchSize / 8; Index < Scratch.size(); Index++) Intact &= Scratch[Index] == 0xA5A5A5A5A5A5A5A5ull;
  Destination.resize(DestinationSize);
  return {Status, Destination, Intact};
}

TEST(UefiDecompress, SingleCodeTablesRepeatOneLiteral) {
  bitstream::Writer W;
  bitstream::SingleCodeBlock(W, 7, 'A');
  Decoded D = Decode(bitstream::WithHeader(W.Bytes(), 7));
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  EXPECT_EQ(std::string(D.Output.begin(), D.Output.end()), "AAAAAAA");
  EXPECT_TRUE(D.GuardsIntact);
}

TEST(UefiDecompress, AnOverlappingMatchRepeatsTheLastByte) {
  bitstream::Writer W;
  bitstream::TwoCodeBlock(W, 2);
  W.Put(0, 1), W.Put(1, 1);  // 'x', then 5 bytes from one behind
  Decoded D = Decode(bitstream::WithHeader(W.Bytes(), 6));
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  EXPECT_EQ(std::string(D.Output.begin(), D.Output.end()), "xxxxxx");
  EXPECT_TRUE(D.GuardsIntact);
  // A match longer than the room left stops at the uncompressed size.
  D = Decode(bitstream::WithHeader(W.Bytes(), 3));
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  EXPECT_EQ(std::string(D.Output.begin(), D.Output.end()), "xxx");
  EXPECT_TRUE(D.GuardsIntact);
}

TEST(UefiDecompress, SizeZeroSucceedsAndWritesNothing) {
  std::vector<uint8_t> Source = bitstream::WithHeader({0xFF, 0xFF, 0xFF}, 0);
  uint8_t Destination = kGuard;
  std::vector<uint64_t> Scratch(0x3440 / 8, 0);
  EXPECT_EQ(UefiDecompress(Source.data(), &Destination, Scratch.data()), EFI_SUCCESS);
  EXPECT_EQ(Destination, kGuard);
}

TEST(UefiDecompress, GetInfoRefusesShortSourcesAndOversizedStatedSizes) {
  std::vector<uint8_t> Source = bitstream::WithHeader({1, 2, 3, 4}, 100);
  UINT32 DestinationSize = 0, ScratchSize = 0;
  EXPECT_EQ(UefiDecompressGetInfo(Source.data(), 7, &DestinationSize, &ScratchSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UefiDecompressGetInfo(Source.data(), 11, &DestinationSize, &ScratchSize), EFI_INVALID_PARAMETER);
  ASSERT_EQ(UefiDecompressGetInfo(Source.data(), 12, &DestinationSize, &ScratchSize), EFI_SUCCESS);
  EXPECT_EQ(DestinationSize, 100u);
  EXPECT_EQ(ScratchSize, UEFI_DECOMPRESS_SCRATCH_SIZE);
  // A stated size that wraps when the header is added is refused too.
  std::vector<uint8_t> Wrapping = bitstream::WithHeader({}, 1, 0xFFFFFFFC);
  EXPECT_EQ(UefiDecompressGetInfo(Wrapping.data(), 8, &DestinationSize, &ScratchSize), EFI_INVALID_PARAMETER);
}

// Bad data: each stream is refused, and nothing outside the buffers is touched.
struct BadStream {
  const char *Name;
  std::function<void(bitstream::Writer &)> Write;
};

TEST(UefiDecompress, BadDataIsRefusedInsideTheBuffers) {
  const BadStream Cases[] = {
      {"a block of size 0", [](bitstream::Writer &W) { W.Put(0, 16); }},
      {"no compressed data at all", [](bitstream::Writer &) {}},
      {"20 code-length codes (19 at most)",
       [](bitstream::Writer &W) {
         W.Put(1, 16);
         W.Put(20, 5);
         for (int Index = 0; Index < 20; Index++) W.Put(0, 3);
       }},
      {"a single code-length code outside its alphabet",
       [](bitstream::Writer &W) { W.Put(1, 16), W.Put(0, 5), W.Put(25, 5); }},
      {"a code length above 16",
       [](bitstream::Writer &W) {
         W.Put(1, 16), W.Put(2, 5);
         W.Put(7, 3), W.Put(0x3FF, 10), W.Put(0, 1);  // 7 + 10
       }},
      {"code lengths that do not fill the code space",
       [](bitstream::Writer &W) {
         W.Put(1, 16), W.Put(3, 5);
         W.Put(0, 3), W.Put(0, 3), W.Put(1, 3), W.Put(0, 2);
       }},
      {"511 literal/length lengths (510 at most)",
       [](bitstream::Writer &W) {
         W.Put(1, 16), W.Put(0, 5), W.Put(1, 5);  // every code-length code is "one zero length"
         W.Put(511, 9);
       }},
      {"a single literal/length code outside its alphabet",
       [](bitstream::Writer &W) { W.Put(1, 16), W.Put(0, 5), W.Put(0, 5), W.Put(0, 9), W.Put(510, 9); }},
      {"a run of zero lengths past the table",
       [](bitstream::Writer &W) {
         W.Put(1, 16), W.Put(0, 5), W.Put(2, 5);  // every code-length code is "20 + 9 bits zeros"
         W.Put(510, 9), W.Put(511, 9);
       }},
      {"a match before the start of the output",
       [](bitstream::Writer &W) {
         bitstream::TwoCodeBlock(W, 1);
         W.Put(1, 1);
       }},
      {"a distance beyond the output written so far",
       [](bitstream::Writer &W) {
         bitstream::TwoCodeBlock(W, 2, 5);  // position code 5: distance 16 + 4 bits
         W.Put(0, 1), W.Put(1, 1), W.Put(0, 4);
       }},
      {"a second block of size 0 after the first",
       [](bitstream::Writer &W) {
         bitstream::SingleCodeBlock(W, 1, 'A');
         W.Put(0, 16);
       }},
  };
  for (const BadStream &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    bitstream::Writer W;
    Case.Write(W);
    Decoded D = Decode(bitstream::WithHeader(W.Bytes(), 64));
    EXPECT_EQ(D.Status, EFI_INVALID_PARAMETER);
    EXPECT_TRUE(D.GuardsIntact);
  }
}

TEST(UefiDecompress, TheTableBuilderKeepsItsTreesInsideTheirNodes) {
  // Lengths 1, 2, ..., 15, 16, 16 fill the code space; with 8 index bits the long codes need
  // trees. With 17 symbols the nodes start at 17 and fit; with 1,015 only 4 nodes are left.
  std::vector<uint8_t> Lengths(1015, 0);
  for (int Symbol = 0; Symbol < 16; Symbol++) Lengths[Symbol] = uint8_t(Symbol + 1);
  Lengths[16] = 16;
  std::vector<uint64_t> Scratch(0x3440 / 8, 0);
  auto *State = reinterpret_cast<DECOMPRESS_STATE *>(Scratch.data());
  UINT16 Table[256];
  EXPECT_TRUE(DecompressBuildTable(State, 17, Lengths.data(), 8, Table));
  EXPECT_EQ(Table[0], 0);     // symbol 0: code 0, half the table
  EXPECT_EQ(Table[128], 1);   // symbol 1: code 10
  EXPECT_FALSE(DecompressBuildTable(State, 1015, Lengths.data(), 8, Table));
  // No lengths at all is a table that decodes symbol 0 with no bits.
  std::vector<uint8_t> None(19, 0);
  EXPECT_TRUE(DecompressBuildTable(State, 19, None.data(), 8, Table));
  EXPECT_EQ(Table[255], 0);
}

}  // namespace

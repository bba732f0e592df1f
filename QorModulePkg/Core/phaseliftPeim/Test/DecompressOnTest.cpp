// A build with standard compression switched on: the real check of the decompressor against
// jlha and lhasa (directly and through the decompression PPI), and the PPI's answers to the
// stream's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Library/PcdLib.h>
#include <Library/UefiDecompressLib.h>

#include "../DxeIpl.h"
#include "BitStream.h"
#include "LhaCorpus.h"
#include "FoundationServices.h"
#include "Sections.h"

namespace {

class DecompressOn : public FoundationModule {
 protected:
  void SetUp() override { StartFoundation(64ull << 20); }
  EFI_STATUS Decompress(const std::vector<uint8_t> &Stream, std::vector<uint8_t> &Out) {
    sections::Bytes S = sections::Compression(EFI_STANDARD_COMPRESSION, 0, Stream);
    VOID *Output = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = PeiDecompress(nullptr, S.As<EFI_COMPRESSION_SECTION>(), &Output, &Size);
    if (!EFI_ERROR(Status)) {
      EXPECT_EQ(reinterpret_cast<UINTN>(Output) & EFI_PAGE_MASK, 0xFFCu);
      Out.assign(static_cast<uint8_t *>(Output), static_cast<uint8_t *>(Output) + Size);
    }
    return Status;
  }
};

TEST_F(DecompressOn, TheBuildSwitchesStandardCompressionOn) {
  EXPECT_TRUE(FixedPcdGetBool(PcdDxeIplSupportUefiDecompress));
}

TEST_F(DecompressOn, LhaMembersDecodeToTheOriginalAndToWhatLhasaExtracts) {
  std::vector<lhacorpus::Member> Members = lhacorpus::BuildCorpus(::testing::TempDir());
  ASSERT_EQ(Members.size(), 5u);
  for (const lhacorpus::Member &M : Members) {
    SCOPED_TRACE(M.Name);
    ASSERT_FALSE(M.UefiStream.empty());
    // Directly, into a destination and scratch area of exactly the sizes asked for.
    UINT32 DestinationSize = 0, ScratchSize = 0;
    ASSERT_EQ(UefiDecompressGetInfo(M.UefiStream.data(), UINT32(M.UefiStream.size()), &DestinationSize, &ScratchSize),
              EFI_SUCCESS);
    ASSERT_EQ(DestinationSize, M.Original.size());
    std::vector<uint8_t> Destination(DestinationSize);
    std::vector<uint64_t> Scratch(ScratchSize / 8);
    ASSERT_EQ(UefiDecompress(M.UefiStream.data(), Destination.data(), Scratch.data()), EFI_SUCCESS);
    EXPECT_TRUE(Destination == M.Original);
    EXPECT_TRUE(Destination == M.Extracted);
    // Through the decompression PPI, as a standard-compression section.
    std::vector<uint8_t> Out;
    ASSERT_EQ(Decompress(M.UefiStream, Out), EFI_SUCCESS);
    EXPECT_TRUE(Out == M.Original);
    // Every cut of the stream is refused or decodes to something, never outside the buffers
    // (the destination here is exact; the sanitizers of the fuzz target watch the rest).
    std::vector<uint8_t> Cut(M.UefiStream.begin(), M.UefiStream.begin() + M.UefiStream.size() / 2);
    Cut[0] = uint8_t(Cut.size() - 8), Cut[1] = uint8_t((Cut.size() - 8) >> 8), Cut[2] = uint8_t((Cut.size() - 8) >> 16);
    EFI_STATUS Status = UefiDecompress(Cut.data(), Destination.data(), Scratch.data());
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER);
  }
}

TEST_F(DecompressOn, ThePpiAnswersTheStreamsEdgeCases) {
  std::vector<uint8_t> Out = {1};
  // Uncompressed size 0 succeeds with nothing.
  EXPECT_EQ(Decompress(bitstream::WithHeader({}, 0), Out), EFI_SUCCESS);
  EXPECT_TRUE(Out.empty());
  // A 7-byte source, and a stated compressed size beyond the section, are refused.
  EXPECT_EQ(Decompress({0, 0, 0, 0, 1, 0, 0}, Out), EFI_NOT_FOUND);
  EXPECT_EQ(Decompress(bitstream::WithHeader({0}, 1, 2), Out), EFI_NOT_FOUND);
  // Bad tables are refused.
  bitstream::Writer Bad;
  Bad.Put(1, 16), Bad.Put(20, 5);
  EXPECT_EQ(Decompress(bitstream::WithHeader(Bad.Bytes(), 10), Out), EFI_NOT_FOUND);
  // A good small stream decodes.
  bitstream::Writer Good;
  bitstream::SingleCodeBlock(Good, 3, 'q');
  ASSERT_EQ(Decompress(bitstream::WithHeader(Good.Bytes(), 3), Out), EFI_SUCCESS);
  EXPECT_EQ(std::string(Out.begin(), Out.end()), "qqq");
}

}  // namespace

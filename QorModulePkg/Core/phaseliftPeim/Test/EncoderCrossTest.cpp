// phaselift's decoder against the project's own encoder (the shell's UefiCompress, written apart
// from it): the corpus and inputs that make the encoder take its different choices (long runs,
// far matches, many small blocks) decode to what went in, into buffers of exactly the stated size.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDecompressLib.h>
#include <TestSupport/LibraryTest.h>

#include "Compress.h"
#include "LhaCorpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

class EncoderCross : public testbed::test::LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor})); }

  static Bytes Compress(const Bytes &Input) {
    UINT64 Size = 0;
    EXPECT_EQ(UefiCompress(const_cast<uint8_t *>(Input.data()), Input.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
    Bytes Out(Size);
    EXPECT_EQ(UefiCompress(const_cast<uint8_t *>(Input.data()), Input.size(), Out.data(), &Size), EFI_SUCCESS);
    return Out;
  }
  static Bytes Decompress(const Bytes &Stream) {
    UINT32 DestinationSize = 0, ScratchSize = 0;
    EXPECT_EQ(UefiDecompressGetInfo(Stream.data(), UINT32(Stream.size()), &DestinationSize, &ScratchSize), EFI_SUCCESS);
    Bytes Out(DestinationSize);
    std::vector<uint64_t> Scratch(ScratchSize / 8);
    EXPECT_EQ(UefiDecompress(Stream.data(), Out.data(), Scratch.data()), EFI_SUCCESS);
    return Out;
  }
};

TEST_F(EncoderCross, TheCorpusRoundTrips) {
  for (const auto &[Name, Data] : lhacorpus::CorpusFiles()) {
    SCOPED_TRACE(Name);
    EXPECT_TRUE(Decompress(Compress(Data)) == Data);
  }
}

TEST_F(EncoderCross, InputsOfEveryShapeRoundTrip) {
  std::mt19937 Random(77);
  std::vector<Bytes> Inputs = {{}, {0x41}, Bytes(70000, 0xEE)};
  // Far matches: a random block repeated 8 KiB apart; short alphabets; pure noise.
  Bytes Block(3000), Far;
  for (uint8_t &Byte : Block) Byte = uint8_t(Random());
  for (int Copy = 0; Copy < 6; Copy++) {
    Far.insert(Far.end(), Block.begin(), Block.end());
    Far.resize(Far.size() + 5000, uint8_t(Copy));
  }
  Inputs.push_back(Far);
  for (int Bits : {1, 2, 4, 8}) {
    Bytes Input(40000);
    for (uint8_t &Byte : Input) Byte = uint8_t(Random() & ((1u << Bits) - 1));
    Inputs.push_back(Input);
  }
  for (const Bytes &Input : Inputs) {
    SCOPED_TRACE(Input.size());
    EXPECT_TRUE(Decompress(Compress(Input)) == Input);
  }
}

}  // namespace

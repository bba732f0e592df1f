// The decompress protocol: GetInfo's header checks, decoding our encoder's streams, and the
// refusals for streams that run out, announce more than they hold or would overrun the
// destination; the machine offers it through LocateProtocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/LibraryTest.h>

#include "Compress.h"
#include "TestbedDecompress.h"

namespace {

using Bytes = std::vector<UINT8>;

// Fixture whose SetUp runs before each test and starts the machine with the boot services library
// constructor, which the lookup through gBS depends on. A failed start is a fatal failure there,
// so the test body does not run.
class DecompressTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor})); }
};

// Calls the encoder twice: the first call has no output buffer and only fetches the size, so its
// status is not checked; the second fills a buffer of that size and must succeed.
Bytes Compress(const std::string &Text) {
  UINT64 Size = 0;
  UefiCompress(const_cast<char *>(Text.data()), Text.size(), nullptr, &Size);
  Bytes Out(Size);
  EXPECT_EQ(UefiCompress(const_cast<char *>(Text.data()), Text.size(), Out.data(), &Size), EFI_SUCCESS);
  return Out;
}

// Writes the low byte first, as the stream header stores it: 9 becomes 09 00 00 00. At + 3 must
// lie inside Data, as nothing here checks it.
void SetLe32(Bytes &Data, size_t At, UINT32 Value) {
  for (int Index = 0; Index < 4; Index++) Data[At + Index] = static_cast<UINT8>(Value >> (8 * Index));
}

// Out is filled with 0xCC first, so a test can tell a destination that was never touched from one
// that was partly written. The extra byte keeps Work non-empty even for a Scratch of 0.
EFI_STATUS Decode(Bytes Source, UINT32 Room, Bytes &Out, UINT32 Scratch = testbed::kDecompressScratchSize) {
  Out.assign(Room, 0xCC);
  Bytes Work(Scratch + 1);
  return testbed::gDecompress.Decompress(&testbed::gDecompress, Source.data(), static_cast<UINT32>(Source.size()),
                                         Out.data(), Room, Work.data(), Scratch);
}

TEST_F(DecompressTest, GetInfoChecksTheHeader) {
  // The header announces 8 compressed bytes and 1 uncompressed byte, so 8 + 8 matches the 16 bytes
  // exactly.
  Bytes A = {0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00};
  UINT32 Destination = 0;
  UINT32 Scratch = 0;
  EXPECT_EQ(testbed::gDecompress.GetInfo(&testbed::gDecompress, A.data(), 16, &Destination, &Scratch), EFI_SUCCESS);
  EXPECT_EQ(Destination, 1u);
  EXPECT_EQ(Scratch, testbed::kDecompressScratchSize);
  struct Case {
    const char *What;
    UINT32 SourceSize;
    UINT32 CompressedSize;
  };
  // Each case fails a different part of the header check: 7 is below 8, 9 + 8 is 17 and past 16,
  // and 0xFFFFFFFF + 8 would wrap to 7 and pass if the sum were taken in 32 bits.
  for (const Case &C : {Case{"shorter than the header", 7, 8}, Case{"compressed size past the end", 16, 9},
                        Case{"a huge compressed size", 16, 0xFFFFFFFF}}) {
    Bytes Damaged = A;
    SetLe32(Damaged, 0, C.CompressedSize);
    // The marker 77 shows that a refused call leaves the output alone.
    Destination = 77;
    EXPECT_EQ(testbed::gDecompress.GetInfo(&testbed::gDecompress, Damaged.data(), C.SourceSize, &Destination, &Scratch),
              EFI_INVALID_PARAMETER)
        << C.What;
    EXPECT_EQ(Destination, 77u) << C.What;
  }
  EXPECT_EQ(testbed::gDecompress.GetInfo(&testbed::gDecompress, A.data(), 16, nullptr, &Scratch), EFI_INVALID_PARAMETER);
}

TEST_F(DecompressTest, DecodesOurStreamsAndRefusesDamagedOnes) {
  std::string Text;
  // The numbers repeat every 97 records, which gives the encoder matches to find, and the 21790
  // characters run well past the 8 KiB window.
  for (int Index = 0; Index < 2000; Index++) Text += "record " + std::to_string(Index % 97) + "; ";
  Bytes Good = Compress(Text);
  Bytes Out;
  ASSERT_EQ(Decode(Good, static_cast<UINT32>(Text.size()), Out), EFI_SUCCESS);
  EXPECT_EQ(std::string(Out.begin(), Out.end()), Text);
  EXPECT_EQ(Decode({0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}, 1, Out), EFI_SUCCESS);
  EXPECT_EQ(Out, Bytes{0x41});

  Bytes RunsOut(Good.begin(), Good.begin() + Good.size() / 2);
  // The compressed size is set to what is left after the cut, so the header check passes and the
  // refusal has to come from the decoder running dry.
  SetLe32(RunsOut, 0, static_cast<UINT32>(RunsOut.size() - 8));
  EXPECT_EQ(Decode(RunsOut, static_cast<UINT32>(Text.size()), Out), EFI_INVALID_PARAMETER);
  Bytes Announces = Good;
  SetLe32(Announces, 4, static_cast<UINT32>(Text.size() + 10));
  // The room grows along with the announced size; otherwise the destination check would refuse the
  // call before any decoding.
  EXPECT_EQ(Decode(Announces, static_cast<UINT32>(Text.size() + 10), Out), EFI_INVALID_PARAMETER);
  // A destination smaller than announced is never written.
  EXPECT_EQ(Decode(Good, static_cast<UINT32>(Text.size() - 1), Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out, Bytes(Text.size() - 1, 0xCC));
  EXPECT_EQ(Decode(Good, static_cast<UINT32>(Text.size()), Out, testbed::kDecompressScratchSize - 1),
            EFI_INVALID_PARAMETER);
}

TEST_F(DecompressTest, TheMachineOffersIt) {
  EFI_DECOMPRESS_PROTOCOL *Found = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Found)), EFI_SUCCESS);
  EXPECT_EQ(Found, &testbed::gDecompress);
}

}  // namespace

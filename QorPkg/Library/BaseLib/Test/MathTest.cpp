// Arithmetic, bits, unaligned access and checksums: documented examples as tables.
#include <gtest/gtest.h>

#include <vector>

#include <Library/BaseLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

// Compares the arithmetic, bit-field, byte-order and checksum helpers with values worked out by
// hand, chosen mostly at the edges: the top bit, wraparound, zero and fields that reach bit 63.
// The byte sum is also compared with a plain loop over many lengths and alignments.
TEST(Arithmetic, ShiftsMultipliesAndDivides) {
  EXPECT_EQ(LShiftU64(1, 63), 0x8000000000000000ull);
  EXPECT_EQ(RShiftU64(0x8000000000000000ull, 63), 1u);
  // The sign bit is copied into the four vacated places, so the top five bits end up set: 0xF8 in
  // the highest byte.
  EXPECT_EQ(ARShiftU64(0x8000000000000000ull, 4), 0xF800000000000000ull);
  EXPECT_EQ(MultU64x32(0x100000001ull, 0x10), 0x1000000010ull);
  // The product is cut to 64 bits, so the carry out of the top is lost.
  EXPECT_EQ(MultU64x64(0xFFFFFFFFFFFFFFFFull, 2), 0xFFFFFFFFFFFFFFFEull);
  UINT32 Remainder32 = 99;
  EXPECT_EQ(DivU64x32Remainder(10, 3, &Remainder32), 3u);
  EXPECT_EQ(Remainder32, 1u);
  EXPECT_EQ(DivU64x32Remainder(10, 3, nullptr), 3u);
  EXPECT_EQ(DivU64x32(0xFFFFFFFFFFFFFFFFull, 0x10000), 0xFFFFFFFFFFFFull);
  EXPECT_EQ(ModU64x32(0x123456789ull, 0x1000), 0x789u);
  UINT64 Remainder64 = 0;
  EXPECT_EQ(DivU64x64Remainder(0xFFFFFFFFFFFFFFFFull, 0x100000000ull, &Remainder64), 0xFFFFFFFFull);
  EXPECT_EQ(Remainder64, 0xFFFFFFFFull);
  INT64 SignedRemainder = 0;
  // Division rounds toward zero and the remainder takes the dividend's sign: -7 = 2 * -3 + -1.
  EXPECT_EQ(DivS64x64Remainder(-7, 2, &SignedRemainder), -3);
  EXPECT_EQ(SignedRemainder, -1);
}

#if !QOR_RELEASE_OLDER
TEST(Arithmetic, ZeroDivisorsAndWideShiftsAreAssertionFailures) {
  dev::ResetDevices();
  dev::AssertionCatcher Catcher;
  // With the assertion caught, the call still returns, and its result for a zero divisor is 0.
  EXPECT_EQ(DivU64x32(5, 0), 0u);
  LShiftU64(1, 64);
  EXPECT_EQ(Catcher.Count(), 2u);
}
#endif

TEST(Bits, ScansPowersAndFields) {
  struct Case {
    UINT64 Value;
    INTN Lowest, Highest;
    UINT64 Power;
  };
  // Zero has no set bit, so both scans give -1 and the power is 0. 1000 is binary 1111101000:
  // lowest bit 3, highest bit 9, and 512 as the largest power of two not above it.
  const Case Cases[] = {{0, -1, -1, 0}, {1, 0, 0, 1}, {1000, 3, 9, 512}, {0x8000000000000001ull, 0, 63, 0x8000000000000000ull}};
  for (const Case &C : Cases) {
    EXPECT_EQ(LowestSetBit64(C.Value), C.Lowest);
    EXPECT_EQ(HighestSetBit64(C.Value), C.Highest);
    EXPECT_EQ(GetPowerOfTwo64(C.Value), C.Power);
    if (C.Value <= MAX_UINT32) {
      EXPECT_EQ(LowestSetBit32(UINT32(C.Value)), C.Lowest);
      EXPECT_EQ(HighestSetBit32(UINT32(C.Value)), C.Highest);
      EXPECT_EQ(GetPowerOfTwo32(UINT32(C.Value)), C.Power);
    }
  }
  EXPECT_EQ(BitFieldRead32(0xF0, 4, 7), 0xFu);
  EXPECT_EQ(BitFieldRead32(0x80000000u, 31, 31), 1u);
  // The value is wider than the 8-bit field, so only 0xA5 of 0x1A5 is written.
  EXPECT_EQ(BitFieldWrite32(0xFFFFFFFFu, 8, 15, 0x1A5), 0xFFFFA5FFu);
  EXPECT_EQ(BitFieldRead64(0xABCD000000000000ull, 48, 63), 0xABCDu);
  EXPECT_EQ(BitFieldOr64(0, 4, 7, 0xFF), 0xF0u);  // bits above the field are ignored
  // The AND touches bits 4 to 7 only: 0xF & 0x5 gives 5 there, and the other bits keep their
  // value.
  EXPECT_EQ(BitFieldAnd64(0xFFFF, 4, 7, 0x5), 0xFF5Fu);
  EXPECT_EQ(BitFieldAndThenOr64(0xFFFF, 0, 3, 0, 0x3), 0xFFF3u);
  EXPECT_EQ(BitFieldAndThenOr64(0, 0, 63, MAX_UINT64, 0x8000000000000000ull), 0x8000000000000000ull);
}

TEST(Bits, SwapsUnalignedAccessAndChecksums) {
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes32(0x12345678), 0x78563412u);
  EXPECT_EQ(SwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
  UINT8 Bytes[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Bytes + 1 is an odd address. The low byte comes first, so bytes 1 and 2 read as 0x0201.
  EXPECT_EQ(ReadUnaligned16((UINT16 *)(Bytes + 1)), 0x0201);
  EXPECT_EQ(ReadUnaligned24((UINT32 *)(Bytes + 1)), 0x030201u);
  EXPECT_EQ(ReadUnaligned32((UINT32 *)(Bytes + 3)), 0x06050403u);
  EXPECT_EQ(ReadUnaligned64((UINT64 *)(Bytes + 1)), 0x0807060504030201ull);
  EXPECT_EQ(WriteUnaligned32((UINT32 *)(Bytes + 5), 0xAABBCCDD), 0xAABBCCDDu);
  EXPECT_EQ(Bytes[5], 0xDD);
  EXPECT_EQ(Bytes[8], 0xAA);
  const UINT8 Pair[] = {0x01, 0x02};
  // The checksum is what brings the sum to zero modulo 256: 1 + 2 = 3, and 3 + 0xFD = 0x100.
  EXPECT_EQ(ComputeCheckSum8(Pair, 2), 0xFD);
  EXPECT_EQ(ComputeSum8(Pair, 2), 3);
  const UINT8 Zero[] = {0x80, 0x80};
  // 0x80 + 0x80 wraps to 0, so the checksum is 0 as well and not 0x100.
  EXPECT_EQ(ComputeCheckSum8(Zero, 2), 0);
  // The word-at-a-time sum against one byte at a time: every length around the word and fold
  // sizes, at every alignment, on bytes of 0xFF (the largest lanes) and on mixed bytes.
  std::vector<UINT8> Many(8 * 600 + 16);
  for (UINT8 Fill : {0xFF, 0x00}) {
    for (size_t At = 0; At < Many.size(); At++) {
      // A Fill of 0x00 does not mean zero bytes; it selects the mixed pattern.
      Many[At] = Fill == 0xFF ? 0xFF : (UINT8)(At * 131 + 7);
    }
    for (size_t Offset = 0; Offset < 8; Offset++) {
      for (size_t Length : {0, 1, 7, 8, 9, 15, 16, 17, 255 * 8, 256 * 8 - 1, 256 * 8, 256 * 8 + 1, 257 * 8 + 3, 600 * 8}) {
        UINT8 Expected = 0;
        for (size_t At = 0; At < Length; At++) {
          Expected = (UINT8)(Expected + Many[Offset + At]);
        }
        EXPECT_EQ(CalculateSum8(Many.data() + Offset, Length), Expected) << Offset << " " << Length;
      }
    }
  }
  alignas(4) const UINT32 Words[] = {0xFFFFFFFF, 2};
  // The length is given in bytes, and the sum wraps at 32 bits: 0xFFFFFFFF + 2 gives 1.
  EXPECT_EQ(ComputeSum32(Words, sizeof(Words)), 1u);
}

}  // namespace

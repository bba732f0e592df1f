// The memory functions: overlap-safe copies, fills, unsigned comparison, scans and GUIDs,
// checked against the C library and against the assertions of the current release.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <Library/BaseMemoryLib.h>
#include <Testbed/Devices.h>

namespace dev = testbed::devices;

namespace {

class Memory : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

std::vector<UINT8> Pattern(size_t Size) {
  std::vector<UINT8> Bytes(Size);
  std::iota(Bytes.begin(), Bytes.end(), UINT8(1));
  return Bytes;
}

TEST_F(Memory, CopyMemHandlesOverlapInBothDirectionsAndEveryLength) {
  // Every length through the plain moves (up to 64 bytes, then 32-byte steps) and past the
  // string instructions' threshold, each shifted both ways across the word and step sizes.
  std::vector<size_t> Lengths;
  for (size_t Length = 0; Length <= 300; Length++) {
    Lengths.push_back(Length);
  }
  Lengths.push_back(1000);
  Lengths.push_back(4096 + 5);
  for (size_t Length : Lengths) {
    for (ptrdiff_t Shift : {-33, -9, -8, -3, -1, 1, 3, 8, 9, 33}) {
      std::vector<UINT8> Buffer = Pattern(Length + 80);
      std::vector<UINT8> Expected = Buffer;
      UINT8 *Source = Buffer.data() + 40;
      std::memmove(Expected.data() + 40 + Shift, Expected.data() + 40, Length);
      EXPECT_EQ(CopyMem(Source + Shift, Source, Length), Source + Shift);
      EXPECT_EQ(Buffer, Expected) << "length " << Length << " shift " << Shift;
    }
  }
}

TEST_F(Memory, CopyMemOfTenBytesThreeApartKeepsTheOriginalBytes) {
  std::vector<UINT8> Buffer = Pattern(16);
  std::vector<UINT8> Before(Buffer.begin(), Buffer.begin() + 10);
  CopyMem(Buffer.data() + 3, Buffer.data(), 10);
  EXPECT_EQ(std::vector<UINT8>(Buffer.begin() + 3, Buffer.begin() + 13), Before);
  Buffer = Pattern(16);
  Before.assign(Buffer.begin() + 3, Buffer.begin() + 13);
  CopyMem(Buffer.data(), Buffer.data() + 3, 10);
  EXPECT_EQ(std::vector<UINT8>(Buffer.begin(), Buffer.begin() + 10), Before);
}

TEST_F(Memory, FillsWriteExactlyTheirRange) {
  for (size_t Length = 0; Length <= 4096 + 3; Length += Length < 300 ? 1 : 1000) {
    for (size_t Offset : {0, 1, 5}) {
      std::vector<UINT8> Buffer(Length + 16, 0xAA);
      std::vector<UINT8> Expected = Buffer;
      std::memset(Expected.data() + Offset, 0x5C, Length);
      EXPECT_EQ(SetMem(Buffer.data() + Offset, Length, 0x5C), Buffer.data() + Offset);
      EXPECT_EQ(Buffer, Expected);
      std::memset(Expected.data() + Offset, 0, Length);
      EXPECT_EQ(ZeroMem(Buffer.data() + Offset, Length), Buffer.data() + Offset);
      EXPECT_EQ(Buffer, Expected);
    }
  }
}

TEST_F(Memory, WideFillsRepeatTheirValue) {
  alignas(8) UINT8 Buffer[40];
  std::memset(Buffer, 0xEE, sizeof(Buffer));
  SetMem16(Buffer, 6, 0x1234);
  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + 8), (std::vector<UINT8>{0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0xEE, 0xEE}));
  SetMem32(Buffer, 8, 0xA1B2C3D4);
  UINT32 Second;
  std::memcpy(&Second, Buffer + 4, 4);
  EXPECT_EQ(Second, 0xA1B2C3D4u);
  SetMem64(Buffer + 8, 32, 0x0102030405060708ull);
  UINT64 Last;
  std::memcpy(&Last, Buffer + 32, 8);
  EXPECT_EQ(Last, 0x0102030405060708ull);
}

TEST_F(Memory, CompareMemReturnsTheUnsignedDifferenceOfTheFirstUnequalBytes) {
  struct Case {
    std::vector<UINT8> Left, Right;
    INTN Expected;
  };
  const Case Cases[] = {
      {{'a'}, {0xE1}, 0x61 - 0xE1},
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 0xFF}, {1, 2, 0x00}, 0xFF},
      {{9, 0, 0, 0, 0, 0, 0, 0, 0, 5}, {9, 0, 0, 0, 0, 0, 0, 0, 0, 7}, -2},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CompareMem(C.Left.data(), C.Right.data(), C.Left.size()), C.Expected);
  }
  // The first difference at every place of buffers of every length through the word and vector
  // steps, the blocks of 64 and 128 bytes and the last block (which overlaps the bytes already
  // compared), and of longer ones, with the two buffers at several alignments each: the sign and
  // the value are those of the first unequal pair, whatever differs after it.
  std::vector<size_t> Lengths;
  for (size_t Length = 1; Length <= 300; Length++) {
    Lengths.push_back(Length);
  }
  for (size_t Length : {511, 512, 1000, 4096, 4096 + 77}) {
    Lengths.push_back(Length);
  }
  for (size_t LeftOffset : {0, 1, 9, 15}) {
    for (size_t RightOffset : {0, 7}) {
      for (size_t Length : Lengths) {
        std::vector<UINT8> LeftStorage(LeftOffset + Length), RightStorage(RightOffset + Length);
        UINT8 *Left = LeftStorage.data() + LeftOffset;
        UINT8 *Right = RightStorage.data() + RightOffset;
        std::vector<UINT8> Filled = Pattern(Length);
        std::memcpy(Left, Filled.data(), Length);
        std::memcpy(Right, Filled.data(), Length);
        EXPECT_EQ(CompareMem(Left, Right, Length), 0) << "length " << Length;
        for (size_t At = 0; At < Length; At++) {
          Right[At] = UINT8(Left[At] + 0x80);
          Right[Length - 1] ^= At + 1 < Length ? 0x55 : 0;  // a later difference changes nothing
          INTN Got = CompareMem(Left, Right, Length);
          INTN Expected = INTN(Left[At]) - INTN(Right[At]);
          Right[Length - 1] ^= At + 1 < Length ? 0x55 : 0;
          Right[At] = Left[At];
          if (Got != Expected) {
            ADD_FAILURE() << "length " << Length << " at " << At << " offsets " << LeftOffset << "/"
                          << RightOffset << ": " << Got << " instead of " << Expected;
            break;
          }
        }
      }
    }
  }
  UINT8 Byte = 1;
  EXPECT_EQ(CompareMem(&Byte, nullptr, 0), 0);
  EXPECT_EQ(CompareMem(&Byte, &Byte, 1), 0);
}

// Pages of memory between two inaccessible pages: a read before Begin() or from End() on faults.
class GuardedPages {
 public:
  explicit GuardedPages(size_t Pages) : Page(size_t(sysconf(_SC_PAGESIZE))), Size(Page * (Pages + 2)) {
    Base = static_cast<UINT8 *>(mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(Base, MAP_FAILED);
    EXPECT_EQ(mprotect(Base, Page, PROT_NONE), 0);
    EXPECT_EQ(mprotect(Base + Size - Page, Page, PROT_NONE), 0);
  }
  ~GuardedPages() { munmap(Base, Size); }
  UINT8 *Begin() const { return Base + Page; }
  UINT8 *End() const { return Base + Size - Page; }

 private:
  size_t Page, Size;
  UINT8 *Base;
};

TEST_F(Memory, CompareMemReadsNothingBeforeOrPastTheBuffers) {
  // Each buffer starts just after or ends just before an inaccessible page, at every length
  // through the blocks and the last block, so a read outside it ends the test; the comparison
  // still finds a difference in the first or the last byte.
  GuardedPages LeftPages(2), RightPages(2);
  std::vector<size_t> Lengths;
  for (size_t Length = 1; Length <= 300; Length++) {
    Lengths.push_back(Length);
  }
  Lengths.push_back(1000);
  Lengths.push_back(4096);
  for (size_t Length : Lengths) {
    std::vector<UINT8> Filled = Pattern(Length);
    const std::pair<UINT8 *, UINT8 *> Places[] = {
        {LeftPages.End() - Length, RightPages.End() - Length},
        {LeftPages.Begin(), RightPages.Begin()},
        {LeftPages.End() - Length, RightPages.Begin()},
        {LeftPages.Begin(), RightPages.End() - Length},
    };
    for (const auto &[Left, Right] : Places) {
      std::memcpy(Left, Filled.data(), Length);
      std::memcpy(Right, Filled.data(), Length);
      EXPECT_EQ(CompareMem(Left, Right, Length), 0) << "length " << Length;
      Right[Length - 1] ^= 0x80;
      EXPECT_EQ(CompareMem(Left, Right, Length), INTN(Left[Length - 1]) - INTN(Right[Length - 1]))
          << "length " << Length;
      Right[0] ^= 0x81;
      EXPECT_EQ(CompareMem(Left, Right, Length), INTN(Left[0]) - INTN(Right[0])) << "length " << Length;
    }
  }
}

TEST_F(Memory, IsZeroBufferLooksAtEveryByte) {
  alignas(8) UINT8 Buffer[37] = {};
  EXPECT_TRUE(IsZeroBuffer(Buffer, 0));
  EXPECT_TRUE(IsZeroBuffer(Buffer + 1, 36));
  for (size_t At : {1, 8, 20, 36}) {
    Buffer[At] = 4;
    EXPECT_FALSE(IsZeroBuffer(Buffer + 1, 36)) << At;
    Buffer[At] = 0;
  }
}

TEST_F(Memory, ScansFindTheFirstMatchOrNothing) {
  alignas(4) UINT8 Bytes[12] = {1, 2, 3, 4, 5, 3, 0, 0, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(ScanMem8(Bytes, sizeof(Bytes), 3), Bytes + 2);
  EXPECT_EQ(ScanMem8(Bytes, sizeof(Bytes), 9), nullptr);
  EXPECT_EQ(ScanMem8(Bytes, 0, 1), nullptr);
  EXPECT_EQ(ScanMem16(Bytes, sizeof(Bytes), 0x0403), Bytes + 2);
  EXPECT_EQ(ScanMem16(Bytes, sizeof(Bytes), 0x0302), nullptr);  // only at even offsets
  EXPECT_EQ(ScanMem32(Bytes, sizeof(Bytes), 0x12345678), Bytes + 8);
}

TEST_F(Memory, GuidsCompareAndCopyAsTwoWordsAtAnyAlignment) {
  const GUID A = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  UINT8 Storage[17];
  GUID *Unaligned = reinterpret_cast<GUID *>(Storage + 1);
  EXPECT_EQ(CopyGuid(Unaligned, &A), Unaligned);
  EXPECT_TRUE(CompareGuid(Unaligned, &A));
  GUID B = A;
  B.Data4[7] = 9;
  EXPECT_FALSE(CompareGuid(&A, &B));
  const GUID Zero = {};
  EXPECT_TRUE(IsZeroGuid(&Zero));
  EXPECT_FALSE(IsZeroGuid(&A));
}

TEST_F(Memory, FindGuidInBufferLooksOnlyAtSixteenByteSteps) {
  alignas(16) UINT8 Buffer[64] = {};
  const GUID Wanted = {0xCAFEBABE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::memcpy(Buffer + 8, &Wanted, sizeof(Wanted));  // not on a step: not found
  EXPECT_EQ(FindGuidInBuffer(Buffer, sizeof(Buffer), &Wanted), nullptr);
  std::memcpy(Buffer + 32, &Wanted, sizeof(Wanted));
  EXPECT_EQ(FindGuidInBuffer(Buffer, sizeof(Buffer), &Wanted), Buffer + 32);
}

#if !QOR_RELEASE_OLDER
TEST_F(Memory, BrokenPreconditionsAreAssertionFailures) {
  // Natively an assertion returns, so each call here must stay harmless after it.
  dev::AssertionCatcher Catcher;
  alignas(16) UINT8 Buffer[32] = {};
  const GUID Zero = {};
  // The report keeps the wrapper's registers: after it the fill goes on with the arguments given.
  EXPECT_EQ(SetMem16(Buffer + 1, 2, 0x1234), Buffer + 1);
  EXPECT_EQ(SetMem32(Buffer + 8, 6, 0xA1B2C3D4), Buffer + 8);
  FindGuidInBuffer(Buffer, 20, &Zero);
  ASSERT_EQ(Catcher.Count(), 3u);
  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + 14),
            (std::vector<UINT8>{0, 0x34, 0x12, 0, 0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0}));
  EXPECT_NE(Catcher.Texts()[0].find("((UINTN)Buffer & (sizeof (Value) - 1)) == 0"), std::string::npos)
      << Catcher.Texts()[0];
  EXPECT_NE(Catcher.Texts()[2].find("(Length & (sizeof (*Guid) - 1)) == 0"), std::string::npos);
}
#endif

}  // namespace

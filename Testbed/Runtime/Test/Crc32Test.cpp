// CalculateCrc32 against zlib's crc32, and its parameter checks; the monotonic count.
#include <zlib.h>

#include "Crc32.h"
#include "RuntimeFixture.h"

namespace testbed {
namespace {

// Checks CRC-32 results against independent references: zlib's crc32 and the well-known check
// value of "123456789". CalculateCrc32 is reached through the installed boot services table, while
// Crc32 is called directly, also with an earlier result as its start value. The last two tests
// look at the runtime table's own checksum and at the monotonic count shared by a boot service and
// a runtime service.
TEST(Crc32, MatchesZlib) {
  RuntimeMachineForTest M;
  std::vector<std::string> Inputs = {"a", "123456789", std::string(1, '\0'), std::string(4096, '\xA5')};
  std::string Mixed;
  for (int Index = 0; Index < 1000; Index++) {
    // The shifted term keeps the bytes from simply repeating every 256: index 0 gives 0x00, but
    // index 256 gives 1792 + 32 = 1824, which is 0x20 as a byte.
    Mixed.push_back(static_cast<char>(Index * 7 + (Index >> 3)));
  }
  Inputs.push_back(Mixed);
  for (const std::string &Input : Inputs) {
    UINT32 Crc = 0;
    ASSERT_EQ(M.Bs.CalculateCrc32(const_cast<char *>(Input.data()), Input.size(), &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, crc32(0, reinterpret_cast<const Bytef *>(Input.data()), Input.size())) << Input.size();
  }
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  // In two pieces.
  EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0xCBF43926u);
}

TEST(Crc32, RejectsBadParameters) {
  RuntimeMachineForTest M;
  UINT32 Crc = 0;
  char Byte = 'x';
  EXPECT_EQ(M.Bs.CalculateCrc32(nullptr, 1, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Bs.CalculateCrc32(&Byte, 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Bs.CalculateCrc32(&Byte, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST(Crc32, RuntimeTableHeaderCarriesItsCrc) {
  RuntimeMachineForTest M;
  EFI_RUNTIME_SERVICES Copy = M.Rt;
  UINT32 Stored = Copy.Hdr.CRC32;
  // The header checksum is taken with its own field as zero, so the field is cleared before
  // hashing, in a copy that leaves the installed table intact.
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(&Copy, sizeof(Copy)), Stored);
  EXPECT_EQ(M.Rt.Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
}

TEST(MonotonicCount, IncreasesAndHighHalfMovesOn) {
  RuntimeMachineForTest M;
  UINT64 First = 0, Second = 0;
  ASSERT_EQ(M.Bs.GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(M.Bs.GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First + 1);
  UINT32 High = 0;
  ASSERT_EQ(M.Rt.GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  // If First were 0x100000005, High would have to be 2, and Third would then be at least
  // 0x200000000, past Second whatever its low half.
  EXPECT_EQ(High, (First >> 32) + 1);
  UINT64 Third = 0;
  ASSERT_EQ(M.Bs.GetNextMonotonicCount(&Third), EFI_SUCCESS);
  EXPECT_EQ(Third >> 32, High);
  EXPECT_GT(Third, Second);
  EXPECT_EQ(M.Bs.GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Rt.GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace testbed

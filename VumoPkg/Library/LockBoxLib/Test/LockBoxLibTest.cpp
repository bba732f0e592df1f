// The lock box read back: the entry search, each of RestoreLockBox's answers, the in-place
// restore of every entry, the checks that keep damaged entries from being copied, and the
// constructor's signature.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "LockBoxPage.h"

using namespace lockboxtest;

namespace {

const GUID kFirst = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kSecond = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
const GUID kThird = {0x77777777, 0x8888, 0x9999, {9, 9, 9, 9, 9, 9, 9, 9}};
const GUID kAbsent = {0xDEADBEEF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Homes and saved copies in the mapped layout.
constexpr uint64_t kHomes = kDataArea, kCopies = kDataArea + 0x100000;
uint8_t *At(uint64_t Address) { return (uint8_t *) (uintptr_t) Address; }

class LockBoxLib : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(MapPage(Error)) << Error;
    testbed::devices::ResetDevices();
    testbed::devices::ResetProcessor();
    SetAddressWidth(36);
    ClearPage();
    std::memset(At(kHomes), 0xEE, 0x1000);
    for (unsigned Index = 0; Index < 0x1000; Index++) {
      At(kCopies)[Index] = (uint8_t) Index;
    }
  }
  void TearDown() override { testbed::devices::ResetProcessor(); }
};

TEST_F(LockBoxLib, FindEntryStopsAtTheFirstFreeEntryOrTheEndOfThePage) {
  SetEntry(0, kFirst, kHomes, kCopies, 16, 0);
  SetEntry(1, kSecond, kHomes, kCopies, 16, 0);
  EXPECT_EQ(LockBoxFindEntry(&kSecond), Entry(1));
  EXPECT_EQ(LockBoxFindEntry(&kAbsent), Entry(2));  // the first free one
  // An empty first entry hides everything behind it.
  Entry(0)->Size = 0;
  EXPECT_EQ(LockBoxFindEntry(&kSecond), Entry(0));
  UINTN Length = 16;
  uint8_t Buffer[16];
  EXPECT_EQ(RestoreLockBox(&kSecond, Buffer, &Length), RETURN_NOT_FOUND);
  // A full page: the last entry is still found, an absent GUID is not, and nothing past the page
  // is read.
  for (unsigned Index = 0; Index < kEntryCount; Index++) {
    SetEntry(Index, kFirst, kHomes, kCopies, 4, 0);
  }
  Entry(kEntryCount - 1)->Guid = kThird;
  EXPECT_EQ(LockBoxFindEntry(&kThird), Entry(kEntryCount - 1));
  EXPECT_EQ(LockBoxFindEntry(&kAbsent), nullptr);
  EXPECT_EQ(RestoreLockBox(&kAbsent, Buffer, &Length), RETURN_NOT_FOUND);
}

TEST_F(LockBoxLib, RestoreLockBoxAnswers) {
  SetEntry(0, kFirst, kHomes, kCopies, 16, 0);                                              // into a buffer only
  SetEntry(1, kSecond, kHomes + 0x100, kCopies + 0x100, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  struct Case {
    const char *Name;
    const GUID *Guid;
    bool WithBuffer;
    bool WithLength;
    UINTN Length;
    RETURN_STATUS Status;
    UINTN LengthAfter;
    bool BufferFilled;
    bool HomeFilled;
  };
  const Case Cases[] = {
      {"no GUID", nullptr, true, true, 16, RETURN_INVALID_PARAMETER, 16, false, false},
      {"a buffer without a length", &kFirst, true, false, 0, RETURN_INVALID_PARAMETER, 0, false, false},
      {"a length without a buffer", &kFirst, false, true, 16, RETURN_INVALID_PARAMETER, 16, false, false},
      {"an absent GUID", &kAbsent, true, true, 16, RETURN_NOT_FOUND, 16, false, false},
      {"no buffer, not in place", &kFirst, false, false, 0, RETURN_WRITE_PROTECTED, 0, false, false},
      {"a length of 4 for 16 bytes", &kFirst, true, true, 4, RETURN_BUFFER_TOO_SMALL, 16, false, false},
      {"a larger buffer", &kFirst, true, true, 64, RETURN_SUCCESS, 16, true, false},
      {"the exact size", &kSecond, true, true, 16, RETURN_SUCCESS, 16, true, false},
      {"in place", &kSecond, false, false, 0, RETURN_SUCCESS, 0, false, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::memset(At(kHomes), 0xEE, 0x1000);
    std::vector<uint8_t> Buffer(64, 0xCC);
    UINTN Length = C.Length;
    EXPECT_EQ(RestoreLockBox(C.Guid, C.WithBuffer ? Buffer.data() : nullptr, C.WithLength ? &Length : nullptr), C.Status);
    EXPECT_EQ(Length, C.LengthAfter);
    const uint64_t Copy = C.Guid == &kSecond ? kCopies + 0x100 : kCopies;
    EXPECT_EQ(std::memcmp(Buffer.data(), At(Copy), 16) == 0, C.BufferFilled);
    EXPECT_EQ(Buffer[16], 0xCC);  // never more than the entry
    EXPECT_EQ(std::memcmp(At(kHomes + 0x100), At(kCopies + 0x100), 16) == 0, C.HomeFilled);
    EXPECT_EQ(At(kHomes + 0x110)[0], 0xEE);
    EXPECT_EQ(At(kHomes)[0], 0xEE);  // the first entry has no place of its own
  }
}

TEST_F(LockBoxLib, RestoreAllCopiesEveryInPlaceEntryUpToTheFirstFreeOne) {
  SetEntry(0, kFirst, kHomes, kCopies, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  SetEntry(1, kSecond, kHomes + 0x100, kCopies + 0x100, 8, 0);
  SetEntry(2, kThird, kHomes + 0x200, kCopies + 0x200, 24, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  SetEntry(4, kAbsent, kHomes + 0x300, kCopies + 0x300, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);  // behind a free one
  EXPECT_EQ(RestoreAllLockBoxInPlace(), RETURN_SUCCESS);
  EXPECT_EQ(std::memcmp(At(kHomes), At(kCopies), 8), 0);
  EXPECT_EQ(At(kHomes + 8)[0], 0xEE);
  EXPECT_EQ(At(kHomes + 0x100)[0], 0xEE);
  EXPECT_EQ(std::memcmp(At(kHomes + 0x200), At(kCopies + 0x200), 24), 0);
  EXPECT_EQ(At(kHomes + 0x218)[0], 0xEE);
  EXPECT_EQ(At(kHomes + 0x300)[0], 0xEE);
}

// Addresses the DXE phase never writes: ranges that wrap past 2^64 or reach past the 36-bit
// address width. Such an entry is not found, and one anywhere in the page stops the in-place
// restore before anything is copied.
TEST_F(LockBoxLib, DamagedEntriesAreNeverCopied) {
  const uint64_t Top = 1ull << 36;
  struct Case {
    const char *Name;
    uint64_t Home, Copy;
    bool Damaged;
  };
  const Case Cases[] = {
      {"home wraps", ~0ull - 7, kCopies, true},
      {"copy wraps", kHomes, ~0ull - 3, true},
      {"home past the width", Top - 8, kCopies, true},
      {"copy past the width", kHomes, Top, true},
      {"copy ends at the width", kHomes, Top - 16, false},
      {"home ends at the width", Top - 16, kCopies, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ClearPage();
    SetEntry(0, kFirst, kHomes + 0x100, kCopies + 0x100, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    SetEntry(1, kSecond, C.Home, C.Copy, 16, 0);
    std::memset(At(kHomes), 0xEE, 0x1000);
    // A length too small answers before any copy, so a sound entry far away is safe to ask.
    UINTN Length = 4;
    EXPECT_EQ(RestoreLockBox(&kSecond, At(kHomes), &Length), C.Damaged ? RETURN_NOT_FOUND : RETURN_BUFFER_TOO_SMALL);
    if (C.Damaged) {
      EXPECT_EQ(RestoreAllLockBoxInPlace(), RETURN_VOLUME_CORRUPTED);
      EXPECT_EQ(At(kHomes + 0x100)[0], 0xEE);  // the sound entry before it was not copied either
    }
  }
  // Without the extended leaf the width is 36 bits.
  testbed::devices::SetCpuid(0x80000000, 0, {0x80000001, 0, 0, 0});
  ClearPage();
  SetEntry(0, kFirst, kHomes, Top, 16, 0);
  UINTN Length = 16;
  EXPECT_EQ(RestoreLockBox(&kFirst, At(kHomes), &Length), RETURN_NOT_FOUND);
  SetAddressWidth(40);
  EXPECT_EQ(RestoreLockBox(&kFirst, At(kHomes), &(Length = 4)), RETURN_BUFFER_TOO_SMALL);
}

// A home inside the lock box page rewrites the entries behind it while they are restored: the
// entry it turned damaged is still refused.
TEST_F(LockBoxLib, AnEntryRewrittenDuringTheRestoreIsRefused) {
  LOCK_BOX_ENTRY Damaged = {kSecond, kHomes, ~0ull - 3, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE};
  std::memcpy(At(kCopies + 0x800), &Damaged, sizeof(Damaged));
  SetEntry(0, kFirst, (uint64_t) (uintptr_t) Entry(1), kCopies + 0x800, sizeof(LOCK_BOX_ENTRY),
           LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  SetEntry(1, kThird, kHomes, kCopies, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), RETURN_VOLUME_CORRUPTED);
  EXPECT_EQ(At(kHomes)[0], 0xEE);
}

TEST_F(LockBoxLib, InitWritesTheSignatureOnlyWhenItIsAbsent) {
  std::memset(Global(), 0x5A, 0x1000);
  ASSERT_EQ(LockBoxLibInit(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Global()->Signature, LOCK_BOX_GLOBAL_SIGNATURE);
  EXPECT_EQ(Global()->WriterField1, 0x5A5A5A5Au);  // the rest is the writer's
  EXPECT_EQ(Entry(0)->Size, 0x5A5A5A5Au);
  // With the signature present the page is not written at all: read-only, it would fault.
  ASSERT_EQ(mprotect(Global(), 0x1000, PROT_READ), 0);
  EXPECT_EQ(LockBoxLibInit(nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(mprotect(Global(), 0x1000, PROT_READ | PROT_WRITE), 0);
}

}  // namespace

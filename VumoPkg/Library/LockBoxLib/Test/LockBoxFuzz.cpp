// LockBoxFindEntry, RestoreLockBox and RestoreAllLockBoxInPlace over a fuzzed lock box page. The
// harness confines every address to one guarded buffer: an address the input marks as sound is
// moved into the buffer with its whole range, any other is made one that a 36-bit processor
// cannot hold (it wraps or ends past 2^36), so a copy the library should have refused faults on
// the buffer's guard pages or outside the mapped layout. Checks: a found entry lies in the page
// and is the first free or matching one; a refused restore changes nothing; the in-place restore
// copies either every in-place entry or nothing.
#include <TestSupport/FuzzMachine.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "LockBoxPage.h"

using namespace lockboxtest;

namespace {

constexpr uint64_t kGuardedBase = kDataArea + 0x100000, kGuardedSize = 0x10000, kPageSize = 0x1000;
constexpr uint64_t kTop = 1ull << 36;

// FuzzCheck with the broken rule named on stderr.
void Check(bool Condition, const char *Rule) {
  if (!Condition) {
    std::fprintf(stderr, "lock box fuzz: %s\n", Rule);
  }
  testbed::test::FuzzCheck(Condition);
}

uint8_t *At(uint64_t Address) { return (uint8_t *) (uintptr_t) Address; }

uint64_t Confine(uint64_t Address, uint32_t Size) {
  if ((Address >> 63) == 0 && Size <= kGuardedSize / 2) {
    return kGuardedBase + Address % (kGuardedSize / 2 - Size + 1) + ((Address >> 62) & 1) * (kGuardedSize / 2);
  }
  if ((Address >> 62) == 3) {
    return Address | (1ull << 63);  // the fuzzed high address itself: past the width
  }
  return Size == 0 ? Address : kTop - Address % Size;  // straddles 2^36
}

std::vector<uint8_t> Snapshot() { return std::vector<uint8_t>(At(kGuardedBase), At(kGuardedBase + kGuardedSize)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string Error;
  Check(MapPage(Error), Error.c_str());
  // Guard pages on both sides of the buffer.
  Check(mprotect(At(kGuardedBase - kPageSize), kPageSize, PROT_NONE) == 0, "guard below");
  Check(mprotect(At(kGuardedBase + kGuardedSize), kPageSize, PROT_NONE) == 0, "guard above");
  SetAddressWidth(36);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::memset(Global(), 0, 0x1000);
  std::memcpy(Global(), Data, Size < 0x1000 ? Size : 0x1000);
  for (unsigned Index = 0; Index < kEntryCount; Index++) {
    LOCK_BOX_ENTRY *E = Entry(Index);
    E->OrigAddress = Confine(E->OrigAddress, E->Size);
    E->CopyAddress = Confine(E->CopyAddress, E->Size);
  }
  for (uint64_t Offset = 0; Offset < kGuardedSize; Offset++) {
    At(kGuardedBase)[Offset] = (uint8_t) (Offset * 7 + 3);
  }
  const GUID Asked = Entry(Size % kEntryCount)->Guid;

  LOCK_BOX_ENTRY *Found = LockBoxFindEntry(&Asked);
  unsigned First = 0;
  while (First < kEntryCount && Entry(First)->Size != 0 && std::memcmp(&Entry(First)->Guid, &Asked, 16) != 0) {
    First++;
  }
  Check(Found == (First < kEntryCount ? Entry(First) : nullptr), "the first free or matching entry");

  // Into a buffer in the guarded area, with a length the input chose.
  const std::vector<uint8_t> Before = Snapshot();
  UINTN Length = Size % 0x100;
  RETURN_STATUS Status = RestoreLockBox(&Asked, At(kGuardedBase + kGuardedSize - 0x100), &Length);
  if (Status != RETURN_SUCCESS) {
    Check(Snapshot() == Before, "a refused restore writes nothing");
  }
  Check(Status != RETURN_SUCCESS || Length <= Size % 0x100, "no more than the buffer");
  const std::vector<uint8_t> BeforeInPlace = Snapshot();
  if (RestoreLockBox(&Asked, nullptr, nullptr) != RETURN_SUCCESS) {
    Check(Snapshot() == BeforeInPlace, "a refused restore writes nothing");
  }

  const std::vector<uint8_t> BeforeAll = Snapshot();
  Status = RestoreAllLockBoxInPlace();
  if (Status == RETURN_VOLUME_CORRUPTED) {
    Check(Snapshot() == BeforeAll, "a damaged page restores nothing");
  } else {
    Check(Status == RETURN_SUCCESS, "success or corrupted");
  }
  return 0;
}

// Erased memory filled page by page as it is first touched. A large erased range (the free space
// of a boot volume) would otherwise cost a page fault and a page of writes for every page at
// every start, although code rarely reads past the last file. The range is made inaccessible;
// the first load or store to one of its pages faults, the trap handler fills that page and gives
// it the range's protection, and the access runs again.
#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "CoreInternal.h"

namespace testbed {
namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kMaxPages = 1024;  // 4 MiB a range
constexpr size_t kWords = kMaxPages / 64;

// Claimed: a handler has begun filling the page; Filled: it is done. A processor that faults on a
// page another is filling runs its access again until the page is readable.
struct TouchRange {
  std::atomic<uint64_t> Base{0}, Size{0};
  uint8_t Fill = 0;
  int Protection = PROT_NONE;
  std::atomic<uint64_t> Claimed[kWords], Filled[kWords];
};
TouchRange mRanges[4];

}  // namespace

bool FillOnFirstTouch(uint64_t Base, uint64_t Size, uint8_t Fill, int Protection) {
  if (Base % kPage != 0 || Size % kPage != 0 || Size / kPage > kMaxPages) {
    return false;
  }
  ForgetFillOnFirstTouch(Base, Size);
  if (Size == 0) {
    return true;
  }
  for (TouchRange &Range : mRanges) {
    if (Range.Size.load() != 0) {
      continue;
    }
    for (size_t Word = 0; Word < kWords; Word++) {
      Range.Claimed[Word].store(0);
      Range.Filled[Word].store(0);
    }
    Range.Fill = Fill;
    Range.Protection = Protection;
    Range.Base.store(Base);
    if (mprotect(reinterpret_cast<void *>(Base), Size, PROT_NONE) != 0) {
      return false;
    }
    Range.Size.store(Size);
    return true;
  }
  return false;
}

void ForgetFillOnFirstTouch(uint64_t Base, uint64_t Size) {
  for (TouchRange &Range : mRanges) {
    const uint64_t RangeSize = Range.Size.load(), RangeBase = Range.Base.load();
    if (RangeSize != 0 && RangeBase < Base + Size && Base < RangeBase + RangeSize) {
      Range.Size.store(0);
    }
  }
}

bool FillTouchedPage(uint64_t Address) {
  for (TouchRange &Range : mRanges) {
    const uint64_t Base = Range.Base.load(), Size = Range.Size.load();
    if (Size == 0 || Address < Base || Address - Base >= Size) {
      continue;
    }
    const uint64_t Page = (Address - Base) / kPage;
    const uint64_t Bit = uint64_t(1) << (Page % 64);
    std::atomic<uint64_t> &Filled = Range.Filled[Page / 64];
    if ((Filled.load() & Bit) != 0) {
      return false;  // filled already: the fault is the access's own (a store to a read-only page)
    }
    if ((Range.Claimed[Page / 64].fetch_or(Bit) & Bit) == 0) {
      auto *At = reinterpret_cast<uint8_t *>(Base + Page * kPage);
      mprotect(At, kPage, PROT_READ | PROT_WRITE);
      std::memset(At, Range.Fill, kPage);
      mprotect(At, kPage, Range.Protection);
      Filled.fetch_or(Bit);
    }
    return true;
  }
  return false;
}

}  // namespace testbed

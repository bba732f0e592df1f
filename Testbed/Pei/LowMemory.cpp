// The fixed low-memory layout, mapped inside the process at its own addresses: below 1 MiB, and
// from 0x800000 (SEC's page tables, the lock box, temporary RAM, the volumes, permanent memory)
// up to the top of low RAM. The memory is readable, writable and executable, as RAM is, and
// reserved lazily: untouched pages cost nothing.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <Testbed/Core.h>

#include "PeiInternal.h"

namespace testbed::pei {
namespace {

uint64_t mMappedTop = 0;

std::string MinimumAddressSetting() {
  std::ifstream In("/proc/sys/vm/mmap_min_addr");
  std::string Value;
  In >> Value;
  return Value.empty() ? "unknown" : Value;
}

bool MapRange(uint64_t Base, uint64_t End, std::string &Error) {
  void *At = mmap(reinterpret_cast<void *>(Base), End - Base, PROT_READ | PROT_WRITE | PROT_EXEC,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (At == reinterpret_cast<void *>(Base)) {
    return true;
  }
  int Cause = errno;
  if (At != MAP_FAILED) {
    munmap(At, End - Base);  // an old kernel that ignores the flag put it elsewhere
  }
  char Text[256];
  std::snprintf(Text, sizeof(Text),
                "cannot map the low-memory range [0x%llx, 0x%llx): %s (vm.mmap_min_addr is %s; the layout needs 4096 "
                "or less, and the range must be free in this process)",
                static_cast<unsigned long long>(Base), static_cast<unsigned long long>(End), std::strerror(Cause),
                MinimumAddressSetting().c_str());
  Error = Text;
  return false;
}

}  // namespace

bool MapLowMemory(uint64_t LowRamTop, std::string &Error) {
  LowRamTop &= ~0xFFFull;
  if (LowRamTop > kLowRamLimit) {
    LowRamTop = kLowRamLimit;
  }
  if (LowRamTop < kDxeVolumeBase + DxeVolumeSize(false) + 0x1000000) {
    Error = "the machine's low RAM is too small for the early-phase layout";
    return false;
  }
  if (mMappedTop == LowRamTop) {
    return true;
  }
  if (mMappedTop != 0) {
    // A different top: the layout is mapped again from scratch.
    RemoveImageMemory(kLowMemoryBase);
    RemoveImageMemory(kSecPageTablesBase);
    ForgetFillOnFirstTouch(kSecPageTablesBase, mMappedTop - kSecPageTablesBase);
    munmap(reinterpret_cast<void *>(kLowMemoryBase), kLowMemoryEnd - kLowMemoryBase);
    munmap(reinterpret_cast<void *>(kSecPageTablesBase), mMappedTop - kSecPageTablesBase);
    mMappedTop = 0;
  }
  if (!MapRange(kLowMemoryBase, kLowMemoryEnd, Error)) {
    return false;
  }
  if (!MapRange(kSecPageTablesBase, LowRamTop, Error)) {
    munmap(reinterpret_cast<void *>(kLowMemoryBase), kLowMemoryEnd - kLowMemoryBase);
    return false;
  }
  // Early-phase code runs from here: its privileged instructions are emulated.
  AddImageMemory(kLowMemoryBase, kLowMemoryEnd - kLowMemoryBase);
  AddImageMemory(kSecPageTablesBase, LowRamTop - kSecPageTablesBase);
  mMappedTop = LowRamTop;
  return true;
}

uint64_t MappedLowRamTop() { return mMappedTop; }

}  // namespace testbed::pei

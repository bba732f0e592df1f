// The lock box page for the library's tests and fuzz target: mapped at its fixed address of the
// low-memory layout, with room for homes and saved copies at 16 MiB; entries written as the DXE
// phase would; the processor's address width set through the CPUID model.
#pragma once

#include <Testbed/Devices.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "../LockBoxLibInternal.h"

namespace lockboxtest {

constexpr uint64_t kPage = 0x806000;
constexpr uint64_t kDataArea = 0x1000000, kDataAreaSize = 0x200000;
constexpr unsigned kEntryCount = (0x1000 - sizeof(LOCK_BOX_GLOBAL)) / sizeof(LOCK_BOX_ENTRY);  // 92
static_assert(kEntryCount == 92, "a page holds 92 entries");

// Maps the page and the data area once; false with a message when the host refuses (see
// vm.mmap_min_addr).
inline bool MapPage(std::string &Error) {
  static bool Mapped = false;
  for (auto [Base, Size] : {std::pair{kPage, uint64_t(0x1000)}, std::pair{kDataArea, kDataAreaSize}}) {
    if (Mapped) {
      break;
    }
    void *At = mmap((void *) (uintptr_t) Base, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (At != (void *) (uintptr_t) Base) {
      char Text[96];
      std::snprintf(Text, sizeof(Text), "cannot map [0x%llx, +0x%llx) (see vm.mmap_min_addr)", (unsigned long long) Base,
                    (unsigned long long) Size);
      Error = Text;
      return false;
    }
  }
  Mapped = true;
  return true;
}

inline LOCK_BOX_GLOBAL *Global() { return (LOCK_BOX_GLOBAL *) (uintptr_t) kPage; }
inline LOCK_BOX_ENTRY *Entry(unsigned Index) { return (LOCK_BOX_ENTRY *) (Global() + 1) + Index; }

// An empty page with the signature (every entry free).
inline void ClearPage() {
  std::memset(Global(), 0, 0x1000);
  Global()->Signature = LOCK_BOX_GLOBAL_SIGNATURE;
}

inline void SetEntry(unsigned Index, const GUID &Guid, uint64_t Home, uint64_t Copy, uint32_t Size,
                     uint64_t Attributes) {
  *Entry(Index) = {Guid, Home, Copy, Size, Attributes};
}

// The processor's physical address width as CPUID 0x80000008 reports it.
inline void SetAddressWidth(unsigned Bits) {
  testbed::devices::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
  testbed::devices::SetCpuid(0x80000008, 0, {Bits, 0, 0, 0});
}

}  // namespace lockboxtest

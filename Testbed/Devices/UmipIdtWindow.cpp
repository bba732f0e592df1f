// The interrupt descriptor table as image code sees it. A user-mode sidt is answered by the
// kernel with a fixed base (kUmipIdtBase), so image code that reads the early-phase services
// slot below "its" IDT, or a descriptor in it, touches that kernel address and faults. This model
// claims the window around the fixed base and forwards each access to the same offset from the
// base the IDTR model holds, which lidt (trapped) and the processor layer set.
#include <cstring>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

constexpr uint64_t kWindowStart = kUmipIdtBase - kUmipIdtWindow;
constexpr uint64_t kWindowSize = 2 * kUmipIdtWindow;

// The real address behind a window address; 0 while no table has been loaded.
uint64_t Target(uint64_t Address) {
  const uint64_t Base = Idtr().Base;
  return Base == 0 ? 0 : Base + (Address - kUmipIdtBase);
}

}  // namespace

void InstallUmipIdtWindow() {
  RegisterMmio(kWindowStart, kWindowSize,
               MmioHandler{[](uint64_t Address, unsigned Width) -> uint64_t {
                             uint64_t At = Target(Address), Value = ~0ull;
                             if (At != 0) {
                               Value = 0;
                               std::memcpy(&Value, reinterpret_cast<const void *>(At), Width);
                             }
                             return Value;
                           },
                           [](uint64_t Address, unsigned Width, uint64_t Value) {
                             if (uint64_t At = Target(Address); At != 0) {
                               std::memcpy(reinterpret_cast<void *>(At), &Value, Width);
                             }
                           }});
}

}  // namespace testbed::devices

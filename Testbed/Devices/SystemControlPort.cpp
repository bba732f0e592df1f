// System control port A at 0x92: bit 1 gates address line 20 (the platform module turns it on
// with a read-OR-write), bit 0 is the fast reset, which is recorded and otherwise ignored.
#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

struct SystemControlState {
  uint8_t Value = 0;
  unsigned FastResets = 0;
};

SystemControlState &State() {
  static SystemControlState Instance;
  return Instance;
}

}  // namespace

uint8_t SystemControlPortA() { return State().Value; }

unsigned FastResetCount() { return State().FastResets; }

void InstallSystemControlPort() {
  State() = SystemControlState{};
  RegisterPorts(0x92, 1,
                PortHandler{[](uint16_t, unsigned) -> uint32_t { return State().Value; },
                            [](uint16_t, unsigned, uint32_t Value) {
                              State().Value = static_cast<uint8_t>(Value & ~1u);
                              State().FastResets += (Value & 1) != 0 ? 1 : 0;
                            }});
}

}  // namespace testbed::devices

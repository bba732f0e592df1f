// The ACPI power-management timer: a 24-bit up-counter at 3,579,545 Hz, read as 32 bits (bits
// 24-31 zero) at the port the power-management function decodes.
#include <chrono>

#include <Testbed/PmTimer.h>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

struct PmTimerState {
  uint64_t Base = 0;  // ticks at Origin (host clock) or the count itself (stepped)
  std::chrono::steady_clock::time_point Origin = std::chrono::steady_clock::now();
  uint32_t Step = 0;
  uint64_t Reads = 0;
  uint16_t Port = 0;
  bool Decoded = false;
};

PmTimerState &State() {
  static PmTimerState Instance;
  return Instance;
}

uint64_t Ticks() {
  PmTimerState &Timer = State();
  if (Timer.Step != 0) {
    return Timer.Base;
  }
  auto Elapsed = std::chrono::steady_clock::now() - Timer.Origin;
  uint64_t Nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count();
  return Timer.Base + (unsigned __int128)Nanoseconds * kPmTimerFrequency / 1000000000u;
}

uint32_t ReadRegister(uint16_t Port, unsigned Width) {
  PmTimerState &Timer = State();
  Timer.Reads++;
  uint32_t Count = uint32_t(Ticks() & kPmTimerMask);
  if (Timer.Step != 0) {
    Timer.Base += Timer.Step;
  }
  // Narrow reads see the bytes at their offset within the register.
  return Count >> (8 * (Port - Timer.Port));
}

}  // namespace

uint32_t PmTimerCount() {
  return uint32_t(Ticks() & kPmTimerMask);
}

void SetPmTimerCount(uint32_t Count) {
  PmTimerState &Timer = State();
  Timer.Base = Count & kPmTimerMask;
  Timer.Origin = std::chrono::steady_clock::now();
}

void AdvancePmTimer(uint64_t Ticks) {
  State().Base += Ticks;
}

void SetPmTimerStep(uint32_t TicksPerRead) {
  // Keep the count where it is while switching clocks.
  uint32_t Now = PmTimerCount();
  State().Step = TicksPerRead;
  SetPmTimerCount(Now);
}

uint64_t PmTimerReads() {
  return State().Reads;
}

void PlacePmTimer(uint16_t Port, bool Decoded) {
  PmTimerState &Timer = State();
  if (Timer.Decoded && Timer.Port != 0) {
    UnregisterPorts(Timer.Port, 4);
  }
  Timer.Port = Port;
  Timer.Decoded = Decoded && Port != 0;
  if (Timer.Decoded) {
    RegisterPorts(Port, 4, PortHandler{ReadRegister, nullptr});
  }
}

uint16_t PmTimerPort() {
  return State().Decoded ? State().Port : 0;
}

// Power-on: count 0, following the host clock. The decoding port is the host bridge's business
// (its installer runs first and places the timer).
void InstallPmTimer() {
  PmTimerState &Timer = State();
  Timer.Step = 0;
  Timer.Reads = 0;
  SetPmTimerCount(0);
}

}  // namespace testbed::devices

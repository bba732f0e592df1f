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
  uint16_t Pm1aControl = 0;
  SleepHandler Sleep;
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

// PM1a control at the timer's port - 4.
uint32_t ReadControl(uint16_t Port, unsigned Width) {
  return uint32_t(State().Pm1aControl) >> (8 * (Port - (State().Port - 4)));
}

void WriteControl(uint16_t Port, unsigned Width, uint32_t Value) {
  PmTimerState &Timer = State();
  const unsigned Shift = 8 * (Port - (Timer.Port - 4));
  const uint32_t Mask = (Width >= 2 ? 0xFFFFu : 0xFFu) << Shift;
  const uint16_t Written = uint16_t(((Timer.Pm1aControl & ~Mask) | ((Value << Shift) & Mask)) & 0xFFFF);
  constexpr uint16_t kSleepEnable = 1u << 13;
  Timer.Pm1aControl = Written & ~kSleepEnable;  // SLP_EN reads as 0
  if ((Written & kSleepEnable) != 0 && Timer.Sleep) {
    Timer.Sleep((Written >> 10) & 7);
  }
}

}  // namespace

SleepHandler SetSleepHandler(SleepHandler Handler) {
  SleepHandler Previous = std::move(State().Sleep);
  State().Sleep = std::move(Handler);
  return Previous;
}

uint16_t Pm1aControl() {
  return State().Pm1aControl;
}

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
    UnregisterPorts(Timer.Port - 4, 2);
  }
  Timer.Port = Port;
  Timer.Decoded = Decoded && Port != 0;
  if (Timer.Decoded) {
    RegisterPorts(Port, 4, PortHandler{ReadRegister, nullptr});
    RegisterPorts(Port - 4, 2, PortHandler{ReadControl, WriteControl});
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
  Timer.Pm1aControl = 0;
  SetPmTimerCount(0);
}

}  // namespace testbed::devices

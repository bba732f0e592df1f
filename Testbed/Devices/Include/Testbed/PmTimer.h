// The ACPI power-management timer model: a 24-bit counter at 3,579,545 Hz that the chipset's
// power-management function decodes at its I/O base + 8. Host code.
//
// By default the count follows the host's monotonic clock. With a step set, it is a virtual
// clock instead: it moves only by that many ticks at every read of the register (and by
// AdvancePmTimer), so busy-waits finish and their lengths are exact.
#pragma once

#include <cstdint>
#include <functional>

namespace testbed::devices {

constexpr uint32_t kPmTimerFrequency = 3579545;
constexpr uint32_t kPmTimerMask = 0xFFFFFF;

uint32_t PmTimerCount();                 // the current count, without advancing a stepped clock
void SetPmTimerCount(uint32_t Count);    // e.g. just below the wrap
void AdvancePmTimer(uint64_t Ticks);
void SetPmTimerStep(uint32_t TicksPerRead);  // 0: follow the host clock
uint64_t PmTimerReads();                 // register reads since the last reset

// Where the timer register decodes; called by the host-bridge model when the power-management
// base or enable bit changes. Port 0 or Decoded false: nowhere.
void PlacePmTimer(uint16_t Port, bool Decoded);
uint16_t PmTimerPort();

// PM1a control, 16 bits at the power-management base + 4 (decoded with the timer): a write with
// SLP_EN (bit 13) calls the sleep handler with SLP_TYP (bits 10-12); the register keeps the rest.
using SleepHandler = std::function<void(unsigned SleepType)>;
SleepHandler SetSleepHandler(SleepHandler Handler);  // returns the previous one
uint16_t Pm1aControl();

}  // namespace testbed::devices

// Shared by the timer library tests: a stepped PM timer, so busy-waits are exact.
#pragma once

#include <Testbed/PmTimer.h>

namespace timertest {

// Ticks the counter moved while Action ran, with the counter advancing Step ticks per read.
template <typename Fn>
uint32_t TicksDuring(uint32_t Start, uint32_t Step, Fn Action) {
  namespace dev = testbed::devices;
  dev::SetPmTimerStep(Step);
  dev::SetPmTimerCount(Start);
  Action();
  return (dev::PmTimerCount() - Start) & dev::kPmTimerMask;
}

}  // namespace timertest

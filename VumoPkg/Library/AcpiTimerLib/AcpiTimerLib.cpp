// The ACPI power-management timer as performance counter and delay source (both instances).
#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

#include "AcpiTimerLibInternal.h"

UINT32 EFIAPI ReadAcpiTimerTick(VOID) {
  return IoRead32(InternalAcpiTimerIoAddress());
}

UINT64 EFIAPI ReadPerformanceCounter(VOID) {
  return ReadAcpiTimerTick() & ACPI_TIMER_COUNT_MASK;
}

UINT64 EFIAPI GetPerformanceCounterRange(UINT64 *StartValue, UINT64 *EndValue) {
  if (StartValue != NULL) {
    *StartValue = 0;
  }
  if (EndValue != NULL) {
    *EndValue = ACPI_TIMER_COUNT_MASK;
  }
  return ACPI_TIMER_FREQUENCY;
}

// A pass of at most 2^22 ticks stays within half the counter's period, so bit 23 of
// (target - count) turns from clear to set exactly when the count passes the target, across the
// counter's wrap.
VOID EFIAPI AcpiTimerDelayTicks(UINT32 Delay) {
  UINT32 Passes = Delay >> 22;
  UINT32 Ticks = Delay & (BIT22 - 1);
  for (;;) {
    UINT32 Target = (ReadAcpiTimerTick() + Ticks) & ACPI_TIMER_COUNT_MASK;
    while (((Target - ReadAcpiTimerTick()) & BIT23) == 0) {
      CpuPause();
    }
    if (Passes == 0) {
      break;
    }
    Passes--;
    Ticks = BIT22;
  }
}

UINTN EFIAPI DelayMicroseconds(UINTN MicroSeconds) {
  AcpiTimerDelayTicks((UINT32)DivU64x32(MultU64x32(MicroSeconds, ACPI_TIMER_FREQUENCY), 1000000u));
  return MicroSeconds;
}

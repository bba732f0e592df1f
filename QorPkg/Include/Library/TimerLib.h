// Time through the ACPI power-management timer: a 24-bit counter at 3,579,545 Hz in the chipset's
// power-management I/O block, used as the performance counter and for busy-wait delays. The
// timer library's constructor finds the timer's port from the host bridge's power-management
// base register.
#pragma once

#include <Base.h>

#define ACPI_TIMER_FREQUENCY 3579545u
#define ACPI_TIMER_COUNT_MASK 0xFFFFFFu

// The timer register, 32 bits (the count is in bits 0-23).
UINT32 EFIAPI ReadAcpiTimerTick(VOID);
// The timer count.
UINT64 EFIAPI ReadPerformanceCounter(VOID);
// Start 0 and end 0xFFFFFF to the optional outputs; returns the frequency in Hz.
UINT64 EFIAPI GetPerformanceCounterRange(UINT64 *StartValue, UINT64 *EndValue);
// Busy-waits that many timer ticks, across the counter's wrap.
VOID EFIAPI AcpiTimerDelayTicks(UINT32 Delay);
// Busy-waits; returns its argument.
UINTN EFIAPI DelayMicroseconds(UINTN MicroSeconds);

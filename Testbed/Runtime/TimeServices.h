// Calendar arithmetic for GetTime and SetTime.
#pragma once

#include <Uefi.h>

#include <cstdint>

namespace testbed {

// EFI_SUCCESS when every field of Time is in the range UEFI gives it, EFI_INVALID_PARAMETER
// otherwise (pad fields are not checked).
EFI_STATUS ValidateEfiTime(const EFI_TIME &Time);

// Nanoseconds since 1970-01-01 00:00:00 of the time's wall-clock fields (its time zone and
// daylight fields are not applied), and back; results are kept within the years 1900 to 9999.
// 128 bits: years 1900 to 9999 lie beyond what 64-bit nanoseconds reach.
using Nanoseconds128 = __int128;
Nanoseconds128 EfiTimeToNanoseconds(const EFI_TIME &Time);
EFI_TIME NanosecondsToEfiTime(Nanoseconds128 Nanoseconds, int16_t TimeZone, uint8_t Daylight);

}  // namespace testbed

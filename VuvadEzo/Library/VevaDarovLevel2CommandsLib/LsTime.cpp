// ls: file times shown in the machine's local time zone.
#include "Level2CommandsInternal.h"

namespace {

constexpr UINT8 mMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

BOOLEAN IsLeapYear(UINT16 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

INT32 MonthLength(INT32 Month, UINT16 Year) {
  // Month 0 is December of the year before (31 days, like January).
  INT32 Index = ((Month - 1) % 12 + 12) % 12;
  return Index == 1 && IsLeapYear(Year) ? 29 : mMonthLengths[Index];
}

// Rounds toward minus infinity, where C++ division rounds toward zero: -30 minutes becomes hour -1
// with 30 minutes left, not hour 0 with -30.
INT32 FloorDivide(INT32 Value, INT32 Divisor) {
  INT32 Quotient = Value / Divisor;
  return (Value % Divisor != 0 && (Value < 0) != (Divisor < 0)) ? Quotient - 1 : Quotient;
}

INT32 FloorModulo(INT32 Value, INT32 Divisor) { return Value - FloorDivide(Value, Divisor) * Divisor; }

}  // namespace

VOID EFIAPI ConvertToLocalZone(EFI_TIME *Time, INT16 LocalZone) {
  if (Time->TimeZone == LocalZone) {
    return;
  }
  // TimeZone is the number of minutes to add to local time to get UTC, so this difference moves
  // the time from its own zone into LocalZone. From zone 0 to zone 60, 00:30 on 1 March gives
  // minute 30, hour 23 and day 0.
  INT32 Minutes = Time->Minute + (Time->TimeZone - LocalZone);
  Time->Minute = static_cast<UINT8>(FloorModulo(Minutes, 60));
  INT32 Hours = Time->Hour + FloorDivide(Minutes, 60);
  Time->Hour = static_cast<UINT8>(FloorModulo(Hours, 24));
  INT32 Days = Time->Day + FloorDivide(Hours, 24);
  INT32 Month = Time->Month;
  // Day 0 is the last day of the month before, so that month's length is added: 0 + 28 in 2023, 0
  // + 29 in 2024.
  if (Days <= 0) {
    Month--;
    Days += MonthLength(Month, Time->Year);
  } else if (Days > MonthLength(Month, Time->Year)) {
    Days -= MonthLength(Month, Time->Year);
    Month++;
  }
  Time->Day = static_cast<UINT8>(Days);
  if (Month < 1) {
    Month = 12;
    Time->Year--;
  } else if (Month > 12) {
    Month = 1;
    Time->Year++;
  }
  Time->Month = static_cast<UINT8>(Month);
}

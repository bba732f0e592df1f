// Calendar arithmetic (proleptic Gregorian calendar, days counted from 1970-01-01).
#include "TimeServices.h"

namespace testbed {
namespace {

// Converts between calendar fields and a signed nanosecond count, going through a day number on
// the way. Both directions use years that start in March, which puts the leap day at the very end
// of a year, and group them into 400-year eras of 146097 days. EfiTimeToNanoseconds does not check
// its input, so a time from outside has to pass ValidateEfiTime first.
constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

constexpr bool IsLeapYear(int64_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

constexpr unsigned DaysInMonth(int64_t Year, unsigned Month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Days from 1970-01-01 to Year-Month-Day.
constexpr int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  // January and February belong to the March-based year before. The era division below rounds down
  // for negative years too: year -1 falls in era -1, as its year 399.
  Year -= Month <= 2;
  int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  int64_t YearOfEra = Year - Era * 400;
  // March becomes month 0 and February month 11, and (153 * m + 2) / 5 gives the days before month
  // m: 0, 31, 61, 92. For 2000-03-01 the era is 5 and the other terms are 0, so the result is 5 *
  // 146097 - 719468 = 11017.
  int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}
static_assert(DaysFromCivil(1970, 1, 1) == 0 && DaysFromCivil(2000, 3, 1) == 11017, "civil day count");

constexpr void CivilFromDays(int64_t Days, int64_t *Year, unsigned *Month, unsigned *Day) {
  Days += 719468;
  int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  int64_t DayOfEra = Days - Era * 146097;
  // Takes the leap days out before dividing by 365, so that the last day of a leap year does not
  // spill into the next one. Day 1460 of an era gives (1460 - 1) / 365 = year 3 and day 365 of
  // that year, which is 29 February.
  int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  *Day = static_cast<unsigned>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  *Month = static_cast<unsigned>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  *Year = YearOfEra + Era * 400 + (*Month <= 2);
}

}  // namespace

EFI_STATUS ValidateEfiTime(const EFI_TIME &Time) {
  // The month is tested before DaysInMonth runs, because that function indexes its table with
  // Month - 1.
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 ||
      Time.Day > DaysInMonth(Time.Year, Time.Month) || Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59 ||
      Time.Nanosecond > 999999999u) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Time.TimeZone < -1440 || Time.TimeZone > 1440) && Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

Nanoseconds128 EfiTimeToNanoseconds(const EFI_TIME &Time) {
  int64_t Seconds = DaysFromCivil(Time.Year, Time.Month, Time.Day) * kSecondsPerDay + Time.Hour * 3600 +
                    Time.Minute * 60 + Time.Second;
  // Widened before the multiplication, since the product can exceed 64 bits.
  return Nanoseconds128(Seconds) * kNanosecondsPerSecond + Time.Nanosecond;
}

EFI_TIME NanosecondsToEfiTime(Nanoseconds128 Nanoseconds, int16_t TimeZone, uint8_t Daylight) {
  // Keep the result inside the years UEFI allows.
  const Nanoseconds128 Lowest = Nanoseconds128(DaysFromCivil(1900, 1, 1) * kSecondsPerDay) * kNanosecondsPerSecond;
  const Nanoseconds128 Highest =
      Nanoseconds128(DaysFromCivil(10000, 1, 1) * kSecondsPerDay) * kNanosecondsPerSecond - 1;
  if (Nanoseconds < Lowest) {
    Nanoseconds = Lowest;
  } else if (Nanoseconds > Highest) {
    Nanoseconds = Highest;
  }
  int64_t Seconds = static_cast<int64_t>(Nanoseconds / kNanosecondsPerSecond);
  int64_t Fraction = static_cast<int64_t>(Nanoseconds % kNanosecondsPerSecond);
  // Division truncates toward zero, so times before 1970 leave negative remainders, which are
  // borrowed from the next larger unit here and again for the days. For -1 ns this gives second -1
  // with fraction 999999999, then day -1 with second 86399: 1969-12-31 23:59:59.999999999.
  if (Fraction < 0) {
    Fraction += kNanosecondsPerSecond;
    Seconds--;
  }
  int64_t Days = Seconds / kSecondsPerDay;
  int64_t InDay = Seconds % kSecondsPerDay;
  if (InDay < 0) {
    InDay += kSecondsPerDay;
    Days--;
  }
  int64_t Year;
  unsigned Month, Day;
  CivilFromDays(Days, &Year, &Month, &Day);
  EFI_TIME Time{};
  Time.Year = static_cast<UINT16>(Year);
  Time.Month = static_cast<UINT8>(Month);
  Time.Day = static_cast<UINT8>(Day);
  Time.Hour = static_cast<UINT8>(InDay / 3600);
  Time.Minute = static_cast<UINT8>(InDay / 60 % 60);
  Time.Second = static_cast<UINT8>(InDay % 60);
  Time.Nanosecond = static_cast<UINT32>(Fraction);
  Time.TimeZone = TimeZone;
  Time.Daylight = Daylight;
  return Time;
}

}  // namespace testbed

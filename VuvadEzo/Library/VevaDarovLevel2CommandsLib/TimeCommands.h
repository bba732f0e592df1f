// What date, time and timezone share: the text checks and setters behind their handlers, the
// time-zone table and the way a zone is shown. Each setter reads the clock first, changes only the
// fields it was given and writes the whole record back.
#pragma once

#include <Uefi.h>
#include <Library/PcdLib.h>
#include <Protocol/ShellBase.h>

// At support level 3 the commands may set the clock; below it they only show it.
inline BOOLEAN TimeCommandsMaySet() { return FixedPcdGet8(PcdShellSupportLevel) >= 3; }

// GetTime; a failure is reported naming CommandName and "gRT->GetTime".
EFI_STATUS EFIAPI ReadClock(EFI_TIME *Time, CONST CHAR16 *CommandName);

// "Not given" markers of SetTimeFromText's zone and daylight arguments.
inline constexpr INT16 kTimeZoneNotGiven = 1441;
inline constexpr UINT8 kDaylightNotGiven = 0xFF;

// TRUE when Text is a digit followed by digits and Separators only, with Min to Max separators;
// with AllowMinus one leading '-' is skipped first.
BOOLEAN EFIAPI IsDigitsWithSeparators(CONST CHAR16 *Text, CHAR16 Separator, UINTN Min, UINTN Max, BOOLEAN AllowMinus);

// "mm/dd/yy[yy]": sets month, day and year; two-digit years 98 and 99 are 19xx, others 20xx.
SHELL_STATUS EFIAPI SetDateFromText(CONST CHAR16 *Text);

// "hh:mm[:ss]" (Text may be NULL), zone in minutes east-negative as the user types it (stored
// negated; 2047 local; kTimeZoneNotGiven keeps it) and daylight (kDaylightNotGiven keeps it).
SHELL_STATUS EFIAPI SetTimeFromText(CONST CHAR16 *Text, INT16 Tz, UINT8 Daylight);

// "[-]h[h]:mm" offset from UTC, or a prefix of "_local"; only zones of TimeZoneTable are set.
SHELL_STATUS EFIAPI SetTimeZoneFromText(CONST CHAR16 *Text);

// TRUE when Text is a prefix of "_local", compared without case over Text's own length.
BOOLEAN EFIAPI IsLocalZoneText(CONST CHAR16 *Text);

// One row of the time-zone list: a TimeZone value and the id of its description.
struct TIME_ZONE_ROW {
  INT16 TimeZone;
  EFI_STRING_ID StringId;
};
extern CONST TIME_ZONE_ROW TimeZoneTable[36];

// A zone other than 2047 is shown as UTC plus or minus an offset: local time is UTC - TimeZone,
// so the sign is '+' for TimeZone <= 0; hours and minutes are those of the absolute value.
struct TIME_ZONE_DISPLAY {
  CONST CHAR16 *Sign;
  INT32 Hours;
  INT32 Minutes;
};
inline TIME_ZONE_DISPLAY TimeZoneDisplay(INT16 TimeZone) {
  INT32 Absolute = TimeZone < 0 ? -static_cast<INT32>(TimeZone) : TimeZone;
  return {TimeZone <= 0 ? u"+" : u"-", Absolute / 60, Absolute % 60};
}

// Shows the time of day and its zone (messages 56/57), without a line end.
VOID EFIAPI PrintTimeWithZone(CONST EFI_TIME *Time);

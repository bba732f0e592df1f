// The date and time commands: show the platform clock, or set the fields given and write the
// whole record back so that the others keep their values.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovLib.h>

#include "CommandOptions.h"
#include "Level2CommandsInternal.h"
#include "TimeCommands.h"

namespace {

// Shows or sets the platform clock for two shell commands. Each handler parses its options, prints
// the clock when nothing is to be set, and otherwise passes the typed text to a setter. A setter
// checks the shape of the text first, reads the current record through ReadClock, overwrites the
// given fields and writes the record back with one SetTime call. Range checks of the date and time
// fields are left to SetTime, so missing or oversized fields are given values it refuses. The
// setters return only a status; the refusal message comes from their callers.
constexpr SHELL_PARAM_CHECK kDateParams[] = {{u"-sfo", ParamFlag}, {nullptr, ParamFlag}};
// TimeCommandHandler picks between these two tables by TimeCommandsMaySet, so "-tz" is listed only
// where setting is allowed. The null row ends a table.
constexpr SHELL_PARAM_CHECK kTimeParamsLevel3[] = {{u"-d", ParamValue}, {u"-tz", ParamValue}, {nullptr, ParamFlag}};
constexpr SHELL_PARAM_CHECK kTimeParamsLevel2[] = {{u"-d", ParamValue}, {nullptr, ParamFlag}};

// A field's number, or Marker when the text does not fit the field (so that SetTime refuses it
// rather than taking a wrapped-around value).
UINTN FieldValue(CONST CHAR16 *Text, UINTN Marker) {
  // Capping comes before the callers narrow the result: 300 with Marker 0xFF gives 255, whereas a
  // plain cast to UINT8 would give 44.
  UINTN Value = ShellTextToUintn(Text);
  return Value > Marker ? Marker : Value;
}

// The daylight line of "time -d".
VOID PrintDaylight(UINT8 Daylight) {
  static constexpr EFI_STRING_ID kDaylightIds[] = {STR_TIME_DST0, STR_TIME_DST1, STR_TIME_DST2, STR_TIME_DST3};
  // Keeps the index inside the four-entry table; a larger value from the firmware is printed as a
  // number instead.
  if (Daylight < 4) {
    ShellPrintHiiFmt(-1, -1, nullptr, kDaylightIds[Daylight], gLevel2HiiHandle);
  } else {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_UEFI_FUNC_ERROR, gLevel2HiiHandle, u"time", u"gRT->GetTime",
                     u"TheTime.Daylight", static_cast<UINT32>(Daylight));
  }
}

// The zone of "time -tz": minutes from UTC as typed, 2047 for local time; kTimeZoneNotGiven for a
// value that is neither. Computed wide so that a huge number is refused rather than wrapped.
INT32 TimeZoneFromOption(CONST CHAR16 *Value) {
  if (IsLocalZoneText(Value)) {
    return EFI_UNSPECIFIED_TIMEZONE;
  }
  BOOLEAN Negative = Value[0] == u'-';
  CONST CHAR16 *Digits = Value;
  if (Negative || Value[0] == u'+') {
    Digits++;
  }
  UINTN Number = ShellTextToUintn(Digits);
  // The bound keeps the conversion to INT32 exact. Values such as 1441 still pass here and are
  // refused by the range test in TimeSetting; a typed 2047 equals EFI_UNSPECIFIED_TIMEZONE and so
  // means local time.
  if (Number == static_cast<UINTN>(-1) || Number > 0x7FFF) {
    return kTimeZoneNotGiven;
  }
  return Negative ? -static_cast<INT32>(Number) : static_cast<INT32>(Number);
}

SHELL_STATUS TimeSetting(LIST_LINK *Package, CONST CHAR16 *Argument) {
  if (!TimeCommandsMaySet()) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"time");
    return SHELL_INVALID_PARAMETER;
  }
  // A bad zone does not return at once, so that "-d" is still checked and both messages can appear
  // in one run.
  BOOLEAN ZoneRefused = FALSE;
  INT32 Tz = kTimeZoneNotGiven;
  CONST CHAR16 *TzValue = ShellParamGetValue(Package, u"-tz");
  if (TzValue != nullptr) {
    Tz = TimeZoneFromOption(TzValue);
    if (!((Tz >= -1440 && Tz <= 1440) || Tz == EFI_UNSPECIFIED_TIMEZONE)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PROBLEM_VAL, gLevel2HiiHandle, u"time", TzValue, u"-tz");
      ZoneRefused = TRUE;
    }
  }
  UINT8 Daylight = kDaylightNotGiven;
  CONST CHAR16 *DaylightValue = ShellParamGetValue(Package, u"-d");
  if (DaylightValue != nullptr) {
    // Text with a minus sign and numbers too large both end up as kDaylightNotGiven, which the
    // test below refuses. That constant must therefore never be 0, 1 or 3.
    UINTN Number = DaylightValue[0] == u'-' ? kDaylightNotGiven : FieldValue(DaylightValue, kDaylightNotGiven);
    // 2 (adjusted without being affected) is not a setting a user may make.
    if (Number != 0 && Number != 1 && Number != 3) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PROBLEM_VAL, gLevel2HiiHandle, u"time", DaylightValue, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    Daylight = static_cast<UINT8>(Number);
  }
  if (ZoneRefused) {
    return SHELL_INVALID_PARAMETER;
  }
  // A null Argument is allowed here: only the zone or daylight setting changes then. The narrowing
  // to INT16 relies on the zone check above.
  if (SetTimeFromText(Argument, static_cast<INT16>(Tz), Daylight) != SHELL_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"time",
                     Argument != nullptr ? Argument : u"");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ReadClock(EFI_TIME *Time, CONST CHAR16 *CommandName) {
  EFI_STATUS Status = gRT->GetTime(Time, nullptr);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_UEFI_FUNC_WARN, gLevel2HiiHandle, CommandName, u"gRT->GetTime", Status);
  }
  return Status;
}

BOOLEAN EFIAPI IsDigitsWithSeparators(CONST CHAR16 *Text, CHAR16 Separator, UINTN Min, UINTN Max, BOOLEAN AllowMinus) {
  if (Text == nullptr) {
    return FALSE;
  }
  if (AllowMinus && *Text == u'-') {
    Text++;
  }
  // The first field needs at least one digit, which also refuses empty text. Later fields may be
  // empty: "5//" passes with two separators, and the setters deal with the gaps.
  if (!IsDecimalDigitChar(*Text)) {
    return FALSE;
  }
  UINTN Separators = 0;
  for (Text++; *Text != 0; Text++) {
    if (*Text == Separator) {
      if (++Separators > Max) {
        return FALSE;
      }
    } else if (!IsDecimalDigitChar(*Text)) {
      return FALSE;
    }
  }
  return Separators >= Min;
}

BOOLEAN EFIAPI IsLocalZoneText(CONST CHAR16 *Text) {
  // Any leading part of "_local" is accepted, such as "_loc", because only the typed length is
  // compared. The limit of 6 keeps the comparison within the literal.
  return Text != nullptr && StrLen(Text) <= 6 && CompareCharsNoCase(Text, u"_local", StrLen(Text)) == nullptr;
}

VOID EFIAPI PrintTimeWithZone(CONST EFI_TIME *Time) {
  // The unspecified zone is a marker, not an offset, so it must not reach TimeZoneDisplay.
  if (Time->TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_TIME_FORMAT_LOCAL, gLevel2HiiHandle, INT32(Time->Hour), INT32(Time->Minute),
                     INT32(Time->Second));
    return;
  }
  TIME_ZONE_DISPLAY Zone = TimeZoneDisplay(Time->TimeZone);
  ShellPrintHiiFmt(-1, -1, nullptr, STR_TIME_FORMAT, gLevel2HiiHandle, INT32(Time->Hour), INT32(Time->Minute),
                   INT32(Time->Second), Zone.Sign, Zone.Hours, Zone.Minutes);
}

SHELL_STATUS EFIAPI SetDateFromText(CONST CHAR16 *Text) {
  if (!IsDigitsWithSeparators(Text, u'/', 2, 2, FALSE)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  if (EFI_ERROR(ReadClock(&Time, u"date"))) {
    return SHELL_DEVICE_ERROR;
  }
  // The slashes are overwritten with terminators to split the fields, which needs a writable copy.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text));
  if (Copy == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // These values are out of range for their fields, so an empty day or year makes SetTime refuse
  // the record instead of silently keeping the old value.
  Time.Month = 0xFF;
  Time.Day = 0xFF;
  Time.Year = 0xFFFF;
  // The check above guarantees exactly two slashes and a month.
  CHAR16 *Day = StrStr(Copy, u"/");
  *Day++ = 0;
  CHAR16 *Year = StrStr(Day, u"/");
  *Year++ = 0;
  Time.Month = static_cast<UINT8>(FieldValue(Copy, 0xFF));
  if (*Day != 0) {
    Time.Day = static_cast<UINT8>(FieldValue(Day, 0xFF));
    if (*Year != 0) {
      Time.Year = static_cast<UINT16>(FieldValue(Year, 0xFFFF));
      // Two-digit years fall in 1998 to 2097: 98 becomes 1998, while 24 becomes 2024.
      if (Time.Year <= 99) {
        Time.Year += Time.Year >= 98 ? 1900 : 2000;
      }
    }
  }
  FreePoolBuffer(Copy);
  return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI SetTimeFromText(CONST CHAR16 *Text, INT16 Tz, UINT8 Daylight) {
  if (Text != nullptr && !IsDigitsWithSeparators(Text, u':', 1, 2, FALSE)) {
    return SHELL_INVALID_PARAMETER;
  }
  // Accepts 0 to 3, the combinations of the two flag bits; the narrower rule for typed values is
  // in TimeSetting.
  if (Daylight != kDaylightNotGiven && (Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) != 0) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  if (EFI_ERROR(ReadClock(&Time, u"time"))) {
    return SHELL_DEVICE_ERROR;
  }
  if (Text != nullptr) {
    CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text));
    if (Copy == nullptr) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // Seconds get no marker because they may be left out: "10:30" sets them to 0, while "10:"
    // keeps minute 0xFF and is refused.
    Time.Hour = 0xFF;
    Time.Minute = 0xFF;
    CHAR16 *Minute = StrStr(Copy, u":");
    *Minute++ = 0;
    // Null when only one colon was typed, so it is tested before each use.
    CHAR16 *Second = StrStr(Minute, u":");
    if (Second != nullptr) {
      *Second++ = 0;
    }
    Time.Hour = static_cast<UINT8>(FieldValue(Copy, 0xFF));
    if (*Minute != 0) {
      Time.Minute = static_cast<UINT8>(FieldValue(Minute, 0xFF));
    }
    Time.Second = Second != nullptr && *Second != 0 ? static_cast<UINT8>(FieldValue(Second, 0xFF)) : 0;
    FreePoolBuffer(Copy);
  }
  // UEFI defines local time as UTC minus the zone, so the typed sign is turned round: 60 is stored
  // as -60. The hour and minute are not shifted. A Tz outside both cases leaves the stored zone
  // alone.
  if (Tz >= -1440 && Tz <= 1440) {
    Time.TimeZone = static_cast<INT16>(-Tz);
  } else if (Tz == EFI_UNSPECIFIED_TIMEZONE) {
    Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  }
  if (Daylight != kDaylightNotGiven) {
    Time.Daylight = Daylight;
  }
  return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI DateCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(kDateParams, u"date", FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  Result = SHELL_SUCCESS;
  CONST CHAR16 *Argument = ShellParamGetRaw(Package, 1);
  if (ShellParamGetFlag(Package, u"-?")) {
    Result = SHELL_SUCCESS;
  } else if (ShellParamGetRaw(Package, 2) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"date");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Argument == nullptr) {
    EFI_TIME Time;
    if (EFI_ERROR(ReadClock(&Time, u"date"))) {
      Result = SHELL_DEVICE_ERROR;
    } else if (ShellParamGetFlag(Package, u"-sfo")) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_SFO_HEADER, gLevel2HiiHandle, u"date");
      // The arguments go day first here, but month first in the plain format below; they must
      // match the order in each string.
      ShellPrintHiiFmt(-1, -1, nullptr, STR_DATE_SFO_FORMAT, gLevel2HiiHandle, INT32(Time.Day), INT32(Time.Month),
                       INT32(Time.Year));
    } else {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_DATE_FORMAT, gLevel2HiiHandle, INT32(Time.Month), INT32(Time.Day),
                       INT32(Time.Year));
    }
  } else if (!TimeCommandsMaySet()) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"date");
    Result = SHELL_INVALID_PARAMETER;
  } else if (SetDateFromText(Argument) != SHELL_SUCCESS) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"date", Argument);
    Result = SHELL_INVALID_PARAMETER;
  }
  ShellParamFree(Package);
  return Result;
}

SHELL_STATUS EFIAPI TimeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(TimeCommandsMaySet() ? kTimeParamsLevel3 : kTimeParamsLevel2, u"time", TRUE, SHELL_SUCCESS,
                          &Package, &Result)) {
    return Result;
  }
  Result = SHELL_SUCCESS;
  EFI_TIME Time;
  CONST CHAR16 *Argument = ShellParamGetRaw(Package, 1);
  // Tells a bare "-d", which shows the daylight state, from "-d" with a value, which sets it.
  BOOLEAN DaylightGiven = ShellParamGetFlag(Package, u"-d");
  // The clock is read before the other checks, so a failed read decides the result even for "-?".
  // This record is only for display; SetTimeFromText reads a fresh one.
  if (EFI_ERROR(ReadClock(&Time, u"time"))) {
    Result = SHELL_DEVICE_ERROR;
  } else if (ShellParamGetFlag(Package, u"-?")) {
    Result = SHELL_SUCCESS;
  } else if (ShellParamGetRaw(Package, 2) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"time");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Argument == nullptr && !DaylightGiven && !ShellParamGetFlag(Package, u"-tz")) {
    PrintTimeWithZone(&Time);
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_CRLF, gLevel2HiiHandle);
  } else if (DaylightGiven && ShellParamGetValue(Package, u"-d") == nullptr) {
    PrintTimeWithZone(&Time);
    PrintDaylight(Time.Daylight);
  } else {
    Result = TimeSetting(Package, Argument);
  }
  // Argument and the option values come from Package, so it is released only after the last branch
  // has used them.
  ShellParamFree(Package);
  return Result;
}

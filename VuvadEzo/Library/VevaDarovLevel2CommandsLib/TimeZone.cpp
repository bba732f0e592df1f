// The timezone command: shows the clock's time zone, lists the known zones, or sets one of them.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovLib.h>

#include "CommandOptions.h"
#include "Level2CommandsInternal.h"
#include "TimeCommands.h"

// Searched in this order; the zone values follow the UEFI convention (local = UTC - TimeZone).
CONST TIME_ZONE_ROW TimeZoneTable[36] = {
    {720, STR_TIMEZONE_M720},  {660, STR_TIMEZONE_M660},  {600, STR_TIMEZONE_M600},  {540, STR_TIMEZONE_M540},
    {480, STR_TIMEZONE_M480},  {420, STR_TIMEZONE_M420},  {360, STR_TIMEZONE_M360},  {300, STR_TIMEZONE_M300},
    {270, STR_TIMEZONE_M270},  {240, STR_TIMEZONE_M240},  {210, STR_TIMEZONE_M210},  {180, STR_TIMEZONE_M180},
    {120, STR_TIMEZONE_M120},  {60, STR_TIMEZONE_M60},    {0, STR_TIMEZONE_0},       {-60, STR_TIMEZONE_P60},
    {-120, STR_TIMEZONE_P120}, {-180, STR_TIMEZONE_P180}, {-210, STR_TIMEZONE_P210}, {-240, STR_TIMEZONE_P240},
    {-270, STR_TIMEZONE_P270}, {-300, STR_TIMEZONE_P300}, {-330, STR_TIMEZONE_P330}, {-345, STR_TIMEZONE_P345},
    {-360, STR_TIMEZONE_P360}, {-390, STR_TIMEZONE_P390}, {-420, STR_TIMEZONE_P420}, {-480, STR_TIMEZONE_P480},
    {-540, STR_TIMEZONE_P540}, {-570, STR_TIMEZONE_P570}, {-600, STR_TIMEZONE_P600}, {-660, STR_TIMEZONE_P660},
    {-720, STR_TIMEZONE_P720}, {-780, STR_TIMEZONE_P780}, {-840, STR_TIMEZONE_P840}, {2047, STR_TIMEZONE_LOCAL},
};

namespace {

// Both option lists end with a null entry. -s stands only in this one, so a shell that may not set
// the clock parses with a list that lacks it.
constexpr SHELL_PARAM_CHECK kTimeZoneParamsLevel3[] = {
    {u"-l", ParamFlag}, {u"-f", ParamFlag}, {u"-s", ParamTimeValue}, {nullptr, ParamFlag}};
constexpr SHELL_PARAM_CHECK kTimeZoneParamsLevel2[] = {{u"-l", ParamFlag}, {u"-f", ParamFlag}, {nullptr, ParamFlag}};

// Matches the exact stored value, 2047 for local time included. The parameter is wider than the
// table's field, so a caller can look up a computed value before narrowing it. The sign matters:
// -330 has a row, 330 has none and gives nullptr.
CONST TIME_ZONE_ROW *FindZone(INT32 TimeZone) {
  for (CONST TIME_ZONE_ROW &Row : TimeZoneTable) {
    if (Row.TimeZone == TimeZone) {
      return &Row;
    }
  }
  return nullptr;
}

// Full picks the zone's description from the table, otherwise only sign, hours and minutes are
// shown: a stored -345 prints with "+", 5 and 45. A failed clock read ends it early, since
// ReadClock reports that itself.
SHELL_STATUS ShowZone(BOOLEAN Full) {
  EFI_TIME Time;
  if (EFI_ERROR(ReadClock(&Time, u"timezone"))) {
    return SHELL_DEVICE_ERROR;
  }
  CONST TIME_ZONE_ROW *Row = FindZone(Time.TimeZone);
  // Local time has to be handled before the offset is worked out, as 2047 would come out as minus
  // 34:07. Row is used without a null check because the last row of TimeZoneTable is 2047; that
  // row must stay.
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    ShellPrintHiiFmt(-1, -1, nullptr, Full ? Row->StringId : STR_TIMEZONE_SIMPLE_LOCAL, gLevel2HiiHandle);
    return SHELL_SUCCESS;
  }
  if (Row != nullptr && Full) {
    ShellPrintHiiFmt(-1, -1, nullptr, Row->StringId, gLevel2HiiHandle);
    return SHELL_SUCCESS;
  }
  TIME_ZONE_DISPLAY Zone = TimeZoneDisplay(Time.TimeZone);
  ShellPrintHiiFmt(-1, -1, nullptr, STR_TIMEZONE_SIMPLE, gLevel2HiiHandle, Zone.Sign, Zone.Hours, Zone.Minutes);
  // The clock may hold a zone outside the table. The full form then shows the plain offset and
  // adds this message in place of a description.
  if (Row == nullptr && Full) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_TIMEZONE_NI, gLevel2HiiHandle);
  }
  return SHELL_SUCCESS;
}

// Anything besides options is refused first, whatever options come with it. Setting excludes -l
// and -f, while -l together with -f just lists, without reading the clock.
SHELL_STATUS RunTimeZone(LIST_LINK *Package) {
  if (ShellParamGetRaw(Package, 1) != nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel2HiiHandle, u"timezone");
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellParamGetFlag(Package, u"-?")) {
    return SHELL_SUCCESS;
  }
  BOOLEAN List = ShellParamGetFlag(Package, u"-l");
  BOOLEAN Full = ShellParamGetFlag(Package, u"-f");
  if (TimeCommandsMaySet() && ShellParamGetFlag(Package, u"-s")) {
    if (List || Full) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"timezone", u"-l or -f");
      return SHELL_INVALID_PARAMETER;
    }
    CONST CHAR16 *Value = ShellParamGetValue(Package, u"-s");
    if (Value == nullptr) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_NO_VALUE, gLevel2HiiHandle, u"timezone", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    if (SetTimeZoneFromText(Value) != SHELL_SUCCESS) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel2HiiHandle, u"timezone", Value);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  if (List) {
    for (CONST TIME_ZONE_ROW &Row : TimeZoneTable) {
      ShellPrintHiiFmt(-1, -1, nullptr, Row.StringId, gLevel2HiiHandle);
    }
    return SHELL_SUCCESS;
  }
  return ShowZone(Full);
}

}  // namespace

// The user types the offset from UTC, the clock stores it negated: "5:45" becomes -345 and "-3:30"
// becomes 210. Nothing is written unless the text passes its checks and the result is in
// TimeZoneTable.
SHELL_STATUS EFIAPI SetTimeZoneFromText(CONST CHAR16 *Text) {
  if (Text == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  if (IsLocalZoneText(Text)) {
    if (EFI_ERROR(ReadClock(&Time, u"timezone"))) {
      return SHELL_DEVICE_ERROR;
    }
    Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
    return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
  }
  // This check guarantees exactly one ':', so the StrStr below finds it and its result can be
  // written through at once. It must stay ahead of the split.
  if (!IsDigitsWithSeparators(Text, u':', 1, 1, TRUE)) {
    return SHELL_INVALID_PARAMETER;
  }
  // SetTime takes a whole record, so the current date and time are read first and go back with
  // only the zone changed.
  if (EFI_ERROR(ReadClock(&Time, u"timezone"))) {
    return SHELL_DEVICE_ERROR;
  }
  // The split overwrites the ':' with a terminator, which must not happen in the caller's constant
  // text.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text));
  if (Copy == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN West = Copy[0] == u'-';
  CHAR16 *Hours = West ? Copy + 1 : Copy;
  CHAR16 *Minutes = StrStr(Hours, u":");
  *Minutes++ = 0;
  // Worked out wide: an hour or minute count too large for the table is refused, not wrapped.
  UINTN HourCount = ShellTextToUintn(Hours);
  // A count above 0x7FFF is replaced by a value that fails the range check below, whichever sign
  // was typed. The largest count let through gives 32767 * 60 = 1966020, well inside INT64.
  INT64 Zone = HourCount > 0x7FFF ? 0x7FFFFFFF : static_cast<INT64>(HourCount) * (West ? 60 : -60);
  // "5:" passes the text check with nothing after the colon; the hours then stand alone.
  if (*Minutes != 0) {
    UINTN MinuteCount = ShellTextToUintn(Minutes);
    INT64 Wide = MinuteCount > 0x7FFF ? 0x7FFFFFFF : static_cast<INT64>(MinuteCount);
    // The minutes carry on in the direction of the hours: -300 goes on to -345 for "5:45", 180 to
    // 210 for "-3:30".
    Zone = Zone < 0 ? Zone - Wide : Zone + Wide;
  }
  FreePoolBuffer(Copy);
  // The range is tested before the casts, so no large value can wrap round to a listed zone. An
  // offset without a row, such as "5:15" (-315), is refused too.
  if (Zone < -0x8000 || Zone > 0x7FFF || FindZone(static_cast<INT32>(Zone)) == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  Time.TimeZone = static_cast<INT16>(Zone);
  return EFI_ERROR(gRT->SetTime(&Time)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI TimezoneCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level2ParseOptions(TimeCommandsMaySet() ? kTimeZoneParamsLevel3 : kTimeZoneParamsLevel2, u"timezone",
                          TimeCommandsMaySet(), SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  // Once parsing has succeeded, each outcome of RunTimeZone comes back here, so the package is
  // freed in this one place.
  Result = RunTimeZone(Package);
  ShellParamFree(Package);
  return Result;
}

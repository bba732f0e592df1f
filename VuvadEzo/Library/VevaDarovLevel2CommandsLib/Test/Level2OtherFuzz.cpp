// Fuzzes the outside text that map, date, time, timezone and parse take: standard-format rows
// (column cutting and unescaping), map name lists and name patterns, and the date, time and zone
// texts with their setters over a clock that validates like the firmware's. The first input byte
// picks the column and the options; the rest is UCS-2 text, split at the first NUL into two.
// Pool memory comes from malloc, so that the sanitizers see every overrun.
#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <TestSupport/FuzzMachine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Level2CommandsInternal.h"
#include "MapCommand.h"
#include "ParseCommand.h"
#include "TimeCommands.h"

EFI_HII_HANDLE gLevel2HiiHandle = nullptr;

namespace {


// A clock that keeps one record and refuses what the firmware refuses.
EFI_TIME gClock = {2024, 3, 15, 10, 20, 30, 0, 0, 60, 0, 0};
EFI_STATUS EFIAPI FuzzGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *) {
  *Time = gClock;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FuzzSetTime(EFI_TIME *Time) {
  static constexpr UINT8 kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Time->Year < 1900 || Time->Year > 9999 || Time->Month < 1 || Time->Month > 12 || Time->Day < 1 ||
      Time->Day > kDays[Time->Month - 1] || Time->Hour > 23 || Time->Minute > 59 || Time->Second > 59 ||
      ((Time->TimeZone < -1440 || Time->TimeZone > 1440) && Time->TimeZone != EFI_UNSPECIFIED_TIMEZONE) ||
      (Time->Daylight & ~3) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  gClock = *Time;
  return EFI_SUCCESS;
}

// Case-insensitive '*' and '?' matching for the name-list patterns, in linear time (the last '*'
// is the only point to go back to), so that long patterns of stars do not stall the fuzzer.
BOOLEAN Match(const CHAR16 *Text, const CHAR16 *Pattern) {
  auto Upper = [](CHAR16 C) { return C >= u'a' && C <= u'z' ? CHAR16(C - 32) : C; };
  const CHAR16 *Star = nullptr;
  const CHAR16 *Resume = nullptr;
  while (*Text != 0) {
    if (*Pattern == u'*') {
      Star = Pattern++;
      Resume = Text;
    } else if (*Pattern != 0 && (*Pattern == u'?' || Upper(*Pattern) == Upper(*Text))) {
      Pattern++;
      Text++;
    } else if (Star != nullptr) {
      Pattern = Star + 1;
      Text = ++Resume;
    } else {
      return FALSE;
    }
  }
  while (*Pattern == u'*') Pattern++;
  return *Pattern == 0;
}
BOOLEAN EFIAPI FuzzMetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, CHAR16 *Pattern) {
  return Match(String, Pattern);
}

EFI_BOOT_SERVICES gFuzzBootServices;
EFI_RUNTIME_SERVICES gFuzzRuntimeServices;
EFI_UNICODE_COLLATION_PROTOCOL gFuzzCollation;

void Prepare() {
  testbed::test::UseMallocPool(&gFuzzBootServices);
  gBS = &gFuzzBootServices;
  gFuzzRuntimeServices.GetTime = FuzzGetTime;
  gFuzzRuntimeServices.SetTime = FuzzSetTime;
  gRT = &gFuzzRuntimeServices;
  gFuzzCollation.MetaiMatch = FuzzMetaiMatch;
  gShellCollation = &gFuzzCollation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static bool Ready = (Prepare(), true);
  (void)Ready;
  if (Size < 1) return 0;
  uint8_t Choice = Data[0];
  std::u16string Text;
  for (size_t Index = 1; Index + 1 < Size; Index += 2) {
    Text.push_back(static_cast<char16_t>(Data[Index] | (Data[Index + 1] << 8)));
  }
  size_t Nul = Text.find(u'\0');
  std::u16string First = Text.substr(0, Nul);
  std::u16string Second = Nul == std::u16string::npos ? u"" : Text.substr(Nul + 1);
  Second = Second.substr(0, Second.find(u'\0'));

  // A standard-format row: the column is cut in place and must lie inside the row.
  std::u16string Row = First;
  CHAR16 *Value = nullptr;
  if (ParseRowColumn(reinterpret_cast<CHAR16 *>(Row.data()), Choice % 16, &Value) == ParseColumnFound) {
    if (Value < reinterpret_cast<CHAR16 *>(Row.data()) || Value > reinterpret_cast<CHAR16 *>(Row.data()) + Row.size()) {
      std::abort();
    }
    CHAR16 *Plain = UnescapeValue(Value);
    if (Plain == nullptr) std::abort();
    FreePoolBuffer(Plain);
  }

  // A name list and a pattern, as map and its filters use them.
  CONST CHAR16 *List = reinterpret_cast<CONST CHAR16 *>(First.c_str());
  CONST CHAR16 *Pattern = reinterpret_cast<CONST CHAR16 *>(Second.c_str());
  CHAR16 *Found = nullptr;
  if (FindInNameList(List, Pattern, &Found, (Choice & 1) != 0, (Choice & 2) != 0, u";")) {
    FreePoolBuffer(Found);
  }
  MapListMatchesFilter(List, (Choice & 4) != 0 ? Pattern : nullptr, (Choice & 8) != 0 ? u"hd*" : nullptr,
                       (Choice & 16) != 0, (Choice & 32) != 0);
  IsLettersAndDigits(Pattern, Second.size());

  // The clock texts: whatever is accepted must leave a record the firmware took.
  SetDateFromText(List);
  SetTimeFromText(Pattern, static_cast<INT16>(Choice * 13 - 1500), (Choice & 64) != 0 ? 3 : kDaylightNotGiven);
  SetTimeZoneFromText(List);
  if (FuzzSetTime(&gClock) != EFI_SUCCESS) std::abort();
  return 0;
}

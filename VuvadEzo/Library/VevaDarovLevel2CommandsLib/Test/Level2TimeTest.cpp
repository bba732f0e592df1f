// date, time and timezone's setters against the testbed's clock: the fields each one changes,
// the ones it keeps, and the texts and values it refuses.
#include "Level2CommandTestSupport.h"
#include "TimeCommands.h"

namespace level2::test {
namespace {

// The setters are judged by what the clock returns afterwards, not by the calls they make, so each
// test begins with a clock whose fields are all known.
class Level2TimeTest : public Level2CommandTest {
 protected:
  void SetUp() override {
    Level2CommandTest::SetUp();
    EFI_TIME Start = {};
    Start.Year = 2024;
    Start.Month = 3;
    Start.Day = 15;
    Start.Hour = 10;
    Start.Minute = 20;
    Start.Second = 30;
    // UEFI counts a zone as UTC minus local time in minutes, so 60 is one hour behind UTC and is
    // shown as UTC-01:00. The sign is the reverse of the one users type and read.
    Start.TimeZone = 60;
    Start.Daylight = 0;
    // A fatal failure in SetUp keeps the test body from running against a clock in an unknown
    // state.
    ASSERT_EQ(gRT->SetTime(&Start), EFI_SUCCESS);
  }
  // Uses EXPECT because the fatal ASSERT forms cannot be used in a function that returns a value.
  // If the read fails, the test is marked as failed and goes on with whatever is in the record.
  static EFI_TIME Now() {
    EFI_TIME Time = {};
    EXPECT_EQ(gRT->GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
};

// This checks the shape of a text and not its values: leading zeros pass, and so does an empty
// field after a separator. Range checks are left to the setters.
TEST(Level2TimeText, DigitsWithSeparators) {
  struct Case {
    const char16_t *Text;
    CHAR16 Separator;
    // Bounds on the number of separators, not of digits: 2 to 2 for a date, 1 to 2 for a time
    // whose seconds may be left out, 1 to 1 for a zone. Even with a minimum of 0 an empty text is
    // refused, since a digit has to come first.
    UINTN Min, Max;
    // AllowMinus accepts a single '-' in front of the first digit, so "-7:00" passes and "--7:00"
    // does not.
    BOOLEAN AllowMinus, Expected;
  } const kCases[] = {
      {u"8/4/97", u'/', 2, 2, FALSE, TRUE},     {u"0000008/000004/000097", u'/', 2, 2, FALSE, TRUE},
      {u"8/4", u'/', 2, 2, FALSE, FALSE},      // too few separators
      {u"8/4/9/7", u'/', 2, 2, FALSE, FALSE},  // too many
      {u"8-4-97", u'/', 2, 2, FALSE, FALSE},   // wrong separator
      {u"/8/4", u'/', 2, 2, FALSE, FALSE},     // must start with a digit
      {u"", u'/', 0, 2, FALSE, FALSE},          {u"9", u':', 1, 2, FALSE, FALSE},
      {u"9:", u':', 1, 2, FALSE, TRUE},  // the empty minute is SetTime's to refuse
      {u"9:51:30:1", u':', 1, 2, FALSE, FALSE}, {u"-7:00", u':', 1, 1, TRUE, TRUE},
      {u"-7:00", u':', 1, 1, FALSE, FALSE},     {u"--7:00", u':', 1, 1, TRUE, FALSE},
      {u"5:3a", u':', 1, 1, TRUE, FALSE},
  };
  for (const Case &C : kCases) {
    EXPECT_EQ(IsDigitsWithSeparators(reinterpret_cast<const CHAR16 *>(C.Text), C.Separator, C.Min, C.Max, C.AllowMinus),
              C.Expected)
        << testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(C.Text));
  }
  // A null text is answered with FALSE, so callers need no check of their own.
  EXPECT_FALSE(IsDigitsWithSeparators(nullptr, u'/', 0, 2, FALSE));
}

// The stored zone is turned into what a user reads: the sign flips and the minutes are split. For
// -330 the sign is "+", 330 / 60 gives 5 hours and 330 % 60 gives 30 minutes. Zone 0 counts as
// "+".
TEST(Level2TimeText, ZoneDisplay) {
  struct Case {
    INT16 Zone;
    // The sign is kept apart from the hours because an hour count of 0 cannot carry it: zone 15 is
    // shown as "-", 0 and 15.
    const char16_t *Sign;
    INT32 Hours, Minutes;
  } const kCases[] = {{0, u"+", 0, 0}, {-330, u"+", 5, 30}, {480, u"-", 8, 0}, {15, u"-", 0, 15}, {-840, u"+", 14, 0}};
  for (const Case &C : kCases) {
    TIME_ZONE_DISPLAY Shown = TimeZoneDisplay(C.Zone);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Shown.Sign)), C.Sign) << C.Zone;
    EXPECT_EQ(Shown.Hours, C.Hours) << C.Zone;
    EXPECT_EQ(Shown.Minutes, C.Minutes) << C.Zone;
  }
}

// Two-digit years turn over between 97 and 98: 97 becomes 2097, while 98 becomes 1998. Longer
// years are taken as written. The number decides and not its length, so 000097 is 2097 too.
TEST_F(Level2TimeTest, DatesSetOnlyTheDate) {
  struct Case {
    const char16_t *Text;
    SHELL_STATUS Expected;
    // The zeros in the refused rows are placeholders and are not compared; those rows are checked
    // against the date from before the call.
    UINT16 Year;
    UINT8 Month, Day;
  } const kCases[] = {
      {u"8/4/97", SHELL_SUCCESS, 2097, 8, 4},
      {u"8/4/98", SHELL_SUCCESS, 1998, 8, 4},
      {u"12/31/99", SHELL_SUCCESS, 1999, 12, 31},
      {u"0000008/000004/000097", SHELL_SUCCESS, 2097, 8, 4},
      {u"2/29/2024", SHELL_SUCCESS, 2024, 2, 29},
      {u"1/2/2030", SHELL_SUCCESS, 2030, 1, 2},
      {u"2/30/2020", SHELL_INVALID_PARAMETER, 0, 0, 0},  // no such day
      {u"13/1/2020", SHELL_INVALID_PARAMETER, 0, 0, 0},
      {u"8//97", SHELL_INVALID_PARAMETER, 0, 0, 0},       // empty day: markers
      {u"8/4/", SHELL_INVALID_PARAMETER, 0, 0, 0},        // empty year: marker
      {u"264/4/2020", SHELL_INVALID_PARAMETER, 0, 0, 0},  // too large for the field, not 8 (264 & 0xFF)
      {u"8-4-97", SHELL_INVALID_PARAMETER, 0, 0, 0},
      {u"8/4", SHELL_INVALID_PARAMETER, 0, 0, 0},
  };
  for (const Case &C : kCases) {
    // Read again for each case, since an accepted date stays in the clock for the next one. The
    // refused "2/30/2020" comes after "1/2/2030", so the clock must still say 2 January 2030.
    EFI_TIME Before = Now();
    EXPECT_EQ(SetDateFromText(reinterpret_cast<const CHAR16 *>(C.Text)), C.Expected)
        << testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(C.Text));
    EFI_TIME After = Now();
    if (C.Expected == SHELL_SUCCESS) {
      EXPECT_EQ(After.Year, C.Year);
      EXPECT_EQ(After.Month, C.Month);
      EXPECT_EQ(After.Day, C.Day);
    } else {
      // A refused date must leave all three fields alone; a setter that stored the month before it
      // found a bad day would fail here.
      EXPECT_EQ(After.Year, Before.Year);
      EXPECT_EQ(After.Month, Before.Month);
      EXPECT_EQ(After.Day, Before.Day);
    }
    // The time of day and the zone are kept whether or not the date was accepted.
    EXPECT_EQ(After.Hour, Before.Hour);
    EXPECT_EQ(After.Minute, Before.Minute);
    EXPECT_EQ(After.TimeZone, 60);
  }
}

TEST_F(Level2TimeTest, TimesZonesAndDaylight) {
  struct Case {
    const char16_t *Text;  // nullptr: no time given
    // Given with the sign users type, so 480 is stored as -480. EFI_UNSPECIFIED_TIMEZONE is a
    // marker and not an offset, and is stored without a change of sign.
    INT16 Tz;
    // kDaylightNotGiven keeps the stored value, as kTimeZoneNotGiven does for the zone. Of the
    // values tried, 3 is stored and 4 is refused.
    UINT8 Daylight;
    SHELL_STATUS Expected;
    // Rows that set no time, and rows that are refused, expect the 10:20 put into the clock before
    // each case. A time given without seconds sets them to 0 and does not keep the old 30.
    UINT8 Hour, Minute, Second;
    INT16 Zone;
    UINT8 StoredDaylight;
  } const kCases[] = {
      {u"9:51", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_SUCCESS, 9, 51, 0, 60, 0},
      {u"9:51:30", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_SUCCESS, 9, 51, 30, 60, 0},
      {u"23:59:59", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_SUCCESS, 23, 59, 59, 60, 0},
      {nullptr, 480, kDaylightNotGiven, SHELL_SUCCESS, 10, 20, 30, -480, 0},
      {nullptr, -60, kDaylightNotGiven, SHELL_SUCCESS, 10, 20, 30, 60, 0},
      {nullptr, EFI_UNSPECIFIED_TIMEZONE, kDaylightNotGiven, SHELL_SUCCESS, 10, 20, 30, EFI_UNSPECIFIED_TIMEZONE, 0},
      {nullptr, kTimeZoneNotGiven, 3, SHELL_SUCCESS, 10, 20, 30, 60, 3},
      {u"9", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_INVALID_PARAMETER, 10, 20, 30, 60, 0},
      {u"9:", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_INVALID_PARAMETER, 10, 20, 30, 60, 0},
      {u"9:51:30:1", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_INVALID_PARAMETER, 10, 20, 30, 60, 0},
      {u"24:00", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_INVALID_PARAMETER, 10, 20, 30, 60, 0},
      {u"265:00", kTimeZoneNotGiven, kDaylightNotGiven, SHELL_INVALID_PARAMETER, 10, 20, 30, 60, 0},  // not 9
      {nullptr, kTimeZoneNotGiven, 4, SHELL_INVALID_PARAMETER, 10, 20, 30, 60, 0},
  };
  for (const Case &C : kCases) {
    // Starts from the current record so that the date is kept, then puts back the fields
    // SetTimeFromText can change. Without this, the zone or daylight value stored by one row would
    // leak into the next.
    EFI_TIME Reset = Now();
    Reset.Hour = 10;
    Reset.Minute = 20;
    Reset.Second = 30;
    Reset.TimeZone = 60;
    Reset.Daylight = 0;
    ASSERT_EQ(gRT->SetTime(&Reset), EFI_SUCCESS);
    std::string What = C.Text != nullptr ? testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(C.Text)) : "-";
    What += " tz " + std::to_string(C.Tz) + " dl " + std::to_string(C.Daylight);
    EXPECT_EQ(SetTimeFromText(reinterpret_cast<const CHAR16 *>(C.Text), C.Tz, C.Daylight), C.Expected) << What;
    EFI_TIME After = Now();
    EXPECT_EQ(After.Hour, C.Hour) << What;
    EXPECT_EQ(After.Minute, C.Minute) << What;
    // Seconds are compared only where the call itself set them. In the other rows the clock may
    // move on a little from 30 without failing the test.
    if (C.Text != nullptr && C.Expected == SHELL_SUCCESS) {
      EXPECT_EQ(After.Second, C.Second) << What;
    }
    // A new zone does not move the wall time: with -480 stored, the hour and minute are still
    // 10:20.
    EXPECT_EQ(After.TimeZone, C.Zone) << What;
    EXPECT_EQ(After.Daylight, C.StoredDaylight) << What;
    EXPECT_EQ(After.Day, 15) << What;
  }
}

// A zone is accepted only if its offset is in the command's table: "5:30" gives -(5 * 60 + 30) =
// -330, which is there, while "5:15" has the right form but no entry. The word _local may be
// shortened and its case is ignored, but extra letters are refused.
TEST_F(Level2TimeTest, ZonesOfTheTableOnly) {
  struct Case {
    const char16_t *Text;
    SHELL_STATUS Expected;
    // Refused texts expect 60, the zone set before each case. The two overflow rows matter because
    // their wrapped values, 420 and 5:30, are zones the table does have, so a narrowing before the
    // lookup would accept them.
    INT16 Zone;
  } const kCases[] = {
      {u"-7:00", SHELL_SUCCESS, 420},
      {u"5:30", SHELL_SUCCESS, -330},
      {u"5:45", SHELL_SUCCESS, -345},
      {u"0:00", SHELL_SUCCESS, 0},
      {u"-12:00", SHELL_SUCCESS, 720},
      {u"14:00", SHELL_SUCCESS, -840},
      {u"_local", SHELL_SUCCESS, EFI_UNSPECIFIED_TIMEZONE},
      {u"_L", SHELL_SUCCESS, EFI_UNSPECIFIED_TIMEZONE},
      {u"5:15", SHELL_INVALID_PARAMETER, 60},       // no such row
      {u"-16391:00", SHELL_INVALID_PARAMETER, 60},  // 16391 * 60 wraps to 420 in 16 bits
      {u"5:286", SHELL_INVALID_PARAMETER, 60},      // 286 wraps to 30 in 8 bits
      {u"5", SHELL_INVALID_PARAMETER, 60},
      {u"_localx", SHELL_INVALID_PARAMETER, 60},
      {u"local", SHELL_INVALID_PARAMETER, 60},
  };
  for (const Case &C : kCases) {
    EFI_TIME Reset = Now();
    Reset.TimeZone = 60;
    ASSERT_EQ(gRT->SetTime(&Reset), EFI_SUCCESS);
    EXPECT_EQ(SetTimeZoneFromText(reinterpret_cast<const CHAR16 *>(C.Text)), C.Expected)
        << testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(C.Text));
    EXPECT_EQ(Now().TimeZone, C.Zone) << testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(C.Text));
  }
  EXPECT_EQ(SetTimeZoneFromText(nullptr), SHELL_INVALID_PARAMETER);
}

// What the three handlers print over the clock set up above (15 March 2024, 10:20:30, zone 60).
TEST_F(Level2TimeTest, HandlersShowTheClock) {
  using Handler = SHELL_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);
  // The rows run in order over one clock and are not reset in between. Setting -08:00 is what
  // makes the next row print UTC-08:00, and the later -15 and _local rows do the same for those
  // after them. A row that is moved or added in the middle can change what the following ones
  // print.
  struct Case {
    Handler Command;
    std::vector<std::u16string> Words;
    SHELL_STATUS Expected;
    // The expected times include the seconds, so the clock must still stand at the second it was
    // set to when these rows run.
    std::string Output;
  } const kCases[] = {
      {DateCommandHandler, {u"date"}, SHELL_SUCCESS, "03/15/2024\r\n"},
      {DateCommandHandler,
       {u"date", u"-sfo"},
       SHELL_SUCCESS,
       "ShellCommand,\"date\"\r\nDate,\"15\",\"03\",\"2024\"\r\n"},
      {DateCommandHandler,
       {u"date", u"2/30/2020"},
       SHELL_INVALID_PARAMETER,
       "date: Invalid argument - '2/30/2020'\r\n"},
      {TimeCommandHandler, {u"time"}, SHELL_SUCCESS, "10:20:30 (UTC-01:00)\r\n"},
      {TimeCommandHandler, {u"time", u"-d"}, SHELL_SUCCESS, "10:20:30 (UTC-01:00) DST: Not Affected\r\n"},
      {TimeCommandHandler,
       {u"time", u"-d", u"2"},
       SHELL_INVALID_PARAMETER,
       "time: Bad value - '2' for flag - '-d'\r\n"},
      {TimeCommandHandler,
       {u"time", u"-tz", u"2000"},
       SHELL_INVALID_PARAMETER,
       "time: Bad value - '2000' for flag - '-tz'\r\n"},
      {TimeCommandHandler,
       {u"time", u"-tz", u"70000"},
       SHELL_INVALID_PARAMETER,  // not 4464 (70000 & 0xFFFF)
       "time: Bad value - '70000' for flag - '-tz'\r\n"},
      {TimezoneCommandHandler, {u"timezone"}, SHELL_SUCCESS, "UTC-01:00\r\n"},
      {TimezoneCommandHandler, {u"timezone", u"-f"}, SHELL_SUCCESS, "UTC-01:00, Azores, Cape Verde Is.\r\n"},
      {TimezoneCommandHandler,
       {u"timezone", u"-s", u"1", u"-f"},
       SHELL_INVALID_PARAMETER,
       "timezone: Invalid argument - '-l or -f'\r\n"},
      {TimezoneCommandHandler, {u"timezone", u"-s", u"-08:00"}, SHELL_SUCCESS, ""},  // a signed time value
      {TimezoneCommandHandler, {u"timezone"}, SHELL_SUCCESS, "UTC-08:00\r\n"},
      {TimeCommandHandler, {u"time", u"-tz", u"-15"}, SHELL_SUCCESS, ""},
      {TimezoneCommandHandler, {u"timezone", u"-f"}, SHELL_SUCCESS, "UTC-00:15\r\nNo additional information known."},
      {TimeCommandHandler, {u"time", u"-tz", u"_local"}, SHELL_SUCCESS, ""},
      {TimeCommandHandler, {u"time"}, SHELL_SUCCESS, "10:20:30 (LOCAL)\r\n"},
      {TimezoneCommandHandler, {u"timezone", u"-f"}, SHELL_SUCCESS, "LOCAL    , Local Time\r\n"},
  };
  for (const Case &C : kCases) {
    std::string What;
    for (const std::u16string &Word : C.Words)
      What += testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(Word.c_str())) + " ";
    EXPECT_EQ(Run(C.Command, C.Words), C.Expected) << What;
    // Also empties the output, so that each row is compared with its own text alone.
    EXPECT_EQ(TakeOutput(), C.Output) << What;
  }
  Run(TimezoneCommandHandler, {u"timezone", u"-l"});
  std::string List = TakeOutput();
  // One line for each zone of the list, so a zone added to or taken from the table changes this
  // count.
  EXPECT_EQ(std::count(List.begin(), List.end(), '\n'), 36);
  // With a start position of 0, rfind can match only at the very beginning, so this checks that
  // the list opens with the westernmost zone. On failure the whole list is printed.
  EXPECT_EQ(List.rfind("UTC-12:00, International Date Line West\r\n", 0), 0u) << List;
}

}  // namespace
}  // namespace level2::test

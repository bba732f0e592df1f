// GetTime and SetTime: field validation, and the kept offset over a moving clock.
#include <cstring>

#include "RuntimeFixture.h"
#include "TimeServices.h"

namespace testbed {
namespace {

// Checks how calendar times are validated, converted to nanoseconds and carried forward by a
// clock, and how a reset is recorded or ends the process. A table feeds SetTime with edited copies
// of one valid time. For the offset test TestClock stands in for the wall clock and returns gNow,
// so changing gNow moves the machine's time. That replacement is set apart from any machine, which
// is why the test hands it back with SetWallClock(nullptr) at its end.
int64_t gNow = 0;
int64_t TestClock() { return gNow; }

// The starting point of the table's cases is a leap day, so changing the year alone to 2023 or
// 1900 is enough to make the date invalid.
constexpr EFI_TIME kValid = {2024, 2, 29, 23, 59, 59, 0, 999999999, EFI_UNSPECIFIED_TIMEZONE, 0, 0};

struct TimeCase {
  const char *What;
  // A plain function pointer is enough because the table's lambdas capture nothing.
  void (*Change)(EFI_TIME &);
  EFI_STATUS Expected;
};

// Cases that would trip over 29 February move the date as well: 1900 is no leap year, so its
// accepted case uses 1 January. The time zone 2046 lies just below EFI_UNSPECIFIED_TIMEZONE
// (2047), the one value beyond 1440 that kValid shows to be accepted.
const TimeCase kTimeCases[] = {
    {"valid leap day", [](EFI_TIME &) {}, EFI_SUCCESS},
    {"year 1900", [](EFI_TIME &T) { T.Year = 1900, T.Month = 1, T.Day = 1; }, EFI_SUCCESS},
    {"year 9999", [](EFI_TIME &T) { T.Year = 9999, T.Month = 12, T.Day = 31; }, EFI_SUCCESS},
    {"year 1899", [](EFI_TIME &T) { T.Year = 1899; }, EFI_INVALID_PARAMETER},
    {"year 10000", [](EFI_TIME &T) { T.Year = 10000; }, EFI_INVALID_PARAMETER},
    {"month 0", [](EFI_TIME &T) { T.Month = 0; }, EFI_INVALID_PARAMETER},
    {"month 13", [](EFI_TIME &T) { T.Month = 13; }, EFI_INVALID_PARAMETER},
    {"day 0", [](EFI_TIME &T) { T.Day = 0; }, EFI_INVALID_PARAMETER},
    {"29 February of a common year", [](EFI_TIME &T) { T.Year = 2023; }, EFI_INVALID_PARAMETER},
    {"29 February 1900 (not leap)", [](EFI_TIME &T) { T.Year = 1900; }, EFI_INVALID_PARAMETER},
    {"29 February 2000 (leap)", [](EFI_TIME &T) { T.Year = 2000; }, EFI_SUCCESS},
    {"31 April", [](EFI_TIME &T) { T.Month = 4, T.Day = 31; }, EFI_INVALID_PARAMETER},
    {"31 December", [](EFI_TIME &T) { T.Month = 12, T.Day = 31; }, EFI_SUCCESS},
    {"hour 24", [](EFI_TIME &T) { T.Hour = 24; }, EFI_INVALID_PARAMETER},
    {"minute 60", [](EFI_TIME &T) { T.Minute = 60; }, EFI_INVALID_PARAMETER},
    {"second 60", [](EFI_TIME &T) { T.Second = 60; }, EFI_INVALID_PARAMETER},
    {"nanosecond 10^9", [](EFI_TIME &T) { T.Nanosecond = 1000000000; }, EFI_INVALID_PARAMETER},
    {"time zone -1440", [](EFI_TIME &T) { T.TimeZone = -1440; }, EFI_SUCCESS},
    {"time zone 1440", [](EFI_TIME &T) { T.TimeZone = 1440; }, EFI_SUCCESS},
    {"time zone -1441", [](EFI_TIME &T) { T.TimeZone = -1441; }, EFI_INVALID_PARAMETER},
    {"time zone 1441", [](EFI_TIME &T) { T.TimeZone = 1441; }, EFI_INVALID_PARAMETER},
    {"time zone 2046", [](EFI_TIME &T) { T.TimeZone = 2046; }, EFI_INVALID_PARAMETER},
    {"both daylight bits", [](EFI_TIME &T) { T.Daylight = EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT; },
     EFI_SUCCESS},
    {"unknown daylight bit", [](EFI_TIME &T) { T.Daylight = 0x04; }, EFI_INVALID_PARAMETER},
};

class SetTimeValidation : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SetTimeValidation, Fields) {
  RuntimeMachineForTest M;
  // Change edits a copy, so no case sees the edits of another.
  EFI_TIME Time = kValid;
  GetParam().Change(Time);
  EXPECT_EQ(M.Rt.SetTime(&Time), GetParam().Expected) << GetParam().What;
}

INSTANTIATE_TEST_SUITE_P(Table, SetTimeValidation, ::testing::ValuesIn(kTimeCases));

TEST(Time, KeptOffsetFollowsTheClock) {
  gNow = 1700000000LL * 1000000000LL;
  SetWallClock(TestClock);
  RuntimeMachineForTest M;
  EFI_TIME Time = {1999, 12, 31, 23, 59, 58, 0, 500000000, -480, EFI_TIME_IN_DAYLIGHT, 0};
  ASSERT_EQ(M.Rt.SetTime(&Time), EFI_SUCCESS);
  gNow += 2000000000LL;  // two seconds later: across the day, month and year
  EFI_TIME Now{};
  EFI_TIME_CAPABILITIES Capabilities{};
  // 23:59:58.5 plus two seconds is 00:00:00.5 on 1 January 2000. The zone and daylight bits must
  // come back as they were set, without shifting the hour.
  ASSERT_EQ(M.Rt.GetTime(&Now, &Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2000);
  EXPECT_EQ(Now.Month, 1);
  EXPECT_EQ(Now.Day, 1);
  EXPECT_EQ(Now.Hour, 0);
  EXPECT_EQ(Now.Minute, 0);
  EXPECT_EQ(Now.Second, 0);
  EXPECT_EQ(Now.Nanosecond, 500000000u);
  EXPECT_EQ(Now.TimeZone, -480);
  EXPECT_EQ(Now.Daylight, EFI_TIME_IN_DAYLIGHT);
  // The resolution is in counts per second, so 1 means a one-second clock, even though GetTime
  // gives back the half second that was set.
  EXPECT_EQ(Capabilities.Resolution, 1u);
  EXPECT_EQ(M.Rt.GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The far ends of the range are kept too (beyond what 64-bit nanoseconds reach).
  EFI_TIME Far = {9999, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0};
  // The year 9999 is about 2.5 * 10^20 nanoseconds after 1970, while a signed 64-bit count ends
  // near 9.2 * 10^18. gNow stands still from here on, so the minute cannot roll over.
  ASSERT_EQ(M.Rt.SetTime(&Far), EFI_SUCCESS);
  ASSERT_EQ(M.Rt.GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 9999);
  EXPECT_EQ(Now.Minute, 59);
  EFI_TIME Early = {1900, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(M.Rt.SetTime(&Early), EFI_SUCCESS);
  ASSERT_EQ(M.Rt.GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 1900);
  EXPECT_EQ(M.Rt.SetTime(nullptr), EFI_INVALID_PARAMETER);
  SetWallClock(nullptr);
}

TEST(Time, CalendarRoundTrip) {
  const EFI_TIME kDates[] = {{1900, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
                             {1969, 12, 31, 23, 59, 59, 0, 999999999, 0, 0, 0},
                             {2000, 2, 29, 12, 0, 0, 0, 0, 0, 0, 0},
                             {2100, 3, 1, 1, 2, 3, 0, 4, 0, 0, 0},
                             {9999, 12, 31, 23, 59, 59, 0, 0, 0, 0, 0}};
  for (const EFI_TIME &Date : kDates) {
    // The comparison covers whole structures, so the padding fields must come back as zero too.
    // The 1969 date is one nanosecond before the epoch, a count of -1, and so needs rounding down
    // rather than towards zero.
    EFI_TIME Back = NanosecondsToEfiTime(EfiTimeToNanoseconds(Date), 0, 0);
    EXPECT_EQ(std::memcmp(&Back, &Date, sizeof(EFI_TIME)), 0) << Date.Year << "-" << int(Date.Month);
  }
  // Pins the zero point to 1970: a shift made equally in both directions would cancel out in the
  // round trips above.
  EXPECT_TRUE(EfiTimeToNanoseconds({1970, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}) == 86400LL * 1000000000LL);
}

TEST(Time, WakeupTimeIsUnsupportedAndResetRecords) {
  MachineConfig Config;
  // Lets ResetSystem come back to its caller, so that the test can look at what was recorded.
  Config.ResetReturns = true;
  RuntimeMachineForTest M(Config);
  BOOLEAN Enabled, Pending;
  EFI_TIME Time = kValid;
  EXPECT_EQ(M.Rt.GetWakeupTime(&Enabled, &Pending, &Time), EFI_UNSUPPORTED);
  EXPECT_EQ(M.Rt.SetWakeupTime(TRUE, &Time), EFI_UNSUPPORTED);
  EXPECT_FALSE(LastReset().Requested);
  CHAR16 Why[] = u"bye";
  M.Rt.ResetSystem(EfiResetShutdown, EFI_ABORTED, sizeof(Why), Why);
  EXPECT_TRUE(LastReset().Requested);
  EXPECT_EQ(LastReset().Type, EfiResetShutdown);
  EXPECT_EQ(LastReset().Status, EFI_ABORTED);
  // The data size is in bytes and includes the terminator: four CHAR16 make 8.
  EXPECT_EQ(LastReset().Data.size(), sizeof(Why));
  // The record is reached without a machine, so it is cleared here rather than left for a later
  // test in the same process.
  ClearLastReset();
  EXPECT_FALSE(LastReset().Requested);
}

TEST(Time, ResetEndsTheRunWithItsStatus) {
  RuntimeMachineForTest M;
  // EXPECT_EXIT runs the call in a child process, so the reset ends only that child. The exit code
  // follows the status, 0 for success and 1 for an error, and the text is matched against the
  // child's stderr.
  EXPECT_EXIT(M.Rt.ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr), ::testing::ExitedWithCode(0),
              "ResetSystem cold, status 0x0");
  EXPECT_EXIT(M.Rt.ResetSystem(EfiResetWarm, EFI_DEVICE_ERROR, 0, nullptr), ::testing::ExitedWithCode(1),
              "ResetSystem warm");
}

}  // namespace
}  // namespace testbed

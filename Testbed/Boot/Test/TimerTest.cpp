// Timers, Stall, waits, the watchdog and the pollers under the virtual
// clock: time moves only when a service lets it, and everything due fires at its own time.
#include "BootTestFixture.h"

#include <string>

namespace testbed::boot::test {
namespace {

// Checks when timers, waits, the watchdog and pollers act, mostly by exact times on the virtual
// clock. Timer creates an event whose notify function, RecordFiring, appends a name and the
// current time to the fixture's Log, so the order of Log is the order in which notify functions
// ran. Tests arm timers, let time pass through Stall, AdvanceClock or WaitForEvent, and then
// compare Log with the due times. Stall counts microseconds while timers and Now count 100 ns
// units, so 1000 in a Stall equals kMs.
constexpr UINT64 kMs = 10000;  // 100 ns units per millisecond

// At is the time the notify function ran, which is later than the due time when a raised TPL held
// it back.
struct Firing {
  std::string Name;
  UINT64 At;
};
struct TimerProbe {
  std::vector<Firing> *Log;
  std::string Name;
};

VOID EFIAPI RecordFiring(EFI_EVENT, VOID *Context) {
  auto *P = static_cast<TimerProbe *>(Context);
  P->Log->push_back({P->Name, Now()});
}

class Timers : public BootTest {
 protected:
  EFI_EVENT Timer(const char *Name, EFI_TPL Tpl = TPL_CALLBACK) {
    // The event keeps a raw pointer to the probe as its context, so each probe is allocated on its
    // own: its address stays the same when the vector grows.
    Probes.push_back(std::make_unique<TimerProbe>(TimerProbe{&Log, Name}));
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, Tpl, RecordFiring, Probes.back().get(), &Event),
              EFI_SUCCESS);
    return Event;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> N;
    for (const Firing &F : Log) {
      N.push_back(F.Name);
    }
    return N;
  }
  std::vector<Firing> Log;
  std::vector<std::unique_ptr<TimerProbe>> Probes;
};

TEST_F(Timers, RelativeTimersFireAtTheirTimeInDueOrder) {
  EFI_EVENT Late = Timer("late");
  EFI_EVENT Early = Timer("early");
  EFI_EVENT Middle = Timer("middle");
  EFI_EVENT Tie = Timer("tie");
  UINT64 Start = Now();
  ASSERT_EQ(Bs.SetTimer(Late, TimerRelative, 30 * kMs), EFI_SUCCESS);
  ASSERT_EQ(Bs.SetTimer(Early, TimerRelative, 10 * kMs), EFI_SUCCESS);
  ASSERT_EQ(Bs.SetTimer(Middle, TimerRelative, 20 * kMs), EFI_SUCCESS);
  // Due at the same time as Middle but armed after it, so the arming order decides and "tie" comes
  // second.
  ASSERT_EQ(Bs.SetTimer(Tie, TimerRelative, 20 * kMs), EFI_SUCCESS);

  // 9999 us is 99,990 units, ten short of the 100,000 at which Early is due; the next microsecond
  // reaches it.
  EXPECT_EQ(Bs.Stall(9999), EFI_SUCCESS);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Bs.Stall(1), EFI_SUCCESS);
  ASSERT_EQ(Names(), (std::vector<std::string>{"early"}));
  EXPECT_EQ(Log[0].At, Start + 10 * kMs);

  // One long advance still stops at each due time on the way, so Late records 30 ms and not the
  // final 110 ms.
  AdvanceClock(100 * kMs);
  EXPECT_EQ(Names(), (std::vector<std::string>{"early", "middle", "tie", "late"}));
  EXPECT_EQ(Log[3].At, Start + 30 * kMs);
  EXPECT_EQ(Now(), Start + 110 * kMs);
}

TEST_F(Timers, PeriodicTimersFireEveryPeriodUntilCancelled) {
  EFI_EVENT Tick = Timer("tick");
  UINT64 Start = Now();
  ASSERT_EQ(Bs.SetTimer(Tick, TimerPeriodic, 100 * kMs), EFI_SUCCESS);
  // One second holds ten periods of 100 ms; the tenth falls exactly on the end of the stall and
  // still counts.
  Bs.Stall(1000 * 1000);
  ASSERT_EQ(Log.size(), 10u);
  for (size_t I = 0; I < Log.size(); ++I) {
    EXPECT_EQ(Log[I].At, Start + (I + 1) * 100 * kMs);
  }
  ASSERT_EQ(Bs.SetTimer(Tick, TimerCancel, 0), EFI_SUCCESS);
  Bs.Stall(1000 * 1000);
  EXPECT_EQ(Log.size(), 10u);

  // A zero period or delay means one tick of the platform timer, 10 ms.
  ASSERT_EQ(Bs.SetTimer(Tick, TimerRelative, 0), EFI_SUCCESS);
  EXPECT_EQ(Bs.CheckEvent(Tick), EFI_INVALID_PARAMETER);  // a signal event
  AdvanceClock(10 * kMs);
  EXPECT_EQ(Log.size(), 11u);
}

TEST_F(Timers, SetTimerRefusesNonTimerEventsAndUnknownTypes) {
  EFI_EVENT Plain;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs.SetTimer(Plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
  // The event is a proper timer here, so the refusal can only come from the unknown type.
  EXPECT_EQ(Bs.SetTimer(Timer("t"), (EFI_TIMER_DELAY)3, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.SetTimer(nullptr, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(Timers, WaitingMovesTheClockToTheNextTimer) {
  EFI_EVENT Wake;
  ASSERT_EQ(Bs.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Wake), EFI_SUCCESS);
  UINT64 Start = Now();
  ASSERT_EQ(Bs.SetTimer(Wake, TimerRelative, 2500 * kMs), EFI_SUCCESS);
  // A value that is no valid index for one event, so the 0 below must have been written by the
  // wait.
  UINTN Index = 7;
  EXPECT_EQ(Bs.WaitForEvent(1, &Wake, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Now(), Start + 2500 * kMs);
}

TEST_F(Timers, TimersFireWhileTheTplIsRaisedButTheirNotifyWaitsForTheDrop) {
  EFI_EVENT Callback = Timer("callback", TPL_CALLBACK);
  EFI_EVENT Notify = Timer("notify", TPL_NOTIFY);
  Bs.SetTimer(Callback, TimerRelative, 1 * kMs);
  Bs.SetTimer(Notify, TimerRelative, 2 * kMs);
  // Notify functions run only above the current TPL, so at TPL_CALLBACK the callback event is held
  // back while the notify event still runs.
  EFI_TPL Old = Bs.RaiseTPL(TPL_CALLBACK);
  Bs.Stall(5000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"notify"}));
  Bs.RestoreTPL(Old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"notify", "callback"}));
  // "notify" ran when due at 2 ms; "callback", due at 1 ms, ran only at the restore, at 5 ms.
  EXPECT_EQ(Log[0].At, Log[1].At - 3 * kMs);
}

TEST_F(Timers, UnderTheWallClockStallWaitsRealTimeAndTimersFireDuringIt) {
  SetClock(ClockKind::Wall);
  EFI_EVENT Soon = Timer("soon");
  UINT64 Start = Now();
  ASSERT_EQ(Bs.SetTimer(Soon, TimerRelative, 1 * kMs), EFI_SUCCESS);
  EXPECT_EQ(Bs.Stall(3000), EFI_SUCCESS);
  // Real sleeps may overrun, so only lower bounds can be checked under this clock.
  EXPECT_GE(Now() - Start, 3 * kMs);
  ASSERT_EQ(Names(), (std::vector<std::string>{"soon"}));
  EXPECT_GE(Log[0].At - Start, 1 * kMs);
  SetClock(ClockKind::Virtual);
  // The time seen so far carries over: the clock does not run backwards.
  EXPECT_GE(Now() - Start, 3 * kMs);
}

std::vector<std::string> mLogLines;
void CaptureLog(const char *Line) { mLogLines.emplace_back(Line); }

TEST_F(Timers, TheWatchdogIsRecordedAndItsExpiryOnlyLogged) {
  mLogLines.clear();
  SetLogSink(CaptureLog);
  CHAR16 Data[] = u"boot";
  ASSERT_EQ(Bs.SetWatchdogTimer(5, 0x10001, sizeof Data, Data), EFI_SUCCESS);
  EXPECT_TRUE(Watchdog().Armed);
  EXPECT_EQ(Watchdog().Code, 0x10001u);
  // sizeof Data counts the terminating zero, but copying stops there, so the stored text has four
  // characters.
  EXPECT_EQ(Watchdog().Data, u"boot");
  Bs.Stall(4 * 1000 * 1000);
  EXPECT_EQ(Watchdog().Expiries, 0u);
  // Four seconds were not enough; this one brings the clock exactly to the deadline, which already
  // counts as expired.
  Bs.Stall(1 * 1000 * 1000);
  EXPECT_EQ(Watchdog().Expiries, 1u);
  ASSERT_EQ(mLogLines.size(), 1u);
  EXPECT_NE(mLogLines[0].find("watchdog"), std::string::npos);

  ASSERT_EQ(Bs.SetWatchdogTimer(1, 0x10001, 0, nullptr), EFI_SUCCESS);
  // A zero timeout disarms the one-second watchdog set just before, so the two-second stall adds
  // no expiry.
  ASSERT_EQ(Bs.SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  Bs.Stall(2 * 1000 * 1000);
  EXPECT_EQ(Watchdog().Expiries, 1u);
  ASSERT_GE(Watchdog().Settings.size(), 3u);
  EXPECT_EQ(std::vector<UINTN>(Watchdog().Settings.end() - 3, Watchdog().Settings.end()), (std::vector<UINTN>{5, 1, 0}))
      << "every setting is kept in order";
  // ResetTimers keeps the sink, so it has to be removed explicitly.
  SetLogSink(nullptr);
}

// A poller standing in for the console: after three rounds a key "arrives".
int mPollerRounds;
EFI_EVENT mKeyEvent;
// A poller takes no arguments, so the test must set this and the event before adding it.
EFI_BOOT_SERVICES *mPollerBs;
void KeyPoller() {
  ++mPollerRounds;
  if (mPollerRounds == 3) {
    mPollerBs->SignalEvent(mKeyEvent);
  }
  mPollerBs->Stall(10);  // a poller that stalls does not start another round
}

TEST_F(Timers, PollersRunInsideWaitsAndCanEndThem) {
  mPollerRounds = 0;
  mPollerBs = &Bs;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &mKeyEvent), EFI_SUCCESS);
  AddPoller(KeyPoller);
  // Adding the same function again has no effect; otherwise each round would count twice and the
  // total could not be 3.
  AddPoller(KeyPoller);
  UINTN Index;
  EXPECT_EQ(Bs.WaitForEvent(1, &mKeyEvent, &Index), EFI_SUCCESS);
  EXPECT_EQ(mPollerRounds, 3);
  // Even the shortest stall ends in a Tick, which runs the pollers.
  Bs.Stall(1);
  EXPECT_GT(mPollerRounds, 3);
  RunPollers();
}

}  // namespace
}  // namespace testbed::boot::test

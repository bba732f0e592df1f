// Time: the clock (virtual for tests, CLOCK_MONOTONIC interactively), timer events, Stall,
// WaitForEvent, the watchdog and the pollers. Nothing runs on its own: timers fire and pollers
// run only inside the services that wait, check, stall or change the TPL.
#include "BootInternal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace testbed::boot {
namespace {

// What a zero relative or periodic time waits for: one tick of the platform timer, 10 ms.
constexpr UINT64 kTimerTick = 100000;
// The longest a wall-clock wait sleeps before looking at pollers and timers again: 1 ms.
constexpr UINT64 kWallSlice = 10000;

struct TimeState {
  ClockKind Kind = ClockKind::Wall;
  UINT64 Virtual = 0;
  bool WallBaseSet = false;
  UINT64 WallBase = 0;
  UINT64 NextArmOrder = 0;
  std::vector<Event *> Armed;
  std::vector<Poller> Pollers;
  bool Polling = false;
  WatchdogState Watchdog;
  LogSink Sink = nullptr;
};

TimeState &Time() {
  static TimeState S;
  return S;
}

UINT64 WallTicks() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<UINT64>(Now.tv_sec) * 10000000u + static_cast<UINT64>(Now.tv_nsec) / 100u;
}

UINT64 SaturatingAdd(UINT64 A, UINT64 B) { return A > MAX_UINT64 - B ? MAX_UINT64 : A + B; }

bool EarliestDue(UINT64 *When) {
  bool Any = false;
  for (Event *E : Time().Armed) {
    if (!Any || E->TriggerTime < *When) {
      *When = E->TriggerTime;
      Any = true;
    }
  }
  return Any;
}

// Signals every timer due by now, earliest first (arming order on a tie); a periodic timer
// moves to its next period after now, so it fires at most once per call.
void FireDueTimers() {
  UINT64 NowTicks = Now();
  for (;;) {
    Event *Next = nullptr;
    for (Event *E : Time().Armed) {
      if (E->TriggerTime <= NowTicks &&
          (Next == nullptr || E->TriggerTime < Next->TriggerTime ||
           (E->TriggerTime == Next->TriggerTime && E->ArmOrder < Next->ArmOrder))) {
        Next = E;
      }
    }
    if (Next == nullptr) {
      return;
    }
    if (Next->Period != 0) {
      UINT64 Late = NowTicks - Next->TriggerTime;
      Next->TriggerTime = SaturatingAdd(Next->TriggerTime, (Late / Next->Period + 1) * Next->Period);
    } else {
      DisarmTimer(Next);
    }
    SignalOne(Next);
  }
}

void CheckWatchdog() {
  WatchdogState &W = Time().Watchdog;
  if (W.Armed && Now() >= W.Deadline) {
    W.Armed = false;
    ++W.Expiries;
    Log("watchdog timer expired (timeout %llu s, code 0x%llx)", W.TimeoutSeconds, W.Code);
  }
}

// Virtual clock: walks time to Target through every due time on the way.
void AdvanceVirtual(UINT64 Target) {
  for (UINT64 Due; CurrentTpl() < TPL_HIGH_LEVEL && EarliestDue(&Due) && Due <= Target;) {
    Time().Virtual = std::max(Time().Virtual, Due);
    Tick();
  }
  Time().Virtual = std::max(Time().Virtual, Target);
  Tick();
}

void SleepTicks(UINT64 Ticks) {
  timespec Delay{static_cast<time_t>(Ticks / 10000000u), static_cast<long>(Ticks % 10000000u) * 100};
  nanosleep(&Delay, nullptr);
}

// Wall clock: sleeps until the next due time, at most one slice.
void SleepSlice(UINT64 Limit) {
  UINT64 NowTicks = Now();
  UINT64 Until = std::min(Limit, SaturatingAdd(NowTicks, kWallSlice));
  UINT64 Due;
  if (EarliestDue(&Due)) {
    Until = std::min(Until, Due);
  }
  if (Until > NowTicks) {
    SleepTicks(Until - NowTicks);
  }
}

}  // namespace

UINT64 Now() {
  if (Time().Kind == ClockKind::Virtual) {
    return Time().Virtual;
  }
  UINT64 Ticks = WallTicks();
  if (!Time().WallBaseSet) {
    Time().WallBaseSet = true;
    Time().WallBase = Ticks - Time().Virtual;
  }
  return Ticks - Time().WallBase;
}

void SetClock(ClockKind Kind) {
  // The time seen so far carries over, so the clock never runs backwards.
  UINT64 Current = Now();
  Time().Kind = Kind;
  Time().Virtual = Current;
  Time().WallBaseSet = false;
}

ClockKind Clock() { return Time().Kind; }

void AdvanceClock(UINT64 Ticks) {
  if (Time().Kind == ClockKind::Virtual) {
    AdvanceVirtual(SaturatingAdd(Now(), Ticks));
  }
}

void Tick() {
  if (CurrentTpl() >= TPL_HIGH_LEVEL) {
    return;
  }
  RunPollers();
  FireDueTimers();
  CheckWatchdog();
  DispatchNotifies(CurrentTpl());
}

void DisarmTimer(Event *E) {
  E->TimerArmed = false;
  std::erase(Time().Armed, E);
}

EFI_STATUS SetTimerWorker(EFI_EVENT Value, UINT32 Type, UINT64 TriggerTime) {
  Event *E = FindEvent(Value);
  if (E == nullptr || (E->Type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    case TimerCancel:
      DisarmTimer(E);
      return EFI_SUCCESS;
    case TimerRelative:
      E->Period = 0;
      E->TriggerTime = SaturatingAdd(Now(), TriggerTime != 0 ? TriggerTime : kTimerTick);
      break;
    case TimerPeriodic:
      E->Period = TriggerTime != 0 ? TriggerTime : kTimerTick;
      E->TriggerTime = SaturatingAdd(Now(), E->Period);
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  E->ArmOrder = ++Time().NextArmOrder;
  if (!E->TimerArmed) {
    E->TimerArmed = true;
    Time().Armed.push_back(E);
  }
  return EFI_SUCCESS;
}

EFI_STATUS StallWorker(UINTN Microseconds) {
  UINT64 Target = SaturatingAdd(Now(), Microseconds > MAX_UINT64 / 10 ? MAX_UINT64 : Microseconds * 10);
  if (Time().Kind == ClockKind::Virtual) {
    AdvanceVirtual(Target);
    return EFI_SUCCESS;
  }
  for (Tick(); Now() < Target; Tick()) {
    SleepSlice(Target);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WaitForEventWorker(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index) {
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (CurrentTpl() != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  for (;;) {
    Tick();
    for (UINTN I = 0; I < NumberOfEvents; ++I) {
      EFI_STATUS Status = CheckEventWorker(Events[I]);
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
    }
    // Nothing yet: let time pass, up to the next timer (a tick when none is armed).
    if (Time().Kind == ClockKind::Virtual) {
      UINT64 Due;
      AdvanceVirtual(EarliestDue(&Due) ? std::max(Due, Now()) : SaturatingAdd(Now(), kTimerTick));
    } else {
      SleepSlice(MAX_UINT64);
    }
  }
}

EFI_STATUS SetWatchdogTimerWorker(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16 *WatchdogData) {
  WatchdogState &W = Time().Watchdog;
  W.Armed = Timeout != 0;
  W.TimeoutSeconds = Timeout;
  W.Settings.push_back(Timeout);
  W.Code = WatchdogCode;
  W.Data.clear();
  for (UINTN I = 0; WatchdogData != nullptr && I < DataSize / sizeof(CHAR16) && WatchdogData[I] != 0; ++I) {
    W.Data.push_back(WatchdogData[I]);
  }
  W.Deadline = SaturatingAdd(Now(), Timeout > MAX_UINT64 / 10000000u ? MAX_UINT64 : Timeout * 10000000u);
  return EFI_SUCCESS;
}

const WatchdogState &Watchdog() { return Time().Watchdog; }

void SetLogSink(LogSink Sink) { Time().Sink = Sink; }

void Log(const char *Format, ...) {
  char Line[512];
  va_list Args;
  va_start(Args, Format);
  vsnprintf(Line, sizeof Line, Format, Args);
  va_end(Args);
  if (Time().Sink != nullptr) {
    Time().Sink(Line);
  } else {
    fprintf(stderr, "testbed: %s\n", Line);
  }
}

void ResetTimers() {
  ClockKind Kind = Time().Kind;
  LogSink Sink = Time().Sink;
  Time() = TimeState{};
  Time().Kind = Kind;
  Time().Sink = Sink;
}

void AddPollerWorker(Poller Fn) {
  if (Fn != nullptr && std::find(Time().Pollers.begin(), Time().Pollers.end(), Fn) == Time().Pollers.end()) {
    Time().Pollers.push_back(Fn);
  }
}

void RunPollersWorker() {
  // A poller that calls a service which polls does not start the round again.
  if (Time().Polling) {
    return;
  }
  // The pollers there when the round starts, by index: one added meanwhile waits for the next
  // round, and the list is not copied on every check of an event.
  Time().Polling = true;
  for (size_t Index = 0, Count = Time().Pollers.size(); Index < Count && Index < Time().Pollers.size(); Index++) {
    Time().Pollers[Index]();
  }
  Time().Polling = false;
}

}  // namespace testbed::boot

namespace testbed {

void AddPoller(Poller Fn) { boot::AddPollerWorker(Fn); }
void RunPollers() { boot::RunPollersWorker(); }

}  // namespace testbed

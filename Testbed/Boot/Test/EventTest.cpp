// Events, groups and the TPL: when notify functions run, at which TPL and in which order.
#include "BootTestFixture.h"

#include <string>

namespace testbed::boot::test {
namespace {

// Each notify function appends "<name>@<tpl>" to the journal.
struct Journal {
  std::vector<std::string> Lines;
};
// The context of one event. Record reads it on every run, so a test may change the fields after
// the event is created.
struct Probe {
  Journal *Log;
  std::string Name;
  EFI_BOOT_SERVICES *Bs;
  EFI_EVENT Then = nullptr;  // signalled from inside the notify function, when set
  bool CloseSelf = false;
  int SignalAfterChecks = -1;  // wait events: signal themselves on this call
};

// Logs before acting on the probe's settings, so whatever a nested signal runs shows up in the
// journal after the function that caused it.
VOID EFIAPI Record(EFI_EVENT Event, VOID *Context) {
  auto *P = static_cast<Probe *>(Context);
  // The level is read inside the notify function, so the journal shows the one it really ran at: 8
  // for TPL_CALLBACK, 16 for TPL_NOTIFY.
  P->Log->Lines.push_back(P->Name + "@" + std::to_string(CurrentTpl()));
  if (P->Then != nullptr) {
    // If the other event has a higher level, its notify function runs before this call returns.
    P->Bs->SignalEvent(P->Then);
  }
  if (P->CloseSelf) {
    P->Bs->CloseEvent(Event);
  }
  // With 3 the counter goes 2, 1, 0 and the third call signals. The default of -1 and a counter
  // that has reached 0 both leave it off.
  if (P->SignalAfterChecks > 0 && --P->SignalAfterChecks == 0) {
    P->Bs->SignalEvent(Event);
  }
}

class Events : public BootTest {
 protected:
  // Creates an event with a probe of its own as context. The probe is held by pointer so its
  // address survives growth of the vector, and its index in Probes is the order of the Make calls.
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, const char *Name, const EFI_GUID *Group = nullptr) {
    Probes.push_back(std::make_unique<Probe>(Probe{&Log, Name, &Bs}));
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs.CreateEventEx(Type, Tpl, Record, Probes.back().get(), Group, &Event), EFI_SUCCESS);
    return Event;
  }
  // The probe of the latest Make, so settings meant for an event go in before the next one is
  // made.
  Probe &Last() { return *Probes.back(); }
  Journal Log;
  std::vector<std::unique_ptr<Probe>> Probes;
};

TEST_F(Events, CreateRefusesInvalidTypesAndLevels) {
  EFI_EVENT Event;
  EFI_GUID Group = kGuidA;
  struct Case {
    const char *What;
    EFI_STATUS Got;
  } Cases[] = {
      {"no event pointer", Bs.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, nullptr, nullptr)},
      {"no notify function", Bs.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &Event)},
      {"notify at application level", Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_APPLICATION, Record, nullptr, &Event)},
      {"notify at high level", Bs.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Record, nullptr, &Event)},
      {"wait and signal", Bs.CreateEvent(EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, nullptr, &Event)},
      {"unknown type bit", Bs.CreateEvent(0x00000400, TPL_CALLBACK, Record, nullptr, &Event)},
      {"exit-boot-services type with a group",
       Bs.CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Record, nullptr, &Group, &Event)},
  };
  // The calls were already made, in order, while the table was being filled; this loop only
  // compares their results.
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Got, EFI_INVALID_PARAMETER) << C.What;
  }
  // With neither notify bit set, the zero level and the missing function are accepted.
  EXPECT_EQ(Bs.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  EXPECT_EQ(Bs.CloseEvent(Event), EFI_SUCCESS);
  // The stale event must be recognised as closed, by a second close as well as by a signal.
  EXPECT_EQ(Bs.CloseEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.SignalEvent(Event), EFI_INVALID_PARAMETER);
}

TEST_F(Events, NotifyFunctionsRunWhenTheTplDropsHighestFirstThenInSignalOrder) {
  EFI_EVENT C1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "C1");
  EFI_EVENT N1 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "N1");
  EFI_EVENT C2 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "C2");
  EFI_EVENT N2 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "N2");

  // Above both notify levels, so every signal below is queued and none runs at once.
  EFI_TPL Old = Bs.RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, static_cast<EFI_TPL>(TPL_APPLICATION));
  // C1 is signalled twice but runs once: it is still pending at the second signal, and it keeps
  // its first place in the queue.
  for (EFI_EVENT E : {C1, N1, C2, N2, C1}) {
    EXPECT_EQ(Bs.SignalEvent(E), EFI_SUCCESS);
  }
  EXPECT_TRUE(Log.Lines.empty());
  Bs.RestoreTPL(Old);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"N1@16", "N2@16", "C1@8", "C2@8"}));
  EXPECT_EQ(CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));

  // At TPL_CALLBACK a notify-level function runs at once, a callback-level one waits.
  Log.Lines.clear();
  Old = Bs.RaiseTPL(TPL_CALLBACK);
  // C1 stays queued because its level, 8, is not above the current one; N1 at 16 is.
  Bs.SignalEvent(C1);
  Bs.SignalEvent(N1);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"N1@16"}));
  Bs.RestoreTPL(Old);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"N1@16", "C1@8"}));
}

TEST_F(Events, ASignalFromInsideANotifyFunctionRunsAsItsLevelAllows) {
  EFI_EVENT N = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "N");
  EFI_EVENT C2 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "C2");
  EFI_EVENT C1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "C1");
  // Probes follow creation order here: 0 is N, 1 is C2, 2 is C1.
  Probes[2]->Then = N;   // C1 signals N: it runs inside C1
  Probes[0]->Then = C2;  // N signals C2: it waits until C1 returns
  Bs.SignalEvent(C1);
  // C1 runs at 8 and signals N, which interrupts it at 16. N signals C2, but after N the level is
  // back at 8, so C2 runs only once C1 has returned to the application level.
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"C1@8", "N@16", "C2@8"}));
}

TEST_F(Events, SignallingAGroupMemberSignalsTheWholeGroup) {
  EFI_GUID ReadyToBoot = kReadyToBootGroup;
  EFI_GUID ExitBootServices = kExitBootServicesGroup;
  EFI_EVENT First = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "G1", &ReadyToBoot);
  // Same type and level but no group, so it must not show up in the journal.
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "plain");
  Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "G2", &ReadyToBoot);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "G3", &ReadyToBoot);
  // Given no group, yet it runs when the exit-boot-services group is signalled, next to the event
  // that names the group.
  Make(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, "exit");
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "exit-ex", &ExitBootServices);

  Bs.SignalEvent(First);
  // G2 comes first for its higher level, although G1 was the one signalled; G1 and G3 share a
  // level and follow in creation order.
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"G2@16", "G1@8", "G3@8"}));
  Log.Lines.clear();
  SignalEventGroup(ExitBootServices);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"exit@8", "exit-ex@8"}));
}

TEST_F(Events, CheckEventClearsTheSignalAndPollsWaitEvents) {
  EFI_EVENT Plain;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs.CheckEvent(Plain), EFI_NOT_READY);
  Bs.SignalEvent(Plain);
  // Signals are not counted: after two of them a single check succeeds and the next finds nothing.
  Bs.SignalEvent(Plain);
  EXPECT_EQ(Bs.CheckEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs.CheckEvent(Plain), EFI_NOT_READY);
  // Closed right after checks found it, it is refused.
  EXPECT_EQ(Bs.CloseEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs.CheckEvent(Plain), EFI_INVALID_PARAMETER);

  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "S");
  // An event whose notify function runs on the signal cannot be polled.
  EXPECT_EQ(Bs.CheckEvent(Signal), EFI_INVALID_PARAMETER);

  // The wait event's notify function runs on every check and signals on the third.
  EFI_EVENT Wait = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, "W");
  Last().SignalAfterChecks = 3;
  EXPECT_EQ(Bs.CheckEvent(Wait), EFI_NOT_READY);
  EXPECT_EQ(Bs.CheckEvent(Wait), EFI_NOT_READY);
  EXPECT_EQ(Bs.CheckEvent(Wait), EFI_SUCCESS);
  EXPECT_EQ(Log.Lines.size(), 3u);
  // The check came from the application level, but the function runs at the event's own level.
  EXPECT_EQ(Log.Lines[0], "W@16");
}

TEST_F(Events, WaitForEventReportsTheIndexAndNeedsTheApplicationLevel) {
  EFI_EVENT Idle, Ready;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Idle), EFI_SUCCESS);
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Ready), EFI_SUCCESS);
  Bs.SignalEvent(Ready);
  EFI_EVENT List[] = {Idle, Ready};
  // Outside the list, so the value 1 below must have been written by the call.
  UINTN Index = 9;
  EXPECT_EQ(Bs.WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  // The wait used up the signal, just as a check does.
  EXPECT_EQ(Bs.CheckEvent(Ready), EFI_NOT_READY);

  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "S");
  EFI_EVENT WithSignal[] = {Idle, Signal};
  EXPECT_EQ(Bs.WaitForEvent(2, WithSignal, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Bs.WaitForEvent(0, List, &Index), EFI_INVALID_PARAMETER);

  EFI_TPL Old = Bs.RaiseTPL(TPL_CALLBACK);
  // Neither event is signalled and nothing would signal one, so the level has to be refused before
  // any waiting begins.
  EXPECT_EQ(Bs.WaitForEvent(2, List, &Index), EFI_UNSUPPORTED);
  Bs.RestoreTPL(Old);
}

TEST_F(Events, ClosingAnEventDropsItsQueuedNotifyAndMayHappenInsideIt) {
  EFI_EVENT Queued = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "queued");
  EFI_EVENT Self = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "self");
  // Last() is the probe of "self", the event made just above.
  Last().CloseSelf = true;
  EFI_TPL Old = Bs.RaiseTPL(TPL_NOTIFY);
  Bs.SignalEvent(Queued);
  // Closed while its notify is still queued behind TPL_NOTIFY; dropping the level must then run
  // nothing.
  Bs.CloseEvent(Queued);
  Bs.RestoreTPL(Old);
  EXPECT_TRUE(Log.Lines.empty());
  Bs.SignalEvent(Self);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"self@8"}));
  EXPECT_EQ(Bs.SignalEvent(Self), EFI_INVALID_PARAMETER);
}

// CaptureLog takes no context, so the lines it captures go to a variable at file level, which the
// test clears before use.
std::vector<std::string> mLogLines;
void CaptureLog(const char *Line) { mLogLines.emplace_back(Line); }

TEST_F(Events, RaisingBelowTheCurrentTplIsLoggedAndLeavesItAlone) {
  mLogLines.clear();
  SetLogSink(CaptureLog);
  EFI_TPL Old = Bs.RaiseTPL(TPL_NOTIFY);
  // The return value is the level in force, 16, and the lower request changes nothing.
  EXPECT_EQ(Bs.RaiseTPL(TPL_CALLBACK), static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(CurrentTpl(), static_cast<EFI_TPL>(TPL_NOTIFY));
  // The services' own critical sections do not count as misuse.
  EFI_EVENT Plain;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  Bs.SignalEvent(Plain);
  Bs.RestoreTPL(Old);
  EXPECT_EQ(CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
  // Just the one bad raise: creating and signalling an event at TPL_NOTIFY added no line.
  EXPECT_EQ(mLogLines.size(), 1u);
  // Takes CaptureLog out again so that later tests do not write to mLogLines.
  SetLogSink(nullptr);
}

}  // namespace
}  // namespace testbed::boot::test

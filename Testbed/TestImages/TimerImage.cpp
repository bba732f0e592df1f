// Test image: timers and task priority levels, traced on the console line by line. A relative
// timer polled with CheckEvent, a periodic timer and its cancellation, notify functions at
// TPL_CALLBACK and TPL_NOTIFY signalled (or falling due) while the TPL is raised and run, highest
// level first and in signal order, when it is restored, and WaitForEvent on timers. Meant for the
// virtual clock, where time moves only while the image stalls or waits, so the trace is exact.
#include <Uefi.h>

namespace {

constexpr UINT64 kMillisecond = 10000;  // in the 100 ns units of SetTimer

EFI_SYSTEM_TABLE *mSystemTable;

void Print(const CHAR16 *Text) { mSystemTable->ConOut->OutputString(mSystemTable->ConOut, const_cast<CHAR16 *>(Text)); }

void PrintNumber(UINT64 Value) {
  CHAR16 Digits[24];
  UINTN At = sizeof(Digits) / sizeof(Digits[0]) - 1;
  Digits[At] = 0;
  do {
    Digits[--At] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(&Digits[At]);
}

void PrintStatus(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS:
      Print(u"EFI_SUCCESS");
      break;
    case EFI_NOT_READY:
      Print(u"EFI_NOT_READY");
      break;
    case EFI_UNSUPPORTED:
      Print(u"EFI_UNSUPPORTED");
      break;
    case EFI_INVALID_PARAMETER:
      Print(u"EFI_INVALID_PARAMETER");
      break;
    default:
      Print(u"another status");
      break;
  }
}

// The TPL the caller runs at: raising to TPL_HIGH_LEVEL returns it.
EFI_TPL CurrentTpl() {
  EFI_TPL Tpl = mSystemTable->BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  mSystemTable->BootServices->RestoreTPL(Tpl);
  return Tpl;
}

struct NotifyRecord {
  const CHAR16 *Name;
  UINTN Count;
  BOOLEAN Quiet;  // counts only
};

VOID EFIAPI TraceNotify(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  NotifyRecord *Record = static_cast<NotifyRecord *>(Context);
  Record->Count++;
  if (!Record->Quiet) {
    Print(Record->Name);
    Print(u" ran at TPL ");
    PrintNumber(CurrentTpl());
    Print(u"\r\n");
  }
}

EFI_STATUS RelativeTimer(EFI_BOOT_SERVICES *Bs) {
  EFI_EVENT Timer;
  EFI_STATUS Status = Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Bs->SetTimer(Timer, TimerRelative, 30 * kMillisecond);
  Print(u"relative 30 ms: after 20 ms ");
  Bs->Stall(20000);
  PrintStatus(Bs->CheckEvent(Timer));
  Print(u", after 30 ms ");
  Bs->Stall(10000);
  PrintStatus(Bs->CheckEvent(Timer));
  Print(u", then ");
  PrintStatus(Bs->CheckEvent(Timer));
  Print(u"\r\n");
  return Bs->CloseEvent(Timer);
}

EFI_STATUS PeriodicTimer(EFI_BOOT_SERVICES *Bs) {
  NotifyRecord Tick = {u"periodic tick", 0, FALSE};
  EFI_EVENT Timer;
  EFI_STATUS Status = Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TraceNotify, &Tick, &Timer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Print(u"periodic 10 ms, stall 35 ms:\r\n");
  Bs->SetTimer(Timer, TimerPeriodic, 10 * kMillisecond);
  Bs->Stall(35000);
  Bs->SetTimer(Timer, TimerCancel, 0);
  Bs->Stall(50000);
  Print(u"cancelled, 50 ms later: ");
  PrintNumber(Tick.Count);
  Print(u" ticks\r\n");
  return Bs->CloseEvent(Timer);
}

EFI_STATUS QueuedWhileRaised(EFI_BOOT_SERVICES *Bs) {
  NotifyRecord Records[] = {
      {u"callback 1", 0, FALSE}, {u"notify 1", 0, FALSE}, {u"callback 2", 0, FALSE}, {u"notify 2", 0, FALSE}};
  const EFI_TPL Levels[] = {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK, TPL_NOTIFY};
  EFI_EVENT Events[4];
  for (UINTN Index = 0; Index < 4; Index++) {
    EFI_STATUS Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, Levels[Index], TraceNotify, &Records[Index], &Events[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Everything signalled at TPL_NOTIFY waits; a second signal of a queued event adds nothing.
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  for (UINTN Index = 0; Index < 4; Index++) {
    Bs->SignalEvent(Events[Index]);
  }
  Bs->SignalEvent(Events[0]);
  Print(u"at TPL_NOTIFY: signalled callback 1, notify 1, callback 2, notify 2, callback 1\r\n");
  Print(u"restoring TPL ");
  PrintNumber(Old);
  Print(u"\r\n");
  Bs->RestoreTPL(Old);

  // At TPL_CALLBACK a TPL_NOTIFY function runs at once; a TPL_CALLBACK one when the TPL drops.
  Old = Bs->RaiseTPL(TPL_CALLBACK);
  Print(u"at TPL_CALLBACK: signal callback 1\r\n");
  Bs->SignalEvent(Events[0]);
  Print(u"at TPL_CALLBACK: signal notify 1\r\n");
  Bs->SignalEvent(Events[1]);
  Print(u"restoring TPL ");
  PrintNumber(Old);
  Print(u"\r\n");
  Bs->RestoreTPL(Old);

  // A timer that falls due while the TPL is raised is queued the same way.
  NotifyRecord Due = {u"timer callback", 0, FALSE};
  EFI_EVENT Timer;
  EFI_STATUS Status = Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TraceNotify, &Due, &Timer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Old = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->SetTimer(Timer, TimerRelative, 10 * kMillisecond);
  Bs->Stall(20000);
  Print(u"at TPL_NOTIFY: timer due 10 ms ago, ran ");
  PrintNumber(Due.Count);
  Print(u" times\r\n");
  Bs->RestoreTPL(Old);
  Print(u"back at TPL ");
  PrintNumber(CurrentTpl());
  Print(u"\r\n");
  for (EFI_EVENT Event : Events) {
    Bs->CloseEvent(Event);
  }
  return Bs->CloseEvent(Timer);
}

EFI_STATUS WaitForTimers(EFI_BOOT_SERVICES *Bs) {
  NotifyRecord Ticks = {u"", 0, TRUE};
  EFI_EVENT Periodic, Slow, Fast, Signal;
  EFI_STATUS Status = Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TraceNotify, &Ticks, &Periodic);
  if (!EFI_ERROR(Status)) {
    Status = Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Slow);
  }
  if (!EFI_ERROR(Status)) {
    Status = Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Fast);
  }
  if (!EFI_ERROR(Status)) {
    Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TraceNotify, &Ticks, &Signal);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Index = 99;
  Bs->SetTimer(Periodic, TimerPeriodic, 10 * kMillisecond);
  Bs->SetTimer(Slow, TimerRelative, 250 * kMillisecond);
  Status = Bs->WaitForEvent(1, &Slow, &Index);
  Bs->SetTimer(Periodic, TimerCancel, 0);
  Print(u"wait for 250 ms timer: ");
  PrintStatus(Status);
  Print(u", index ");
  PrintNumber(Index);
  Print(u", 10 ms ticks meanwhile ");
  PrintNumber(Ticks.Count);
  Print(u"\r\n");

  EFI_EVENT Both[] = {Slow, Fast};
  Bs->SetTimer(Slow, TimerRelative, 40 * kMillisecond);
  Bs->SetTimer(Fast, TimerRelative, 20 * kMillisecond);
  Status = Bs->WaitForEvent(2, Both, &Index);
  Print(u"wait for 40 ms and 20 ms timers: ");
  PrintStatus(Status);
  Print(u", index ");
  PrintNumber(Index);
  Print(u"\r\n");
  Status = Bs->WaitForEvent(2, Both, &Index);
  Print(u"wait again: ");
  PrintStatus(Status);
  Print(u", index ");
  PrintNumber(Index);
  Print(u"\r\n");

  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  Status = Bs->WaitForEvent(1, &Fast, &Index);
  Bs->RestoreTPL(Old);
  Print(u"wait at TPL_CALLBACK: ");
  PrintStatus(Status);
  Print(u"\r\nwait for a notify-signal event: ");
  PrintStatus(Bs->WaitForEvent(1, &Signal, &Index));
  Print(u"\r\n");
  Bs->CloseEvent(Periodic);
  Bs->CloseEvent(Slow);
  Bs->CloseEvent(Fast);
  return Bs->CloseEvent(Signal);
}

}  // namespace

EFI_STATUS EFIAPI TimerImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mSystemTable = SystemTable;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_STATUS Status = RelativeTimer(Bs);
  if (!EFI_ERROR(Status)) {
    Status = PeriodicTimer(Bs);
  }
  if (!EFI_ERROR(Status)) {
    Status = QueuedWhileRaised(Bs);
  }
  if (!EFI_ERROR(Status)) {
    Status = WaitForTimers(Bs);
  }
  return Status;
}

// The event, timer and TPL slots of the boot services table, Stall and SetWatchdogTimer: thin
// EFIAPI entries over the workers. (GetNextMonotonicCount belongs to the runtime part, which
// keeps the count's high half across runs.) The entries that wait, check, stall or restore the TPL are where
// the machine's background work (pollers, due timers, the watchdog) gets its turn.
#include "BootInternal.h"

namespace testbed::boot {
namespace {

EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL NewTpl) { return RaiseTplWorker(NewTpl); }

VOID EFIAPI RestoreTplEntry(EFI_TPL OldTpl) {
  RestoreTplWorker(OldTpl);
  Tick();
}

EFI_STATUS EFIAPI CreateEventEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   VOID *NotifyContext, EFI_EVENT *Event) {
  return CreateEventWorker(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventExEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return CreateEventWorker(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI SetTimerEntry(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return SetTimerWorker(Event, __builtin_bit_cast(UINT32, Type), TriggerTime);
}

EFI_STATUS EFIAPI WaitForEventEntry(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  return WaitForEventWorker(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT Event) { return SignalEventWorker(Event); }

EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT Event) { return CloseEventWorker(Event); }

EFI_STATUS EFIAPI CheckEventEntry(EFI_EVENT Event) {
  Tick();
  return CheckEventWorker(Event);
}

EFI_STATUS EFIAPI StallEntry(UINTN Microseconds) { return StallWorker(Microseconds); }

EFI_STATUS EFIAPI SetWatchdogTimerEntry(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  return SetWatchdogTimerWorker(Timeout, WatchdogCode, DataSize, WatchdogData);
}

}  // namespace
}  // namespace testbed::boot

namespace testbed {

void InstallEventServices(EFI_BOOT_SERVICES *Bs) {
  using namespace boot;
  RememberPoolTable(Bs);
  Bs->RaiseTPL = RaiseTplEntry;
  Bs->RestoreTPL = RestoreTplEntry;
  Bs->CreateEvent = CreateEventEntry;
  Bs->SetTimer = SetTimerEntry;
  Bs->WaitForEvent = WaitForEventEntry;
  Bs->SignalEvent = SignalEventEntry;
  Bs->CloseEvent = CloseEventEntry;
  Bs->CheckEvent = CheckEventEntry;
  Bs->Stall = StallEntry;
  Bs->SetWatchdogTimer = SetWatchdogTimerEntry;
  Bs->CreateEventEx = CreateEventExEntry;
}

}  // namespace testbed

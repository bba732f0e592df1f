#include "FakeBootServices.h"

#include <memory>

namespace testbed {
namespace {

UINT64 gClock = 0;
FakeMachine *gFake = nullptr;
std::vector<std::unique_ptr<FakeEvent>> gEvents;

EFI_STATUS EFIAPI FakeCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                  EFI_EVENT *Event) {
  gEvents.push_back(std::make_unique<FakeEvent>(FakeEvent{Type, NotifyFunction, NotifyContext}));
  *Event = gEvents.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSignalEvent(EFI_EVENT Event) {
  auto *E = static_cast<FakeEvent *>(Event);
  E->Signalled = true;
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0 && E->Notify != nullptr) {
    E->Signalled = false;
    E->Notify(E, E->Context);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  auto *E = static_cast<FakeEvent *>(Event);
  E->Armed = Type != TimerCancel;
  E->Deadline = gClock + TriggerTime;
  E->Signalled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeCheckEvent(EFI_EVENT Event) {
  auto *E = static_cast<FakeEvent *>(Event);
  if (!E->Signalled && (E->Type & EVT_NOTIFY_WAIT) != 0 && E->Notify != nullptr) {
    E->Notify(E, E->Context);
  }
  if (E->Signalled) {
    E->Signalled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI FakeInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE,
                                               VOID *Interface) {
  static int Handles[16];
  static int Next = 0;
  if (*Handle == nullptr) {
    *Handle = &Handles[Next++ % 16];
  }
  FakeProtocols()[*Handle][Protocol] = Interface;
  return EFI_SUCCESS;
}

}  // namespace

FakeMachine::FakeMachine() {
  gClock = 0;
  gEvents.clear();
  FakeProtocols().clear();
  FakePollers().clear();
  Bs.CreateEvent = FakeCreateEvent;
  Bs.SignalEvent = FakeSignalEvent;
  Bs.SetTimer = FakeSetTimer;
  Bs.CheckEvent = FakeCheckEvent;
  Bs.InstallProtocolInterface = FakeInstallProtocolInterface;
  St.BootServices = &Bs;
  gFake = this;
}

FakeMachine::~FakeMachine() { gFake = nullptr; }

void FakeMachine::Advance(UINT64 Ticks) {
  gClock += Ticks;
  for (auto &E : gEvents) {
    if (E->Armed && E->Deadline <= gClock) {
      E->Armed = false;
      E->Signalled = true;
    }
  }
}

EFI_STATUS FakeMachine::Check(EFI_EVENT Event) {
  for (Poller Fn : FakePollers()) {
    Fn();
  }
  return FakeCheckEvent(Event);
}

FakeMachine &Fake() { return *gFake; }

std::map<EFI_HANDLE, std::map<const EFI_GUID *, VOID *>> &FakeProtocols() {
  static std::map<EFI_HANDLE, std::map<const EFI_GUID *, VOID *>> Protocols;
  return Protocols;
}

std::vector<Poller> &FakePollers() {
  static std::vector<Poller> Pollers;
  return Pollers;
}

// The boot part's poller registry, as the console sees it.
void AddPoller(Poller Fn) { FakePollers().push_back(Fn); }

}  // namespace testbed

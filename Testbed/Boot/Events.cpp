// Events: CreateEvent/CreateEventEx with groups, SignalEvent, CheckEvent and CloseEvent.
#include "BootInternal.h"

#include <algorithm>

namespace testbed::boot {
namespace {

// Type bits an event may carry; EVT_RUNTIME_CONTEXT (0x20000000) is the older runtime flag.
constexpr UINT32 kKnownTypeBits = EVT_TIMER | EVT_RUNTIME | 0x20000000u | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

struct EventList {
  std::vector<Event *> Events;  // creation order, the order group members are signalled in
  std::unordered_set<const void *> Live;
  // The event found last (nullptr once closed): a command that checks one event over and over
  // (its break) finds it without a look-up.
  const void *LastFound = nullptr;
};

EventList &Events() {
  static EventList L;
  return L;
}

}  // namespace

Event *FindEvent(EFI_EVENT Value) {
  EventList &L = Events();
  if (Value == nullptr || (Value != L.LastFound && L.Live.count(Value) == 0)) {
    return nullptr;
  }
  L.LastFound = Value;
  return static_cast<Event *>(Value);
}

EFI_STATUS CreateEventWorker(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                             const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *NewEvent) {
  if (NewEvent == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID *Group = EventGroup;
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    // These types name their group themselves.
    if (EventGroup != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Group = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &kExitBootServicesGroup : &kVirtualAddressChangeGroup;
  } else if ((Type & ~kKnownTypeBits) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  bool Notifies = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  if ((Type & EVT_NOTIFY_WAIT) != 0 && (Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notifies && (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *E = new Event;
  E->Type = Type;
  E->NotifyTpl = Notifies ? NotifyTpl : TPL_APPLICATION;
  E->NotifyFunction = Notifies ? NotifyFunction : nullptr;
  E->NotifyContext = Notifies ? const_cast<VOID *>(NotifyContext) : nullptr;
  E->InGroup = Group != nullptr;
  E->Group = Group != nullptr ? *Group : EFI_GUID{};
  Events().Events.push_back(E);
  Events().Live.insert(E);
  *NewEvent = E;
  return EFI_SUCCESS;
}

void SignalOne(Event *E) {
  if (E->Signaled) {
    return;
  }
  E->Signaled = true;
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    QueueNotify(E);
  }
}

// Signalling only queues notify functions, so the walk is not disturbed by them.
void SignalGroup(const EFI_GUID &Group) {
  for (Event *E : Events().Events) {
    if (E->InGroup && SameGuid(E->Group, Group)) {
      SignalOne(E);
    }
  }
}

EFI_STATUS SignalEventWorker(EFI_EVENT Value) {
  Event *E = FindEvent(Value);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL OldTpl = RaiseTplAtLeast(TPL_HIGH_LEVEL);
  if (E->InGroup) {
    SignalGroup(E->Group);
  } else {
    SignalOne(E);
  }
  RestoreTplWorker(OldTpl);
  return EFI_SUCCESS;
}

EFI_STATUS CheckEventWorker(EFI_EVENT Value) {
  Event *E = FindEvent(Value);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!E->Signaled && (E->Type & EVT_NOTIFY_WAIT) != 0) {
    // A waiting event's notify function decides whether it becomes signalled.
    EFI_TPL OldTpl = RaiseTplAtLeast(TPL_HIGH_LEVEL);
    QueueNotify(E);
    RestoreTplWorker(OldTpl);
    E = FindEvent(Value);
    if (E == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (E->Signaled) {
    E->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS CloseEventWorker(EFI_EVENT Value) {
  Event *E = FindEvent(Value);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DisarmTimer(E);
  ForgetQueued(E);
  DropRegistrationsOf(E);
  std::erase(Events().Events, E);
  Events().Live.erase(E);
  if (Events().LastFound == E) {
    Events().LastFound = nullptr;
  }
  delete E;
  return EFI_SUCCESS;
}

void ResetEvents() {
  for (Event *E : Events().Events) {
    delete E;
  }
  Events().Events.clear();
  Events().Live.clear();
  Events().LastFound = nullptr;
}

void SignalEventGroup(const EFI_GUID &Group) {
  EFI_TPL OldTpl = RaiseTplAtLeast(TPL_HIGH_LEVEL);
  SignalGroup(Group);
  RestoreTplWorker(OldTpl);
}

}  // namespace testbed::boot

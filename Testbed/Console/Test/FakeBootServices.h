// Just enough boot services for the console: events with a hand-moved clock, a protocol list,
// and the poller registry. Signal events run their notify function when signalled.
#pragma once

#include <Testbed/Machine.h>

#include <map>
#include <vector>

namespace testbed {

struct FakeEvent {
  UINT32 Type;
  EFI_EVENT_NOTIFY Notify;
  VOID *Context;
  bool Signalled = false;
  bool Armed = false;
  UINT64 Deadline = 0;
};

struct FakeMachine {
  EFI_BOOT_SERVICES Bs{};
  EFI_SYSTEM_TABLE St{};
  FakeMachine();
  ~FakeMachine();
  // Moves the clock on (100 ns units) and fires the timers that fall due.
  void Advance(UINT64 Ticks);
  // What an image's wait loop does: runs the pollers, then checks the event.
  EFI_STATUS Check(EFI_EVENT Event);
};

FakeMachine &Fake();
std::map<EFI_HANDLE, std::map<const EFI_GUID *, VOID *>> &FakeProtocols();
std::vector<Poller> &FakePollers();

}  // namespace testbed

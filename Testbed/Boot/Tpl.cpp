// Task priority levels: RaiseTPL/RestoreTPL and the queue of notify functions, which run when
// the TPL drops below their level, highest level first and in signal order within a level.
#include "BootInternal.h"

#include <algorithm>

namespace testbed::boot {
namespace {

struct TplState {
  EFI_TPL Current = TPL_APPLICATION;
  std::array<std::deque<Event *>, TPL_HIGH_LEVEL + 1> Queues;
  // Bit N set while the queue of level N holds a notify function, so that a restore or a check
  // with nothing queued (the common case) finds so at once.
  UINT64 QueuedLevels = 0;
};
static_assert(TPL_HIGH_LEVEL < 64, "one bit a level");

TplState &Tpl() {
  static TplState S;
  return S;
}

// The highest level above Below with a queued notify function, or 0.
EFI_TPL HighestQueued(EFI_TPL Below) {
  UINT64 Above = Below >= TPL_HIGH_LEVEL ? 0 : Tpl().QueuedLevels & ~((2ULL << Below) - 1);
  return Above == 0 ? 0 : static_cast<EFI_TPL>(63 - __builtin_clzll(Above));
}

// Keeps the level's bit in step with its queue.
void NoteQueue(EFI_TPL Level) {
  if (Tpl().Queues[Level].empty()) {
    Tpl().QueuedLevels &= ~(1ULL << Level);
  } else {
    Tpl().QueuedLevels |= 1ULL << Level;
  }
}

}  // namespace

EFI_TPL CurrentTpl() { return Tpl().Current; }

EFI_TPL RaiseTplWorker(EFI_TPL NewTpl) {
  EFI_TPL OldTpl = Tpl().Current;
  if (NewTpl > TPL_HIGH_LEVEL) {
    Log("RaiseTPL(%llu): above TPL_HIGH_LEVEL, raised to TPL_HIGH_LEVEL", NewTpl);
    NewTpl = TPL_HIGH_LEVEL;
  }
  if (NewTpl < OldTpl) {
    Log("RaiseTPL(%llu): below the current TPL %llu, left at %llu", NewTpl, OldTpl, OldTpl);
    return OldTpl;
  }
  Tpl().Current = NewTpl;
  return OldTpl;
}

EFI_TPL RaiseTplAtLeast(EFI_TPL Level) {
  EFI_TPL OldTpl = Tpl().Current;
  Tpl().Current = std::max(OldTpl, Level);
  return OldTpl;
}

void RestoreTplWorker(EFI_TPL OldTpl) {
  if (OldTpl > Tpl().Current) {
    Log("RestoreTPL(%llu): above the current TPL %llu", OldTpl, Tpl().Current);
    Tpl().Current = std::min<EFI_TPL>(OldTpl, TPL_HIGH_LEVEL);
    return;
  }
  DispatchNotifies(OldTpl);
}

void QueueNotify(Event *E) {
  if (E->Queued || E->NotifyFunction == nullptr) {
    return;
  }
  E->Queued = true;
  Tpl().Queues[E->NotifyTpl].push_back(E);
  NoteQueue(E->NotifyTpl);
}

void ForgetQueued(Event *E) {
  if (E->Queued) {
    std::erase(Tpl().Queues[E->NotifyTpl], E);
    NoteQueue(E->NotifyTpl);
    E->Queued = false;
  }
}

void DispatchNotifies(EFI_TPL Below) {
  for (EFI_TPL Level; (Level = HighestQueued(Below)) != 0;) {
    Event *E = Tpl().Queues[Level].front();
    Tpl().Queues[Level].pop_front();
    NoteQueue(Level);
    E->Queued = false;
    // A signal event leaves the signalled state as its notify function is called.
    if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
      E->Signaled = false;
    }
    Tpl().Current = Level;
    E->NotifyFunction(E, E->NotifyContext);
  }
  Tpl().Current = Below;
}

void ResetTpl() {
  for (auto &Queue : Tpl().Queues) {
    Queue.clear();
  }
  Tpl().QueuedLevels = 0;
  Tpl().Current = TPL_APPLICATION;
}

}  // namespace testbed::boot

// The console's simple text input protocols (plain and extended): a key queue fed by a key
// source (terminal bytes or a key script), WaitForKey events and key notifications.
#pragma once

#include <Uefi.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInEx.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Keys.h"

namespace testbed {

struct KeyNotification {
  EFI_KEY_DATA KeyData;
  EFI_KEY_NOTIFY_FUNCTION Function;
};

// Where keys come from.
struct KeySource {
  enum Kind { None, Terminal, Script } What = None;
  int Fd = -1;                 // Terminal: the descriptor to read
  std::string Pending;         // Terminal: bytes not yet decoded
  uint64_t PendingSince = 0;   // Terminal: when the oldest pending byte came (steady clock, ms)
  bool Closed = false;         // Terminal: end of file seen
  std::vector<ScriptStep> Steps;  // Script
  size_t Next = 0;                // Script: the next step
  EFI_EVENT WaitTimer = nullptr;  // Script: the running {WAIT n}, or the idle timer at the end
  bool Waiting = false;
  uint32_t PollsLeft = 0;         // Script: the running {POLLS n}, while Counting
  bool Counting = false;
  bool IdleArmed = false;
};

struct ConsoleInput {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL ProtocolEx;
  EFI_BOOT_SERVICES *Bs = nullptr;
  std::deque<EFI_KEY_DATA> Queue;
  EFI_KEY_TOGGLE_STATE ToggleState = EFI_TOGGLE_STATE_VALID;
  std::vector<std::unique_ptr<KeyNotification>> Notifications;
  std::deque<EFI_KEY_DATA> NotifyQueue;  // keys whose notifications are still to run
  EFI_EVENT NotifyEvent = nullptr;       // runs them at TPL_CALLBACK
  KeySource Source;
  bool Polling = false;
  // The pointer on the same handle, when the machine has one: the movement and buttons of the
  // last {POINTER} step until GetState reads them (the script goes on once they are read).
  bool HasPointer = false;
  EFI_SIMPLE_POINTER_PROTOCOL Pointer{};
  EFI_SIMPLE_POINTER_MODE PointerMode{};
  bool PointerPending = false;
  PointerMove PointerState;
};

// Builds the input device (the process keeps one); creates its events through Bs. The pointer
// protocol is filled in too; InstallConsoles installs it for a machine with a pointer.
EFI_STATUS CreateConsoleInput(EFI_BOOT_SERVICES *Bs, KeySource Source, ConsoleInput **Created);
ConsoleInput *CurrentConsoleInput();

// Key data as ReadKeyStrokeEx gives it for a console key.
EFI_KEY_DATA KeyDataFor(const ConsoleKey &Key, EFI_KEY_TOGGLE_STATE Toggles);
// Whether a key matches a registered notification: same scan code and character, and the same
// shift (toggle) state where the registration gives one.
bool KeyMatchesNotification(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Typed);

}  // namespace testbed

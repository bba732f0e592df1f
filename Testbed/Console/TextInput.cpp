// EFI_SIMPLE_TEXT_INPUT_PROTOCOL and EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL over the key queue.
#include "TextInput.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "TestbedConsole.h"

namespace testbed {
namespace {

// Keys typed while this many are unread are left out of the queue, though they still reach
// matching key notifications.
constexpr size_t kQueueLimit = 256;
// How long an unfinished sequence may wait for its rest, in the host's time, before a lone ESC is
// taken as the Escape key.
constexpr uint64_t kLoneEscapeMilliseconds = 50;
// Thirty seconds in the 100 ns units of SetTimer: 30 * 10,000,000 = 300,000,000.
constexpr uint64_t kScriptIdleTimeout100ns = 30ull * 10000000ull;

// Owns the one input device. Being a local static, it exists from first use, whatever the order of
// static initialisation; it holds null until CreateConsoleInput fills it, and filling it again
// destroys the device before.
std::unique_ptr<ConsoleInput> &Current() {
  static std::unique_ptr<ConsoleInput> Device;
  return Device;
}

KeyScriptEndHandler &OnScriptEnd() {
  static KeyScriptEndHandler Handler = nullptr;
  return Handler;
}

// The host's monotonic clock, which setting the wall clock does not move. 2 s and 345,678,901 ns
// give 2345.
uint64_t SteadyMilliseconds() {
  timespec Ts;
  clock_gettime(CLOCK_MONOTONIC, &Ts);
  return uint64_t(Ts.tv_sec) * 1000 + uint64_t(Ts.tv_nsec) / 1000000;
}

// Finds the device by comparing This with the address of the current record, without reading
// through it. A null pointer or the record of an earlier device gives nullptr, which the callers
// turn into EFI_INVALID_PARAMETER.
ConsoleInput *FromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  ConsoleInput *Device = Current().get();
  return Device != nullptr && This == &Device->Protocol ? Device : nullptr;
}

ConsoleInput *FromProtocolEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  ConsoleInput *Device = Current().get();
  return Device != nullptr && This == &Device->ProtocolEx ? Device : nullptr;
}

void Enqueue(ConsoleInput &Device, const ConsoleKey &Key) {
  if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_NULL) {
    return;  // a sequence this console does not know
  }
  // The toggle state is stamped on the key now, so a later SetState does not change keys already
  // queued.
  EFI_KEY_DATA Data = KeyDataFor(Key, Device.ToggleState);
  if (Device.Queue.size() < kQueueLimit) {
    Device.Queue.push_back(Data);
  }
  // One match is enough to hand the key over, because RunKeyNotifications goes through all
  // registrations itself. Without the break, two matching registrations would queue the key twice
  // and each function would run twice.
  for (const auto &Notification : Device.Notifications) {
    if (KeyMatchesNotification(Notification->KeyData, Data)) {
      Device.NotifyQueue.push_back(Data);
      Device.Bs->SignalEvent(Device.NotifyEvent);
      break;
    }
  }
}

void PollTerminal(ConsoleInput &Device) {
  KeySource &Source = Device.Source;
  while (!Source.Closed) {
    // A timeout of 0 only asks what is ready, so polling never blocks the machine. POLLHUP counts
    // as ready too: the read that follows then finds the end of the input and closes the source.
    pollfd Poll{Source.Fd, POLLIN, 0};
    if (poll(&Poll, 1, 0) <= 0 || (Poll.revents & (POLLIN | POLLHUP)) == 0) {
      break;
    }
    char Buffer[256];
    ssize_t Got = read(Source.Fd, Buffer, sizeof(Buffer));
    if (Got <= 0) {
      Source.Closed = true;
      break;
    }
    // The time runs from the first byte of what is pending. Later bytes do not restart it, or a
    // slow trickle could put off the decision without end.
    if (Source.Pending.empty()) {
      Source.PendingSince = SteadyMilliseconds();
    }
    Source.Pending.append(Buffer, size_t(Got));
  }
  // An escape sequence split across reads waits a moment for its rest; then it stands as it is.
  bool Final = Source.Closed || SteadyMilliseconds() - Source.PendingSince >= kLoneEscapeMilliseconds;
  // Takes as many keys as the bytes give. ESC '[' at 0 ms and 'A' at 20 ms make one Up key; a lone
  // ESC stays pending until a poll at least 50 ms later, which sees Final set and types Escape.
  while (!Source.Pending.empty()) {
    ConsoleKey Key;
    size_t Used = DecodeTerminalKey(reinterpret_cast<const uint8_t *>(Source.Pending.data()),
                                    Source.Pending.size(), Final, &Key);
    // The rest is only the start of a sequence; it stays in Pending for the next poll.
    if (Used == 0) {
      break;
    }
    Source.Pending.erase(0, Used);
    // What is left belongs to the next key and gets its own waiting time.
    Source.PendingSince = SteadyMilliseconds();
    Enqueue(Device, Key);
  }
}

// Script keys are typed one at a time, when the queue is empty: what an image reads comes in the
// order written, and a key meant for a running command arrives while it runs.
void PollScript(ConsoleInput &Device) {
  KeySource &Source = Device.Source;
  // A pointer step's state is read before anything after it comes, so that a drag keeps its order.
  while (Device.Queue.empty() && !Device.PointerPending && Source.Next < Source.Steps.size()) {
    const ScriptStep &Step = Source.Steps[Source.Next];
    if (Step.What == ScriptStep::Pointer) {
      // The step is passed before anything else, so an ignored one does not hold the script up.
      Source.Next++;
      if (!Device.HasPointer) {
        continue;  // a machine without a pointer ignores the step
      }
      Device.PointerState = Step.Moved;
      // From here the script stands still until PointerGetState or PointerReset clears this flag.
      Device.PointerPending = true;
      return;
    }
    if (Step.What == ScriptStep::Key) {
      Source.Next++;
      Enqueue(Device, Step.Typed);
      return;
    }
    if (Step.What == ScriptStep::Polls) {
      // Machine work that only polls (a command checking its break event) moves no clock: the
      // next key comes after that many polls of the empty queue instead.
      if (!Source.Counting) {
        Source.PollsLeft = Step.Milliseconds;
        Source.Counting = true;
      }
      if (Source.PollsLeft != 0) {
        Source.PollsLeft--;
        return;
      }
      Source.Counting = false;
      Source.Next++;
      continue;
    }
    // A wait of 0 is passed at once, without a trip through the timer.
    if (Step.Milliseconds == 0) {
      Source.Next++;
      continue;
    }
    // The timer is set once per wait; setting it on every poll would keep pushing the end away.
    // Milliseconds become 100 ns units, so 250 is 2,500,000.
    if (!Source.Waiting) {
      Device.Bs->SetTimer(Source.WaitTimer, TimerRelative, uint64_t(Step.Milliseconds) * 10000);
      Source.Waiting = true;
    }
    // The wait is over only when its timer has fired. CheckEvent also clears the signal, which
    // leaves the timer ready for the next wait, and the loop goes straight on to the step behind
    // this one.
    if (Device.Bs->CheckEvent(Source.WaitTimer) != EFI_SUCCESS) {
      return;
    }
    Source.Waiting = false;
    Source.Next++;
  }
}

// No key will ever come (the script has run out, the input has ended, or there is no key source)
// and an image waits for one: after a while that ends the run, instead of a wait without end.
void CheckScriptIdle(ConsoleInput &Device) {
  KeySource &Source = Device.Source;
  // Steps held back behind a pointer state nobody reads will not come either.
  bool StepsToCome = Source.Next < Source.Steps.size() && !Device.PointerPending;
  // As long as a key may still come from an open terminal, a remaining step, the queue or
  // undecoded bytes, nothing is timed. A device without any key source gets past this check.
  if ((Source.What == KeySource::Terminal && !Source.Closed) || StepsToCome || !Device.Queue.empty() ||
      !Source.Pending.empty()) {
    return;
  }
  // The first idle call only starts the time. It can borrow the timer of the script's waits, since
  // no wait is running once the script has ended or stands behind a pointer state.
  if (!Source.IdleArmed) {
    Device.Bs->SetTimer(Source.WaitTimer, TimerRelative, kScriptIdleTimeout100ns);
    Source.IdleArmed = true;
    return;
  }
  if (Device.Bs->CheckEvent(Source.WaitTimer) != EFI_SUCCESS) {
    return;
  }
  // The handler is expected to end the run, but if it returns, so does this function and the image
  // goes on waiting.
  if (OnScriptEnd() != nullptr) {
    OnScriptEnd()();
    return;
  }
  std::fprintf(stderr, "testbed: the machine waits for a key and no more keys will come\n");
  std::exit(3);
}

// Runs when an image waits on or checks either key event, WaitForKey or WaitForKeyEx; Event says
// which one to signal. The key stays in the queue for the read that follows.
VOID EFIAPI WaitForKeyNotify(EFI_EVENT Event, VOID *Context) {
  ConsoleInput *Device = Current().get();
  if (Device == nullptr) {
    return;
  }
  PollConsoleInput();
  if (!Device->Queue.empty()) {
    Device->Bs->SignalEvent(Event);
  } else {
    CheckScriptIdle(*Device);
  }
}

VOID EFIAPI RunKeyNotifications(EFI_EVENT Event, VOID *Context) {
  ConsoleInput *Device = Current().get();
  // Works until the list is empty, because several keys may have been queued before this function
  // got to run. Each key is taken off before its functions are called.
  while (Device != nullptr && !Device->NotifyQueue.empty()) {
    EFI_KEY_DATA Data = Device->NotifyQueue.front();
    Device->NotifyQueue.pop_front();
    // A copy of the list: a notification may register or unregister others.
    std::vector<KeyNotification> Round;
    // The records themselves are copied, not the pointers: unregistering destroys the record, and
    // the loop below would be left with a dangling one.
    for (const auto &Notification : Device->Notifications) {
      Round.push_back(*Notification);
    }
    for (const KeyNotification &Notification : Round) {
      if (KeyMatchesNotification(Notification.KeyData, Data)) {
        // Every function gets a fresh copy, so what one writes into it does not reach the next.
        EFI_KEY_DATA Copy = Data;
        Notification.Function(&Copy);
      }
    }
  }
}

// The one way keys leave the queue on reading, shared by both input protocols. It polls first, so
// a key that is ready now is returned by this very call, and KeyData is not written when there is
// none.
EFI_STATUS ReadKey(ConsoleInput &Device, EFI_KEY_DATA *KeyData) {
  PollConsoleInput();
  if (Device.Queue.empty()) {
    // An image that polls for keys without waiting (a full-screen editor) also waits for one.
    if (Device.Source.What == KeySource::Script) {
      CheckScriptIdle(Device);
    }
    return EFI_NOT_READY;
  }
  *KeyData = Device.Queue.front();
  Device.Queue.pop_front();
  Device.Source.IdleArmed = false;  // the wait for a key that never comes counts from here
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  ConsoleInput *Device = FromProtocol(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only keys already queued are dropped. Script steps still to come, undecoded terminal bytes and
  // key notifications stay.
  Device->Queue.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  ConsoleInput *Device = FromProtocol(This);
  if (Device == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The queue holds full key data; the simple protocol passes on the scan code and character and
  // drops the shift and toggle state. Key is left alone when nothing was read.
  EFI_KEY_DATA Data;
  EFI_STATUS Status = ReadKey(*Device, &Data);
  if (!EFI_ERROR(Status)) {
    *Key = Data.Key;
  }
  return Status;
}

EFI_STATUS EFIAPI InResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  ConsoleInput *Device = FromProtocolEx(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both protocols read one queue, so this also discards what ReadKeyStroke would have returned.
  Device->Queue.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  ConsoleInput *Device = FromProtocolEx(This);
  if (Device == nullptr || KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ReadKey(*Device, KeyData);
}

EFI_STATUS EFIAPI InSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  ConsoleInput *Device = FromProtocolEx(This);
  if (Device == nullptr || KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A state without its valid bit is refused before anything is stored, so the former state stays
  // in force.
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  Device->ToggleState = *KeyToggleState;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                      EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, VOID **NotifyHandle) {
  ConsoleInput *Device = FromProtocolEx(This);
  if (Device == nullptr || KeyData == nullptr || KeyNotificationFunction == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The same key and function registered again share one registration.
  for (const auto &Notification : Device->Notifications) {
    // All fields must be equal here, which is stricter than KeyMatchesNotification: Ctrl-C
    // registered with a shift state and Ctrl-C registered without one are two registrations,
    // though one key may match both.
    if (Notification->Function == KeyNotificationFunction &&
        Notification->KeyData.Key.ScanCode == KeyData->Key.ScanCode &&
        Notification->KeyData.Key.UnicodeChar == KeyData->Key.UnicodeChar &&
        Notification->KeyData.KeyState.KeyShiftState == KeyData->KeyState.KeyShiftState &&
        Notification->KeyData.KeyState.KeyToggleState == KeyData->KeyState.KeyToggleState) {
      *NotifyHandle = Notification.get();
      return EFI_SUCCESS;
    }
  }
  // Each record has its own allocation because its address is the handle given out. Kept directly
  // in the vector, records would move as it grows and earlier handles would go stale.
  Device->Notifications.push_back(std::make_unique<KeyNotification>(KeyNotification{*KeyData, KeyNotificationFunction}));
  *NotifyHandle = Device->Notifications.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle) {
  ConsoleInput *Device = FromProtocolEx(This);
  if (Device == nullptr || NotificationHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto It = Device->Notifications.begin(); It != Device->Notifications.end(); ++It) {
    // The handle is only compared, never followed, so an unknown one or one already removed ends
    // in EFI_INVALID_PARAMETER. As equal registrations share a record, one removal ends it for
    // everyone who registered it.
    if (It->get() == NotificationHandle) {
      Device->Notifications.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

ConsoleInput *FromPointer(EFI_SIMPLE_POINTER_PROTOCOL *This) {
  ConsoleInput *Device = Current().get();
  return Device != nullptr && This == &Device->Pointer ? Device : nullptr;
}

EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  ConsoleInput *Device = FromPointer(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Dropping an unread state also lets the script go on to the steps held behind it.
  Device->PointerPending = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerGetState(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State) {
  ConsoleInput *Device = FromPointer(This);
  if (Device == nullptr || State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Polling first lets a pointer step that is due now be returned by this same call.
  PollConsoleInput();
  if (!Device->PointerPending) {
    return EFI_NOT_READY;
  }
  *State = EFI_SIMPLE_POINTER_STATE{Device->PointerState.X, Device->PointerState.Y, 0,
                                    Device->PointerState.Left ? TRUE : FALSE,
                                    Device->PointerState.Right ? TRUE : FALSE};
  // The state is handed out once. Clearing the flag releases the next script step, and the idle
  // time starts over.
  Device->PointerPending = false;
  Device->Source.IdleArmed = false;
  return EFI_SUCCESS;
}

VOID EFIAPI WaitForPointerNotify(EFI_EVENT Event, VOID *Context) {
  ConsoleInput *Device = Current().get();
  if (Device == nullptr) {
    return;
  }
  PollConsoleInput();
  // A waiting key does not signal the pointer event, but it does keep CheckScriptIdle from timing
  // the wait.
  if (Device->PointerPending) {
    Device->Bs->SignalEvent(Event);
  } else {
    CheckScriptIdle(*Device);
  }
}

}  // namespace

EFI_KEY_DATA KeyDataFor(const ConsoleKey &Key, EFI_KEY_TOGGLE_STATE Toggles) {
  EFI_KEY_DATA Data{};
  Data.Key.ScanCode = Key.ScanCode;
  Data.Key.UnicodeChar = Key.UnicodeChar;
  // The valid bit is set even when no modifier is held, so "no modifiers" is a definite answer.
  // Modifiers are reported as the left-hand keys, as the sources do not tell the sides apart.
  Data.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | ((Key.Modifiers & kModifierShift) ? EFI_LEFT_SHIFT_PRESSED : 0) |
                                ((Key.Modifiers & kModifierControl) ? EFI_LEFT_CONTROL_PRESSED : 0) |
                                ((Key.Modifiers & kModifierAlt) ? EFI_LEFT_ALT_PRESSED : 0);
  Data.KeyState.KeyToggleState = Toggles;
  return Data;
}

// Scan code and character must be equal. The states count only if the registration marks them
// valid: Ctrl-C registered with shift state 0 matches 0x03 with any modifiers, while valid plus
// left Control matches only exactly that state.
bool KeyMatchesNotification(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Typed) {
  if (Registered.Key.ScanCode != Typed.Key.ScanCode || Registered.Key.UnicodeChar != Typed.Key.UnicodeChar) {
    return false;
  }
  if ((Registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
      Registered.KeyState.KeyShiftState != Typed.KeyState.KeyShiftState) {
    return false;
  }
  if ((Registered.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) != 0 &&
      Registered.KeyState.KeyToggleState != Typed.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

// Builds the device completely before it becomes the current one. If an event cannot be created,
// the error is returned, the former device stays in place and Created is not written.
EFI_STATUS CreateConsoleInput(EFI_BOOT_SERVICES *Bs, KeySource Source, ConsoleInput **Created) {
  auto Device = std::make_unique<ConsoleInput>();
  Device->Bs = Bs;
  Device->Source = std::move(Source);
  Device->Protocol = EFI_SIMPLE_TEXT_INPUT_PROTOCOL{.Reset = InReset, .ReadKeyStroke = InReadKeyStroke};
  Device->ProtocolEx = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL{.Reset = InResetEx,
                                                         .ReadKeyStrokeEx = InReadKeyStrokeEx,
                                                         .SetState = InSetState,
                                                         .RegisterKeyNotify = InRegisterKeyNotify,
                                                         .UnregisterKeyNotify = InUnregisterKeyNotify};
  // The events come after the assignments of the protocol records, which would otherwise reset the
  // event fields to null.
  EFI_STATUS Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, &Device->Protocol.WaitForKey);
  if (!EFI_ERROR(Status)) {
    Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, &Device->ProtocolEx.WaitForKeyEx);
  }
  if (!EFI_ERROR(Status)) {
    Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunKeyNotifications, nullptr, &Device->NotifyEvent);
  }
  if (!EFI_ERROR(Status)) {
    // A timer without a notification function: its state is polled with CheckEvent, by script
    // waits and by the idle timeout.
    Status = Bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Device->Source.WaitTimer);
  }
  // PointerMode is referred to by address. That holds after the move into Current() below, because
  // only the owning pointer moves and not the device.
  Device->Pointer = EFI_SIMPLE_POINTER_PROTOCOL{PointerReset, PointerGetState, nullptr, &Device->PointerMode};
  if (!EFI_ERROR(Status)) {
    Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForPointerNotify, nullptr, &Device->Pointer.WaitForInput);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Current() = std::move(Device);
  *Created = Current().get();
  return EFI_SUCCESS;
}

ConsoleInput *CurrentConsoleInput() { return Current().get(); }

void PollConsoleInput() {
  ConsoleInput *Device = Current().get();
  // Polling calls event services, whose notification functions may come back here. The flag turns
  // such a nested call into nothing, so a script step is not begun twice.
  if (Device == nullptr || Device->Polling) {
    return;
  }
  Device->Polling = true;
  if (Device->Source.What == KeySource::Terminal) {
    PollTerminal(*Device);
  } else if (Device->Source.What == KeySource::Script) {
    PollScript(*Device);
  }
  Device->Polling = false;
}

void TypeKey(const ConsoleKey &Key) {
  if (Current() != nullptr) {
    // Goes past the key source straight into the queue, with the same limit and notifications as
    // any other key. Before a console exists the key is dropped.
    Enqueue(*Current(), Key);
  }
}

bool KeysPending() {
  ConsoleInput *Device = Current().get();
  // Any step left counts, including waits and pointer steps that type nothing. Terminal bytes not
  // yet decoded do not.
  return Device != nullptr && (!Device->Queue.empty() || (Device->Source.What == KeySource::Script &&
                                                          Device->Source.Next < Device->Source.Steps.size()));
}

EFI_STATUS LoadKeyScript(const std::string &Text, std::string *Error) {
  ConsoleInput *Device = Current().get();
  if (Device == nullptr) {
    return EFI_NOT_READY;
  }
  // Parsed into a local list first, so a script with a mistake leaves the present key source
  // running.
  std::vector<ScriptStep> Steps;
  EFI_STATUS Status = ParseKeyScript(Text, &Steps, Error);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Device->Source.WaitTimer == nullptr) {
    Status = Device->Bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Device->Source.WaitTimer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The timer is carried over the reset of Source. Everything else starts afresh: position in the
  // script, running waits and counts, idle time and terminal bytes. Keys already queued are still
  // delivered first.
  EFI_EVENT Timer = Device->Source.WaitTimer;
  Device->Source = KeySource{};
  Device->Source.What = KeySource::Script;
  Device->Source.Steps = std::move(Steps);
  Device->Source.WaitTimer = Timer;
  return EFI_SUCCESS;
}

// Passing nullptr brings back the default ending with the message on stderr.
void SetKeyScriptEndHandler(KeyScriptEndHandler Handler) { OnScriptEnd() = Handler; }

}  // namespace testbed

// Records and workers shared by the boot-services files of the testbed. Host code.
//
// Handles, events and notify registrations are heap records whose addresses are the values
// images see; every entry point checks a value against the set of live records before it looks
// inside, so a stale or made-up handle is refused instead of followed.
#pragma once

#include <Uefi.h>

#include <Testbed/Boot.h>
#include <Testbed/Machine.h>

#include <array>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

namespace testbed::boot {

struct Handle;
struct ProtocolEntry;
struct Event;

// One opening of a protocol interface (UEFI open-information entry, kept with its count).
struct OpenEntry {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// One protocol interface installed on one handle.
struct Interface {
  Handle *Owner;
  ProtocolEntry *Protocol;
  VOID *Pointer;
  std::vector<OpenEntry> Opens;
};

inline constexpr UINT32 kHandleSignature = SIGNATURE_32('h', 'n', 'd', 'l');
struct Handle {
  UINT32 Signature = kHandleSignature;
  std::vector<std::unique_ptr<Interface>> Interfaces;  // install order
  UINTN Pins = 0;  // while pinned, losing the last interface does not delete the handle
};

// A RegisterProtocolNotify registration: the interfaces installed or reinstalled since, not yet
// handed out by LocateHandle(ByRegisterNotify) or LocateProtocol.
inline constexpr UINT32 kRegistrationSignature = SIGNATURE_32('p', 'r', 'g', 'n');
struct Registration {
  UINT32 Signature = kRegistrationSignature;
  ProtocolEntry *Protocol;
  Event *Notify;
  std::deque<Interface *> Pending;
};

// Everything known about one protocol GUID. Entries live until ResetBootServices, so the GUID
// pointers ProtocolsPerHandle returns stay valid.
struct ProtocolEntry {
  EFI_GUID Guid;
  std::vector<Interface *> Interfaces;  // install order; a reinstall moves to the end
  std::vector<std::unique_ptr<Registration>> Registrations;
};

inline constexpr UINT32 kEventSignature = SIGNATURE_32('e', 'v', 'n', 't');
struct Event {
  UINT32 Signature = kEventSignature;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  VOID *NotifyContext;
  bool InGroup;
  EFI_GUID Group;
  bool Signaled = false;
  bool Queued = false;
  // Timer
  bool TimerArmed = false;
  UINT64 TriggerTime = 0;
  UINT64 Period = 0;  // 0: one-shot
  UINT64 ArmOrder = 0;
};

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return __builtin_memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// ---- Protocol database (Database.cpp, InstallInterface.cpp, OpenProtocol.cpp, Locate*.cpp) ----
Handle *FindHandle(EFI_HANDLE Value);
Interface *FindInterface(Handle *H, const EFI_GUID &Protocol);
ProtocolEntry *FindProtocol(const EFI_GUID &Protocol, bool Create);
Registration *FindRegistration(VOID *Value);
Handle *CreateHandle();
// Takes I off its handle and protocol; a handle left without interfaces (and not pinned) goes.
void RemoveInterface(Handle *H, Interface *I);
void DestroyHandle(Handle *H);
Registration *AddRegistration(ProtocolEntry *P, Event *Notify);
EFI_STATUS AllocateBuffer(UINTN Size, VOID **Buffer);
const std::vector<Handle *> &HandleList();
void DropRegistrationsOf(Event *E);
void RememberPoolTable(EFI_BOOT_SERVICES *Bs);

EFI_STATUS InstallInterfaceWorker(EFI_HANDLE *UserHandle, const EFI_GUID *Protocol, VOID *Pointer);
EFI_STATUS UninstallInterfaceWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, VOID *Pointer);
EFI_STATUS ReinstallInterfaceWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, VOID *Old, VOID *New);
EFI_STATUS OpenProtocolWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, VOID **Pointer, EFI_HANDLE Agent,
                              EFI_HANDLE Controller, UINT32 Attributes);
EFI_STATUS CloseProtocolWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                               EFI_HANDLE Controller);
EFI_STATUS OpenProtocolInformationWorker(EFI_HANDLE UserHandle, const EFI_GUID *Protocol,
                                         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
EFI_STATUS LocateHandleWorker(UINT32 SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                              UINTN *BufferSize, EFI_HANDLE *Buffer);
EFI_STATUS LocateHandleBufferWorker(UINT32 SearchType, const EFI_GUID *Protocol,
                                    VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
EFI_STATUS LocateProtocolWorker(const EFI_GUID *Protocol, VOID *RegistrationKey, VOID **Pointer);
EFI_STATUS ProtocolsPerHandleWorker(EFI_HANDLE UserHandle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
EFI_STATUS RegisterProtocolNotifyWorker(const EFI_GUID *Protocol, EFI_EVENT NotifyEvent, VOID **RegistrationKey);
EFI_STATUS LocateDevicePathWorker(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                  EFI_HANDLE *Device);
// Asks every driver that opened the interface BY_DRIVER to let go (DisconnectController), then
// drops the openings that hold nothing (BY_HANDLE, GET, TEST). EFI_ACCESS_DENIED when a driver,
// child or exclusive opener still holds it, EFI_NOT_FOUND when it went away meanwhile;
// *Disconnected tells whether any driver was asked. On success *Released is the interface.
EFI_STATUS ReleaseInterface(EFI_HANDLE UserHandle, const EFI_GUID &Protocol, VOID *Pointer, Interface **Released,
                            bool *Disconnected);
EFI_STATUS InstallMultipleWorker(EFI_HANDLE *UserHandle, VA_LIST Args);
EFI_STATUS UninstallMultipleWorker(EFI_HANDLE UserHandle, VA_LIST Args);

// The drivers managing a controller (agents of its BY_DRIVER openings) and the children a driver
// (or, with Agent nullptr, any driver) made of it (controllers of BY_CHILD_CONTROLLER openings).
std::vector<EFI_HANDLE> DriversOf(Handle *Controller);
std::vector<EFI_HANDLE> ChildrenOf(Handle *Controller, EFI_HANDLE Agent);

void ResetProtocolDatabase();

// ---- Events and TPL (Events.cpp, Tpl.cpp) ----
Event *FindEvent(EFI_EVENT Value);
// Puts E in the signalled state and queues its notify function (no dispatch: the next TPL
// restore runs it).
void SignalOne(Event *E);
void QueueNotify(Event *E);
EFI_STATUS CreateEventWorker(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                             const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *NewEvent);
EFI_STATUS CloseEventWorker(EFI_EVENT Value);
EFI_STATUS SignalEventWorker(EFI_EVENT Value);
EFI_STATUS CheckEventWorker(EFI_EVENT Value);
EFI_TPL RaiseTplWorker(EFI_TPL NewTpl);
// For the services' own critical sections: raises to Level unless the TPL is already higher.
EFI_TPL RaiseTplAtLeast(EFI_TPL Level);
void RestoreTplWorker(EFI_TPL OldTpl);
// Runs the queued notify functions above Below, highest TPL first, FIFO within a level; the TPL
// is Below afterwards.
void DispatchNotifies(EFI_TPL Below);
void ForgetQueued(Event *E);
void ResetEvents();
void ResetTpl();

// ---- Time (Timers.cpp) ----
// One pass of the machine's background work: due timers fire, their notify functions run as the
// TPL allows, pollers run, the watchdog is checked.
void Tick();
void DisarmTimer(Event *E);
EFI_STATUS SetTimerWorker(EFI_EVENT Value, UINT32 Type, UINT64 TriggerTime);
EFI_STATUS StallWorker(UINTN Microseconds);
EFI_STATUS WaitForEventWorker(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index);
EFI_STATUS SetWatchdogTimerWorker(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16 *WatchdogData);
void AddPollerWorker(Poller Fn);
void RunPollersWorker();
void ResetTimers();

void Log(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// ---- Driver model (DriverModel.cpp) ----
EFI_STATUS ConnectControllerWorker(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
EFI_STATUS DisconnectControllerWorker(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);

}  // namespace testbed::boot

// The testbed's boot services beyond the table slots: what the other parts of the testbed and the
// native tests reach directly. Host code (may use the standard library). Not thread-safe: one
// machine per process, every call on the thread that runs the images.
//
// The slots themselves are filled by InstallProtocolServices, InstallEventServices and
// InstallDriverModelServices (Testbed/Machine.h). Buffers handed to callers (LocateHandleBuffer,
// ProtocolsPerHandle, OpenProtocolInformation) come from the AllocatePool slot of the table last
// given to one of those installers, so images free them with FreePool.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace testbed::boot {

// ---- Protocol database ----

// Every handle of the database, oldest first. Creation order fixes the shell's handle numbers.
std::vector<EFI_HANDLE> HandlesInCreationOrder();
bool IsHandle(EFI_HANDLE Handle);

// The agent HandleProtocol opens BY_HANDLE for (the firmware's own image once Core makes one;
// until then a fixed token that is not a handle).
void SetFirmwareAgent(EFI_HANDLE Agent);
EFI_HANDLE FirmwareAgent();

// Drops every open-information entry whose agent is Agent (an image being unloaded).
void CloseProtocolsOpenedBy(EFI_HANDLE Agent);

// ---- Events, TPL and time ----

enum class ClockKind {
  Wall,     // CLOCK_MONOTONIC: interactive runs
  Virtual,  // advances only through Stall, waits and AdvanceClock: tests
};
void SetClock(ClockKind Kind);
ClockKind Clock();

// Time since the machine started, in 100 ns units.
UINT64 Now();
// Virtual clock only: moves time forward by Ticks (100 ns units), firing every timer that falls
// due on the way, at its due time, and running the notify functions the current TPL allows.
void AdvanceClock(UINT64 Ticks);

EFI_TPL CurrentTpl();

// Event groups of the UEFI and PI standards that the testbed signals or the images join.
inline constexpr EFI_GUID kExitBootServicesGroup = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
inline constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};
inline constexpr EFI_GUID kMemoryMapChangeGroup = {
    0x78bee926, 0x692f, 0x48fd, {0x9e, 0xdb, 0x01, 0x42, 0x2e, 0xf0, 0xd7, 0xab}};
inline constexpr EFI_GUID kReadyToBootGroup = {
    0x7ce88fb3, 0x4bd7, 0x4679, {0x87, 0xa8, 0xa8, 0xd8, 0xde, 0xe5, 0x0d, 0x2b}};
inline constexpr EFI_GUID kLegacyBootGroup = {
    0x2a571201, 0x4966, 0x47f6, {0x8b, 0x86, 0xf3, 0x1e, 0x41, 0xf3, 0x2f, 0x10}};
inline constexpr EFI_GUID kResetSystemGroup = {
    0x62da6a56, 0x13fb, 0x485a, {0xa8, 0xda, 0xa3, 0xdd, 0x79, 0x12, 0xcb, 0x6b}};
inline constexpr EFI_GUID kEndOfDxeGroup = {
    0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}};

// Signals every event of the group; EVT_SIGNAL_EXIT_BOOT_SERVICES and
// EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE events belong to the first two groups.
void SignalEventGroup(const EFI_GUID &Group);

struct WatchdogState {
  bool Armed = false;
  UINTN TimeoutSeconds = 0;
  UINT64 Code = 0;
  std::u16string Data;
  UINT64 Deadline = 0;  // Now() at which it expires
  UINTN Expiries = 0;   // how many times it expired (each expiry is logged, nothing else)
  std::vector<UINTN> Settings;  // every SetWatchdogTimer's time-out since the machine was made
};
const WatchdogState &Watchdog();

// Where the boot services' diagnostics go (watchdog expiry, misuse of RaiseTPL/RestoreTPL); one
// line per call, without the newline. nullptr: standard error.
using LogSink = void (*)(const char *Line);
void SetLogSink(LogSink Sink);

// ---- Test support ----

// Forgets every handle, registration, event, timer and poller; TPL back to TPL_APPLICATION,
// clock back to zero (the clock kind is kept). For tests that build one machine after another.
void ResetBootServices();

}  // namespace testbed::boot

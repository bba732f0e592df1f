// The variable-lock protocol on a whole machine: requests recorded until the end of DXE and
// refused after it, locked variables write-protected from then on (and only those), the bad
// requests, and a protocol installed late.
#include <gtest/gtest.h>

#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/VariableLock.h>
#include <Testbed/Core.h>

#include "TestbedRuntime.h"

namespace {

// Takes variable locks through a machine's start: requests are collected first, enforced once the
// end of DXE is signalled, and refused from then on. SignalEndOfDxe carries the current machine
// over that border, Set tries a one-byte write, and LockProtocol fetches the interface through
// which locks are requested. The order matters, since a lock must be asked for before the signal.
// CreateMachine gives each test a machine without earlier locks.
EFI_GUID kVendor = {0x3C1F52A0, 0x7D4E, 0x4B19, {0x8E, 0x06, 0x5A, 0xD2, 0x91, 0x3F, 0x6C, 0x48}};
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// An event of type EVT_NOTIFY_SIGNAL must have a notify function, even when nothing is to be done.
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

// Signalling one member of an event group signals the whole group, so a short-lived event created
// with the group's GUID is enough. The function returns void because ASSERT_EQ leaves it with a
// plain return.
void SignalEndOfDxe() {
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(testbed::BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr,
                                                   &gEfiEndOfDxeEventGroupGuid, &Event),
            EFI_SUCCESS);
  testbed::BootServices()->SignalEvent(Event);
  testbed::BootServices()->CloseEvent(Event);
}

EFI_STATUS Set(const char16_t *Name, UINT8 Value, EFI_GUID *Guid = &kVendor) {
  return testbed::RuntimeServices()->SetVariable((CHAR16 *)Name, Guid, kAttributes, 1, &Value);
}

VARIABLE_LOCK_PROTOCOL *LockProtocol() {
  // The status is dropped: callers test the pointer, which is null when the protocol is not
  // installed.
  VARIABLE_LOCK_PROTOCOL *Lock = nullptr;
  testbed::BootServices()->LocateProtocol(&gVariableLockProtocolGuid, nullptr, (VOID **)&Lock);
  return Lock;
}

TEST(VariableLock, LocksHoldFromTheEndOfDxe) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.VariableLock = true;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  VARIABLE_LOCK_PROTOCOL *Lock = LockProtocol();
  ASSERT_NE(Lock, nullptr);
  EXPECT_EQ(Lock->RequestToLock(Lock, (CHAR16 *)u"Locked", &kVendor), EFI_SUCCESS);
  // A lock may name a variable that does not exist yet; it then prevents its creation, as the
  // write to Absent after the signal shows.
  EXPECT_EQ(Lock->RequestToLock(Lock, (CHAR16 *)u"Absent", &kVendor), EFI_SUCCESS);
  EXPECT_EQ(Lock->RequestToLock(Lock, nullptr, &kVendor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Lock->RequestToLock(Lock, (CHAR16 *)u"", &kVendor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Lock->RequestToLock(Lock, (CHAR16 *)u"Locked", nullptr), EFI_INVALID_PARAMETER);
  // Before the end of DXE a locked variable is still written.
  EXPECT_EQ(Set(u"Locked", 1), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Free", 1), EFI_SUCCESS);
  EXPECT_FALSE(testbed::EndOfDxeReached());
  SignalEndOfDxe();
  EXPECT_TRUE(testbed::EndOfDxeReached());
  EXPECT_EQ(Set(u"Locked", 2), EFI_WRITE_PROTECTED);
  // Size 0 with attributes 0 would delete the variable, so a lock has to hold against deletion as
  // well.
  EXPECT_EQ(testbed::RuntimeServices()->SetVariable((CHAR16 *)u"Locked", &kVendor, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Absent", 1), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Locked", 2, &gEfiGlobalVariableGuid), EFI_SUCCESS);  // same name, another GUID
  EXPECT_EQ(Set(u"Free", 2), EFI_SUCCESS);
  UINT8 Value = 0;
  UINTN Size = 1;
  ASSERT_EQ(testbed::RuntimeServices()->GetVariable((CHAR16 *)u"Locked", &kVendor, nullptr, &Size, &Value), EFI_SUCCESS);
  // The value from before the signal is still there, so the refused write and the refused deletion
  // changed nothing.
  EXPECT_EQ(Value, 1);
  EXPECT_EQ(Lock->RequestToLock(Lock, (CHAR16 *)u"Free", &kVendor), EFI_ACCESS_DENIED);
  // The late request for Free was denied and must leave no lock behind.
  EXPECT_EQ(Set(u"Free", 3), EFI_SUCCESS);
}

TEST(VariableLock, AMachineMayGetItLate) {
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.VariableLock = false;
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EXPECT_EQ(LockProtocol(), nullptr);
  ASSERT_EQ(testbed::InstallVariableLock(), EFI_SUCCESS);
  VARIABLE_LOCK_PROTOCOL *Lock = LockProtocol();
  ASSERT_NE(Lock, nullptr);
  // A second installation is refused, and the interface fetched before it stays usable for the
  // next request.
  EXPECT_EQ(testbed::InstallVariableLock(), EFI_ALREADY_STARTED);
  EXPECT_EQ(Lock->RequestToLock(Lock, (CHAR16 *)u"Late", &kVendor), EFI_SUCCESS);
  SignalEndOfDxe();
  EXPECT_EQ(Set(u"Late", 1), EFI_WRITE_PROTECTED);
  // A new machine forgets the old one's locks.
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Late", 1), EFI_SUCCESS);
}

}  // namespace

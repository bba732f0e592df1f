// Task-priority locks, the current level, event-group events and protocol-notify events.
#include "UefiLibTestSupport.h"

#include <Guid/EventGroup.h>
#include <Guid/EventLegacyBios.h>
#include <Testbed/Devices.h>

#include <string>

namespace uefilib::test {
namespace {

// Exercises locks that raise the task priority level, and the helpers that create and signal
// events. CountNotification is the shared probe: it bumps one global counter and, given a context,
// records the level it ran at. Tests that use the counter reset it first and then follow its
// running total, so the order of signals within a test matters. Lock tests compare the lock's
// fields with the current level after each step.
int gNotifications;
VOID EFIAPI CountNotification(EFI_EVENT, VOID *Context) {
  gNotifications++;
  if (Context != nullptr) {
    *static_cast<EFI_TPL *>(Context) = GetCurrentTpl();
  }
}

TEST_F(UefiLibTest, LockStatesAndLevels) {
  ASSERT_EQ(GetCurrentTpl(), TPL_APPLICATION);
  TPL_LOCK Lock = {};
  EXPECT_EQ(Lock.Lock, EfiLockUninitialized);
  EXPECT_EQ(InitLock(&Lock, TPL_NOTIFY), &Lock);
  EXPECT_EQ(Lock.Tpl, TPL_NOTIFY);
  // Before the first acquire the owner level is just a starting value; acquiring stores the level
  // to return to there.
  EXPECT_EQ(Lock.OwnerTpl, TPL_APPLICATION);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);

  AcquireLock(&Lock);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  EXPECT_EQ(GetCurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(Lock.OwnerTpl, TPL_APPLICATION);
  // A held lock is refused and the level stays where the holder put it.
  EXPECT_EQ(TryAcquireLock(&Lock), EFI_ACCESS_DENIED);
  EXPECT_EQ(GetCurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);

  ReleaseLock(&Lock);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  EXPECT_EQ(GetCurrentTpl(), TPL_APPLICATION);

  // Same effect as AcquireLock when the lock is free: the level goes up to the lock's own.
  EXPECT_EQ(TryAcquireLock(&Lock), EFI_SUCCESS);
  EXPECT_EQ(GetCurrentTpl(), TPL_NOTIFY);
  ReleaseLock(&Lock);

  // The static initializer must give the same released state as InitLock.
  TPL_LOCK Static = TPL_LOCK_INIT(TPL_CALLBACK);
  EXPECT_EQ(Static.Lock, EfiLockReleased);
  EXPECT_EQ(Static.OwnerTpl, TPL_APPLICATION);
}

// The event's notification runs at TPL_CALLBACK, below the lock's TPL_NOTIFY, so signalling it
// under the lock only leaves it pending.
TEST_F(UefiLibTest, AHeldLockKeepsNotificationsAtOrBelowItsLevelWaiting) {
  gNotifications = 0;
  EFI_TPL RanAt = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotification, &RanAt, &Event), EFI_SUCCESS);
  TPL_LOCK Lock;
  InitLock(&Lock, TPL_NOTIFY);
  AcquireLock(&Lock);
  ASSERT_EQ(gBS->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(gNotifications, 0);
  ReleaseLock(&Lock);
  // Lowering the level dispatches the pending notification before ReleaseLock returns, so no
  // further wait is needed.
  EXPECT_EQ(gNotifications, 1);
  EXPECT_EQ(RanAt, TPL_CALLBACK);
  gBS->CloseEvent(Event);
}

#if !QOR_RELEASE_OLDER
TEST_F(UefiLibTest, MisusedLocksAreAssertionFailures) {
  TPL_LOCK Lock;
  InitLock(&Lock, TPL_CALLBACK);
  {
    testbed::devices::AssertionCatcher Catcher;
    ReleaseLock(&Lock);
    ASSERT_EQ(Catcher.Count(), 1u);
    // Searching for the condition's text shows which assertion fired, not only that one did.
    EXPECT_NE(Catcher.Texts()[0].find("Lock->Lock == EfiLockAcquired"), std::string::npos) << Catcher.Texts()[0];
  }
  AcquireLock(&Lock);
  {
    testbed::devices::AssertionCatcher Catcher;
    // The copy also keeps the second acquire from writing to Lock, whose OwnerTpl stays
    // TPL_APPLICATION for the final release.
    TPL_LOCK Copy = Lock;  // acquiring the held lock again would raise the level a second time
    AcquireLock(&Copy);
    ASSERT_EQ(Catcher.Count(), 1u);
    EXPECT_NE(Catcher.Texts()[0].find("Lock->Lock == EfiLockReleased"), std::string::npos) << Catcher.Texts()[0];
    gBS->RestoreTPL(Copy.OwnerTpl);
  }
  ReleaseLock(&Lock);
  EXPECT_EQ(GetCurrentTpl(), TPL_APPLICATION);
}
#endif

TEST_F(UefiLibTest, ReadyToBootSignalReachesEveryMemberOfTheGroup) {
  gNotifications = 0;
  EFI_EVENT First = nullptr, Second = nullptr, Legacy = nullptr;
  ASSERT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, CountNotification, nullptr, &First), EFI_SUCCESS);
  ASSERT_EQ(CreateReadyToBootEvent(TPL_NOTIFY, CountNotification, nullptr, &Second), EFI_SUCCESS);
  ASSERT_EQ(CreateLegacyBootEvent(TPL_CALLBACK, CountNotification, nullptr, &Legacy), EFI_SUCCESS);
  SignalReadyToBoot();
  EXPECT_EQ(gNotifications, 2);  // the legacy-boot group is another group

  // A legacy-boot event joins the legacy-boot group: signalling another member reaches it.
  EFI_EVENT Other = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyEventNotify, nullptr, &gEfiEventLegacyBootGuid,
                               &Other),
            EFI_SUCCESS);
  // Other has an empty notification of its own, so the one added count comes from Legacy.
  gBS->SignalEvent(Other);
  EXPECT_EQ(gNotifications, 3);

  EFI_EVENT Default = nullptr;
  ASSERT_EQ(CreateReadyToBootEventDefault(&Default), EFI_SUCCESS);
  gBS->SignalEvent(Default);
  // Signalling Default reaches First and Second again, 3 + 2; its own default notification does
  // not touch the counter.
  EXPECT_EQ(gNotifications, 5);
  for (EFI_EVENT Event : {First, Second, Legacy, Other, Default}) {
    gBS->CloseEvent(Event);
  }
}

TEST_F(UefiLibTest, EventGroupsNeedUefi2) {
  UINT32 Revision = gST->Hdr.Revision;
  // Revision 1.10 is 0x1000A, below the 0x20000 of UEFI 2.0, where event groups begin.
  gST->Hdr.Revision = (1 << 16) | 10;
  EFI_EVENT Event = nullptr;
  {
#if !QOR_RELEASE_OLDER
    testbed::devices::AssertionCatcher Catcher;
#endif
    // EXPECT rather than ASSERT lets the test go on to restore the shared system table's revision
    // after a failure.
    EXPECT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, &Event), EFI_UNSUPPORTED);
    EXPECT_EQ(CreateLegacyBootEvent(TPL_CALLBACK, nullptr, nullptr, &Event), EFI_UNSUPPORTED);
#if !QOR_RELEASE_OLDER
    EXPECT_EQ(Catcher.Count(), 2u);
#endif
  }
  gST->Hdr.Revision = Revision;
  EXPECT_EQ(Event, nullptr);
}

EFI_GUID kNotifiedProtocol = {0x7e57a11e, 0x0001, 0x4abc, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(UefiLibTest, ProtocolNotifyEventSeesExistingAndNewInstances) {
  static int Existing = 1, Added = 2;
  EFI_HANDLE First = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&First, &kNotifiedProtocol, EFI_NATIVE_INTERFACE, &Existing), EFI_SUCCESS);
  // Reset after the first install, so that the count covers only the creation of the event and
  // what follows.
  gNotifications = 0;
  VOID *Registration = nullptr;
  EFI_EVENT Event = CreateProtocolNotifyEvent(&kNotifiedProtocol, TPL_CALLBACK, CountNotification, nullptr,
                                              &Registration);
  ASSERT_NE(Event, nullptr);
  ASSERT_NE(Registration, nullptr);
  EXPECT_EQ(gNotifications, 1);  // signalled once at creation
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Second, &kNotifiedProtocol, EFI_NATIVE_INTERFACE, &Added), EFI_SUCCESS);
  EXPECT_EQ(gNotifications, 2);
  VOID *Interface = nullptr;
  // With a registration, the search returns only instances installed since it was made, hence
  // Added and not Existing.
  ASSERT_EQ(gBS->LocateProtocol(&kNotifiedProtocol, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Added);
  gBS->CloseEvent(Event);
}

}  // namespace
}  // namespace uefilib::test

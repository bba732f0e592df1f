// A boot services table of its own for the boot-services tests: pool from malloc under the pool
// guard (every buffer handed out must come back through FreePool, which refuses any other), the
// protocol, event and driver-model slots from the library under test, and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <Testbed/Boot.h>
#include <Testbed/Machine.h>
#include <TestSupport/FuzzMachine.h>
#include <TestSupport/PoolGuard.h>

#include <vector>

namespace testbed::boot::test {

// Protocol GUIDs of no meaning, for tests.
inline EFI_GUID kGuidA = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
inline EFI_GUID kGuidB = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
inline EFI_GUID kGuidC = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(ClockKind::Virtual);
    ResetBootServices();
    testbed::test::UseMallocPool(&Bs);
    testbed::test::PoolGuard::Install(&Bs, testbed::test::PoolGuard::Unknown::Refuse);
    InstallProtocolServices(&Bs);
    InstallEventServices(&Bs);
    InstallDriverModelServices(&Bs);
  }

  void TearDown() override {
    EXPECT_TRUE(testbed::test::PoolGuard::NothingLeaked());
    testbed::test::PoolGuard::FreeLeft();
    testbed::test::PoolGuard::Uninstall(&Bs);
    ResetBootServices();
  }

  // A new handle carrying one protocol.
  EFI_HANDLE NewHandle(EFI_GUID &Guid, VOID *Interface) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs.InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }

  // The open-information entries of one protocol on one handle, copied and freed.
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OpenInfo(EFI_HANDLE Handle, EFI_GUID &Guid) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(Bs.OpenProtocolInformation(Handle, &Guid, &Entries, &Count), EFI_SUCCESS);
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Copy(Entries, Entries + Count);
    Bs.FreePool(Entries);
    return Copy;
  }

  EFI_BOOT_SERVICES Bs{};
};

}  // namespace testbed::boot::test

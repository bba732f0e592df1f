// A testbed machine with a 80 x 25 screen grid and the virtual clock, and the table libraries'
// constructors run on it, for the native tests of the UEFI-side libraries; every pool buffer
// taken through the boot services must be back at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include <set>
#include <string>

namespace uefilib::test {

// Pool handed out through the boot services table and not yet given back: the fixture wraps the
// table's AllocatePool and FreePool, so a buffer the library forgets to free fails the test.
struct PoolTracker {
  static std::set<void *> &Live() {
    static std::set<void *> Buffers;
    return Buffers;
  }
  static EFI_ALLOCATE_POOL &Allocate() {
    static EFI_ALLOCATE_POOL Original;
    return Original;
  }
  static EFI_FREE_POOL &Free() {
    static EFI_FREE_POOL Original;
    return Original;
  }
  // Allocations still to succeed before they fail (negative: never fail).
  static int &SucceedBeforeFailing() {
    static int Count = -1;
    return Count;
  }
  static EFI_STATUS EFIAPI TrackedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    if (SucceedBeforeFailing() == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (SucceedBeforeFailing() > 0) {
      SucceedBeforeFailing()--;
    }
    EFI_STATUS Status = Allocate()(Type, Size, Buffer);
    if (!EFI_ERROR(Status)) {
      Live().insert(*Buffer);
    }
    return Status;
  }
  static EFI_STATUS EFIAPI TrackedFreePool(VOID *Buffer) {
    Live().erase(Buffer);
    return Free()(Buffer);
  }
  static void Install(EFI_BOOT_SERVICES *Bs) {
    Live().clear();
    SucceedBeforeFailing() = -1;
    Allocate() = Bs->AllocatePool;
    Free() = Bs->FreePool;
    Bs->AllocatePool = TrackedAllocatePool;
    Bs->FreePool = TrackedFreePool;
  }
};

class UefiLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.Console = testbed::ConsoleKind::Grid;
    Config.VirtualClock = true;
    Configure(Config);
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    ASSERT_EQ(UefiBootServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()),
              EFI_SUCCESS);
    ASSERT_EQ(NullLibConstructor(gImageHandle, gST), EFI_SUCCESS);
    PoolTracker::Install(gBS);
  }

  // Tests that need more of the machine (file systems, another screen) add it here.
  virtual void Configure(testbed::MachineConfig &Config) {}

  void TearDown() override {
    // Every pool buffer the library handed out or used internally has come back.
    EXPECT_TRUE(PoolTracker::Live().empty()) << PoolTracker::Live().size() << " pool buffers were not freed";
  }
};

inline std::u16string Text(const CHAR16 *String) { return String != nullptr ? std::u16string(String) : u"<null>"; }

}  // namespace uefilib::test

// A testbed machine with the table and device-path libraries constructed on it, counting the
// pool allocations the network library makes, for its native tests.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Testbed/Core.h>

#include <set>

namespace nettest {

struct Pool {
  static std::set<void *> &Live() {
    static std::set<void *> Buffers;
    return Buffers;
  }
  static size_t &Allocations() {
    static size_t Count;
    return Count;
  }
  static EFI_ALLOCATE_POOL &Allocate() {
    static EFI_ALLOCATE_POOL Original;
    return Original;
  }
  static EFI_FREE_POOL &Free() {
    static EFI_FREE_POOL Original;
    return Original;
  }
  static EFI_STATUS EFIAPI TrackedAllocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    EFI_STATUS Status = Allocate()(Type, Size, Buffer);
    if (!EFI_ERROR(Status)) {
      Live().insert(*Buffer);
      Allocations()++;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI TrackedFree(VOID *Buffer) {
    Live().erase(Buffer);
    return Free()(Buffer);
  }
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    Config.VirtualClock = true;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    ASSERT_EQ(UefiBootServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(testbed::FirmwareImageHandle(), testbed::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(gImageHandle, gST), EFI_SUCCESS);
    Pool::Live().clear();
    Pool::Allocations() = 0;
    Pool::Allocate() = gBS->AllocatePool;
    Pool::Free() = gBS->FreePool;
    gBS->AllocatePool = Pool::TrackedAllocate;
    gBS->FreePool = Pool::TrackedFree;
  }
  void TearDown() override {
    gBS->AllocatePool = Pool::Allocate();
    gBS->FreePool = Pool::Free();
    EXPECT_TRUE(Pool::Live().empty()) << Pool::Live().size() << " pool buffers were not freed";
  }
};

}  // namespace nettest

// Test helper: wraps a machine's AllocatePool/FreePool to see what pool is still handed out (a
// test that leaks fails on it) and to make allocations fail on demand. Host test code.
#pragma once

#include <Uefi.h>

#include <set>

namespace testbed::test {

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

}  // namespace testbed::test

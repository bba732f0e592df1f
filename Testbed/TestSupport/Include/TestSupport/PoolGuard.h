// The pool guard: wraps a machine's AllocatePool/FreePool to see what pool is still handed out (a
// test that leaks fails on it), to count allocations and to make allocations fail on demand;
// installed with RefuseUnknown, FreePool of a buffer it did not hand out fails with
// EFI_INVALID_PARAMETER (and frees nothing). LibraryTest installs it; host test code.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <cstddef>
#include <set>

namespace testbed::test {

struct PoolGuard {
  static std::set<void *> &Live() {
    static std::set<void *> Buffers;
    return Buffers;
  }
  // Successful allocations since Install.
  static size_t &Allocations() {
    static size_t Count = 0;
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
      Allocations()++;
    }
    return Status;
  }
  // Whether FreePool refuses a buffer allocated before Install or never allocated.
  static bool &RefusesUnknown() {
    static bool Refuses = false;
    return Refuses;
  }
  static EFI_STATUS EFIAPI TrackedFreePool(VOID *Buffer) {
    if (Live().erase(Buffer) == 0 && RefusesUnknown()) {
      return EFI_INVALID_PARAMETER;
    }
    return Free()(Buffer);
  }
  enum class Unknown { PassOn, Refuse };
  static void Install(EFI_BOOT_SERVICES *Bs, Unknown Buffers = Unknown::PassOn) {
    Live().clear();
    Allocations() = 0;
    SucceedBeforeFailing() = -1;
    RefusesUnknown() = Buffers == Unknown::Refuse;
    if (Bs->AllocatePool != TrackedAllocatePool) {
      Allocate() = Bs->AllocatePool;
      Free() = Bs->FreePool;
    }
    Bs->AllocatePool = TrackedAllocatePool;
    Bs->FreePool = TrackedFreePool;
  }
  // Puts the machine's own services back (when the guard is installed).
  static void Uninstall(EFI_BOOT_SERVICES *Bs) {
    if (Bs->AllocatePool == TrackedAllocatePool) {
      Bs->AllocatePool = Allocate();
      Bs->FreePool = Free();
    }
  }
  // Frees what is still handed out (after a leak was reported).
  static void FreeLeft() {
    for (void *Buffer : Live()) {
      Free()(Buffer);
    }
    Live().clear();
  }
  static ::testing::AssertionResult NothingLeaked() {
    if (Live().empty()) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << Live().size() << " pool buffers were not freed";
  }
};

}  // namespace testbed::test

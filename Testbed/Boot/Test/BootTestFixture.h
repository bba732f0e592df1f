// A boot services table of its own for the boot-services tests: pool from malloc (every buffer
// handed out must come back through FreePool), the protocol, event and driver-model slots from
// the library under test, and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <Testbed/Boot.h>
#include <Testbed/Machine.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace testbed::boot::test {

inline std::set<void *> &PoolBuffers() {
  static std::set<void *> Buffers;
  return Buffers;
}

inline EFI_STATUS EFIAPI TestAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = std::malloc(Size != 0 ? Size : 1);
  PoolBuffers().insert(*Buffer);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI TestFreePool(VOID *Buffer) {
  if (PoolBuffers().erase(Buffer) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Protocol GUIDs of no meaning, for tests.
inline EFI_GUID kGuidA = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
inline EFI_GUID kGuidB = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
inline EFI_GUID kGuidC = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(ClockKind::Virtual);
    ResetBootServices();
    Bs.AllocatePool = TestAllocatePool;
    Bs.FreePool = TestFreePool;
    InstallProtocolServices(&Bs);
    InstallEventServices(&Bs);
    InstallDriverModelServices(&Bs);
  }

  void TearDown() override {
    EXPECT_TRUE(PoolBuffers().empty()) << PoolBuffers().size() << " pool buffers were not freed";
    for (void *Buffer : PoolBuffers()) {
      std::free(Buffer);
    }
    PoolBuffers().clear();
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

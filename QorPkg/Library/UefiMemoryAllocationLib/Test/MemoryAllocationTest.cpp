// Pool and page allocation over the testbed's memory services: reallocation, memory types,
// aligned pages as the memory map shows them, and failures that return NULL.
#include "../../UefiLib/Test/UefiLibTestSupport.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Testbed/Devices.h>

#include <cstring>
#include <vector>

namespace uefilib::test {
namespace {

class MemoryAllocationTest : public UefiLibTest {
 protected:
  // The memory map's descriptors, read with the size probe and the reported descriptor size.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map() {
    UINTN Size = 0, Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    EXPECT_EQ(gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Size + 4 * DescriptorSize);
    Size = Buffer.size();
    EXPECT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &DescriptorSize,
                                &Version),
              EFI_SUCCESS);
    std::vector<EFI_MEMORY_DESCRIPTOR> Out;
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR D;
      std::memcpy(&D, Buffer.data() + Offset, sizeof(D));
      Out.push_back(D);
    }
    return Out;
  }
  UINT64 PagesOfType(UINT32 Type) {
    UINT64 Pages = 0;
    for (const EFI_MEMORY_DESCRIPTOR &D : Map()) {
      Pages += D.Type == Type ? D.NumberOfPages : 0;
    }
    return Pages;
  }
  UINT32 TypeAt(const VOID *Address) {
    UINT64 A = reinterpret_cast<UINT64>(Address);
    for (const EFI_MEMORY_DESCRIPTOR &D : Map()) {
      if (A >= D.PhysicalStart && A < D.PhysicalStart + D.NumberOfPages * EFI_PAGE_SIZE) {
        return D.Type;
      }
    }
    return 0xFFFFFFFF;
  }
};

TEST_F(MemoryAllocationTest, ReallocatingNothingIsAZeroedAllocation) {
  // A dirty block goes back to the pool first, so that reuse would show through.
  VOID *Dirty = AllocatePoolBuffer(48);
  ASSERT_NE(Dirty, nullptr);
  std::memset(Dirty, 0xAA, 48);
  FreePoolBuffer(Dirty);
  UINT8 *Buffer = static_cast<UINT8 *>(ReallocatePoolBuffer(0, 48, nullptr));
  ASSERT_NE(Buffer, nullptr);
  EXPECT_TRUE(std::all_of(Buffer, Buffer + 48, [](UINT8 Byte) { return Byte == 0; }));
  FreePoolBuffer(Buffer);
}

TEST_F(MemoryAllocationTest, ReallocationCopiesTheSmallerSizeAndFreesTheOldBuffer) {
  UINT8 *Old = static_cast<UINT8 *>(AllocatePoolBuffer(16));
  ASSERT_NE(Old, nullptr);
  for (int Index = 0; Index < 16; Index++) {
    Old[Index] = UINT8(Index + 1);
  }
  // Shrinking: only the new size is copied.
  UINT8 *Smaller = static_cast<UINT8 *>(ReallocatePoolBuffer(16, 8, Old));
  ASSERT_NE(Smaller, nullptr);
  EXPECT_EQ(PoolGuard::Live().count(Old), 0u);
  for (int Index = 0; Index < 8; Index++) {
    EXPECT_EQ(Smaller[Index], Index + 1);
  }
  // Growing: the old bytes, then zeros.
  UINT8 *Larger = static_cast<UINT8 *>(ReallocatePoolBuffer(8, 32, Smaller));
  ASSERT_NE(Larger, nullptr);
  for (int Index = 0; Index < 32; Index++) {
    EXPECT_EQ(Larger[Index], Index < 8 ? Index + 1 : 0) << Index;
  }
  // A failed reallocation returns NULL and leaves the old buffer as it was.
  EXPECT_EQ(ReallocatePoolBuffer(32, UINTN(1) << 40, Larger), nullptr);
  EXPECT_EQ(PoolGuard::Live().count(Larger), 1u);
  EXPECT_EQ(Larger[7], 8);
  FreePoolBuffer(Larger);
}

TEST_F(MemoryAllocationTest, PoolAndPagesOfEachType) {
  struct Case {
    VOID *Buffer;
    UINT32 Type;
    UINTN Pages;  // 0 for pool
  };
  static const char Source[] = "copied bytes";
  const Case Cases[] = {
      {AllocatePoolBuffer(5000), EfiBootServicesData, 0},
      {AllocateRuntimeDataPool(5000), EfiRuntimeServicesData, 0},
      {AllocateZeroedPool(5000), EfiBootServicesData, 0},
      {AllocateCopyPool(sizeof(Source), Source), EfiBootServicesData, 0},
      {AllocateRuntimeCopyPool(sizeof(Source), Source), EfiRuntimeServicesData, 0},
      {AllocatePageRange(2), EfiBootServicesData, 2},
      {AllocateRuntimePageRange(2), EfiRuntimeServicesData, 2},
      {AllocateReservedPageRange(1), EfiReservedMemoryType, 1},
  };
  for (const Case &C : Cases) {
    ASSERT_NE(C.Buffer, nullptr);
    EXPECT_EQ(TypeAt(C.Buffer), C.Type);
    if (C.Pages != 0) {
      EXPECT_EQ(reinterpret_cast<UINTN>(C.Buffer) % EFI_PAGE_SIZE, 0u);
      FreePageRange(C.Buffer, C.Pages);
    } else {
      FreePoolBuffer(C.Buffer);
    }
  }
  char *Copy = static_cast<char *>(AllocateCopyPool(sizeof(Source), Source));
  EXPECT_STREQ(Copy, Source);
  FreePoolBuffer(Copy);
}

// Over-allocated by the alignment, the unaligned head and tail given back: exactly the pages
// asked for stay allocated.
TEST_F(MemoryAllocationTest, AlignedPagesLeaveExactlyThePagesAskedFor) {
  for (UINTN Alignment : {UINTN(0x10000), UINTN(0x200000), UINTN(EFI_PAGE_SIZE), UINTN(0)}) {
    UINT64 Before = PagesOfType(EfiBootServicesData);
    VOID *Pages = AllocateAlignedPageRange(3, Alignment);
    ASSERT_NE(Pages, nullptr) << Alignment;
    EXPECT_EQ(reinterpret_cast<UINTN>(Pages) % MAX(Alignment, UINTN(EFI_PAGE_SIZE)), 0u) << Alignment;
    EXPECT_EQ(PagesOfType(EfiBootServicesData), Before + 3) << Alignment;
    EXPECT_EQ(TypeAt(Pages), EfiBootServicesData);
    EXPECT_EQ(TypeAt(static_cast<UINT8 *>(Pages) + 2 * EFI_PAGE_SIZE), EfiBootServicesData);
    FreeAlignedPageRange(Pages, 3);
    EXPECT_EQ(PagesOfType(EfiBootServicesData), Before) << Alignment;
  }
  VOID *Runtime = AllocateAlignedRuntimePageRange(1, 0x10000);
  ASSERT_NE(Runtime, nullptr);
  EXPECT_EQ(reinterpret_cast<UINTN>(Runtime) % 0x10000, 0u);
  EXPECT_EQ(TypeAt(Runtime), EfiRuntimeServicesData);
  FreeAlignedPageRange(Runtime, 1);
}

TEST_F(MemoryAllocationTest, FailuresAndZeroPagesReturnNull) {
  // Far more than the machine has: the services fail and the library says so with NULL, never
  // with an assertion (an assertion would fail this test).
  const UINTN Huge = UINTN(1) << 40;
  EXPECT_EQ(AllocatePoolBuffer(Huge), nullptr);
  EXPECT_EQ(AllocateZeroedPool(Huge), nullptr);
  EXPECT_EQ(AllocateRuntimeDataPool(Huge), nullptr);
  EXPECT_EQ(AllocatePageRange(Huge / EFI_PAGE_SIZE), nullptr);
  EXPECT_EQ(AllocateAlignedPageRange(Huge / EFI_PAGE_SIZE, 0x10000), nullptr);
  EXPECT_EQ(AllocatePageRange(0), nullptr);
  EXPECT_EQ(AllocateAlignedPageRange(0, 0x10000), nullptr);
  EXPECT_EQ(AllocateReservedPageRange(0), nullptr);
  EXPECT_TRUE(PoolGuard::Live().empty());
}

#if !QOR_RELEASE_OLDER
TEST_F(MemoryAllocationTest, FreeingWhatPoolDidNotHandOutIsAnAssertionFailure) {
  UINT8 *Page = static_cast<UINT8 *>(AllocatePageRange(1));
  ASSERT_NE(Page, nullptr);
  {
    testbed::devices::AssertionCatcher Catcher;
    FreePoolBuffer(Page + 64);
    EXPECT_EQ(Catcher.Count(), 1u);
  }
  FreePageRange(Page, 1);
}
#endif

// The pool-buffer owner frees on scope exit and on Reset, hands over on Release and moves.
TEST_F(MemoryAllocationTest, PoolBufferFreesWhatItStillOwns) {
  {
    PoolBuffer<UINT8> Owned(AllocatePoolBuffer(16));
    ASSERT_TRUE(Owned);
    EXPECT_EQ(PoolGuard::Live().count(Owned.Get()), 1u);
  }
  EXPECT_TRUE(PoolGuard::Live().empty()) << "freed when the owner goes out of scope";

  PoolBuffer<UINT8> First(AllocatePoolBuffer(8));
  UINT8 *Raw = First.Get();
  PoolBuffer<UINT8> Second(static_cast<PoolBuffer<UINT8> &&>(First));
  EXPECT_FALSE(First);
  EXPECT_EQ(Second.Get(), Raw);
  Second = PoolBuffer<UINT8>(AllocatePoolBuffer(8));
  EXPECT_EQ(PoolGuard::Live().count(Raw), 0u) << "a move over an owner frees what it held";
  Second.Reset();
  EXPECT_TRUE(PoolGuard::Live().empty());

  PoolBuffer<CHAR16> Handed(AllocatePoolBuffer(4));
  CHAR16 *Kept = Handed.Release();
  EXPECT_FALSE(Handed);
  EXPECT_EQ(PoolGuard::Live().count(Kept), 1u) << "released: the caller owns it now";
  FreePoolBuffer(Kept);

  PoolBuffer<EFI_HANDLE> Handles;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, reinterpret_cast<EFI_HANDLE **>(Handles.Out())),
            EFI_SUCCESS);
  EXPECT_TRUE(Handles);
}

}  // namespace
}  // namespace uefilib::test

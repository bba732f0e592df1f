// Early-phase pool and pages over the fake services table: aligned pages leave exactly the pages
// asked for allocated (freed through the service in the current release, by HOB edits in the
// older one), and pool is never given back.
#include <gtest/gtest.h>

#include <cstring>

#include <PiPei.h>
#include <Library/MemoryAllocationLib.h>
#include <Testbed/Devices.h>

#include "../../PeiServicesLib/Test/FakePeiServices.h"

namespace {

struct AlignedCase {
  UINTN PagesBefore;  // allocated first, so the over-allocated block starts unaligned or aligned
  UINTN Pages;
  UINTN Alignment;
};

class PeiAlignedPages : public ::testing::TestWithParam<AlignedCase> {};

TEST_P(PeiAlignedPages, LeaveExactlyTheRequestedPagesAllocatedAtTheAlignment) {
  const AlignedCase &Case = GetParam();
  peitest::FakePeiServices Fake;
  if (Case.PagesBefore != 0) {
    ASSERT_NE(AllocatePageRange(Case.PagesBefore), nullptr);
  }
  UINT64 Before = Fake.AllocatedPages();
  VOID *Memory = InternalAllocateAlignedPages(EfiRuntimeServicesData, Case.Pages, Case.Alignment);
  ASSERT_NE(Memory, nullptr);
  EXPECT_EQ((UINTN) Memory & (Case.Alignment - 1), 0u);
  EXPECT_EQ(Fake.AllocatedPages() - Before, Case.Pages);
  // One allocation of the requested type covers the aligned pages exactly.
  UINTN Covering = 0;
  for (EFI_HOB_MEMORY_ALLOCATION *Hob : Fake.AllocationHobs()) {
    if (Hob->AllocDescriptor.MemoryBaseAddress == (UINTN) Memory &&
        Hob->AllocDescriptor.MemoryLength == EFI_PAGES_TO_SIZE(Case.Pages) &&
        Hob->AllocDescriptor.MemoryType == EfiRuntimeServicesData) {
      Covering++;
    }
  }
  EXPECT_EQ(Covering, 1u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PeiAlignedPages,
                         ::testing::Values(AlignedCase{0, 3, 0x10000}, AlignedCase{13, 3, 0x10000},
                                           AlignedCase{1, 5, 0x2000}, AlignedCase{2, 4, 0x1000}));

TEST(PeiPages, ZeroPagesGiveNullAndFailuresGiveNull) {
  peitest::FakePeiServices Fake(32);
  EXPECT_EQ(AllocatePageRange(0), nullptr);
  EXPECT_EQ(AllocateAlignedPageRange(0, 0x10000), nullptr);
  EXPECT_EQ(AllocateRuntimePageRange(64), nullptr);
  EXPECT_EQ(AllocateAlignedPageRange(20, 0x10000), nullptr);
  EXPECT_EQ(Fake.AllocatedPages(), 0u);
  VOID *Runtime = AllocateRuntimePageRange(2);
  ASSERT_NE(Runtime, nullptr);
  ASSERT_EQ(Fake.AllocationHobs().size(), 1u);
  EXPECT_EQ(Fake.AllocationHobs()[0]->AllocDescriptor.MemoryType, EfiRuntimeServicesData);
}

TEST(PeiPool, ComesFromPoolHobsAndIsNeverGivenBack) {
  peitest::FakePeiServices Fake;
  auto *Zeroed = (UINT8 *) AllocateZeroedPool(40);
  ASSERT_NE(Zeroed, nullptr);
  EXPECT_EQ(((EFI_HOB_GENERIC_HEADER *) (Zeroed - 8))->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  for (UINTN Index = 0; Index < 40; Index++) {
    EXPECT_EQ(Zeroed[Index], 0);
  }
  const char Text[] = "permanent";
  auto *Copy = (char *) AllocateCopyPool(sizeof(Text), Text);
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);
  FreePoolBuffer(Copy);
  EXPECT_STREQ(Copy, Text);  // still there: nothing was given back

  auto *Grown = (char *) ReallocatePoolBuffer(sizeof(Text), 32, Copy);
  ASSERT_NE(Grown, nullptr);
  EXPECT_STREQ(Grown, Text);
  EXPECT_EQ(Grown[31], 0);
  auto *Shrunk = (char *) ReallocatePoolBuffer(32, 4, Grown);
  ASSERT_NE(Shrunk, nullptr);
  EXPECT_EQ(std::memcmp(Shrunk, "perm", 4), 0);
  auto *Fresh = (UINT8 *) ReallocatePoolBuffer(0, 8, nullptr);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(Fresh[7], 0);
  EXPECT_EQ(AllocatePoolBuffer(0xFFF1), nullptr);
}

}  // namespace

// A build with 1 GB pages on: 1 GB leaves where the processor has them (the stack's 1 GB page
// split into 2 MB pages, and those over the stack into no-execute 4 KiB pages), 2 MB pages where
// it has not.
#include <Library/PcdLib.h>

#include "DxeLoaderFixture.h"

namespace dxeipltest {
namespace {

uint64_t *Table(uint64_t Entry) { return reinterpret_cast<uint64_t *>(Entry & 0x000FFFFFFFFFF000ull); }

TEST_F(DxeLoader, OneGigabytePagesWhereTheProcessorHasThem) {
  ASSERT_TRUE(FixedPcdGetBool(PcdUse1GPageTable));
  const uint64_t StackBase = 0x40300000, StackSize = 0x20000;  // in the second 1 GB page
  Start(kDefaultPermanentBytes, 36, true, true);
  size_t Before = Allocations().size();
  uint64_t *Top = reinterpret_cast<uint64_t *>(CreateIdentityPageTables(StackBase, StackSize));
  ASSERT_NE(Top, nullptr);
  EXPECT_EQ(Allocations()[Before]->AllocDescriptor.MemoryLength, 2u * EFI_PAGE_SIZE);  // top level + one third level
  uint64_t *Third = Table(Top[0]);
  for (uint64_t Index = 0; Index < 64; Index++) {
    if (Index == 1) continue;
    EXPECT_EQ(Third[Index], (Index << 30) | 0x83) << Index;
  }
  EXPECT_EQ(Third[64], 0u);
  ASSERT_EQ(Third[1] & 0xFFF, 0x3u);
  uint64_t *Second = Table(Third[1]);
  EXPECT_EQ(Second[0], 0x40000000u | 0x83);
  ASSERT_EQ(Second[1] & 0xFFF, 0x3u);
  uint64_t *Small = Table(Second[1]);
  for (uint64_t Page = 0; Page < 512; Page++) {
    uint64_t At = 0x40200000 + Page * 0x1000;
    bool Inside = At >= StackBase && At < StackBase + StackSize;
    EXPECT_EQ(Small[Page], At | 0x3 | (Inside ? IA32_PG_NX : 0)) << std::hex << At;
  }
  EXPECT_EQ(Second[2], 0x40400000u | 0x83);

  // Without 1 GB pages in the processor: 2 MB pages.
  Start(kDefaultPermanentBytes, 36, true, false);
  Before = Allocations().size();
  ASSERT_NE(CreateIdentityPageTables(StackBase, StackSize), 0u);
  EXPECT_EQ(Allocations()[Before]->AllocDescriptor.MemoryLength, 66u * EFI_PAGE_SIZE);
}

}  // namespace
}  // namespace dxeipltest

// The HOB list and the memory services on a table of cases: CreateHob and AllocatePool at their
// limits, pages from temporary RAM and from permanent memory, FreePages with its reuse, merge
// and split (current release), the move of early pages, the older release's window, a second
// InstallPeiMemory and SEC's HOBs.
#include <Library/DebugLib.h>
#include <Testbed/Devices.h>

#include "FoundationFixture.h"

namespace {

class MemoryServices : public Foundation {
 protected:
  EFI_STATUS Pages(EFI_MEMORY_TYPE Type, UINTN Count, EFI_PHYSICAL_ADDRESS *At) {
    return (*Services())->AllocatePages(Services(), Type, Count, At);
  }
  // The allocation HOBs as (base, length, type), in list order.
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> Allocations() {
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> Out;
    for (auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(HandOff());
         Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(Hob) + Hob->HobLength)) {
      if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        auto *A = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob);
        Out.emplace_back(A->AllocDescriptor.MemoryBaseAddress, A->AllocDescriptor.MemoryLength,
                         A->AllocDescriptor.MemoryType);
      }
    }
    return Out;
  }
};

TEST_F(MemoryServices, TheHandOffHobDescribesTheHeap) {
  EFI_HOB_HANDOFF_INFO_TABLE *H = HandOff();
  EXPECT_EQ(reinterpret_cast<uint64_t>(H), HeapBase());
  EXPECT_EQ(H->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(H->Header.HobLength, 56u);
  EXPECT_EQ(H->Version, 9u);
  EXPECT_EQ(H->EfiMemoryTop, HeapBase() + kHeapBytes);
  EXPECT_EQ(H->EfiFreeMemoryTop, HeapBase() + kHeapBytes);
  EXPECT_EQ(H->EfiEndOfHobList, HeapBase() + 56);
  EXPECT_EQ(H->EfiFreeMemoryBottom, HeapBase() + 64);
  VOID *List = nullptr;
  EXPECT_EQ((*Services())->GetHobList(Services(), &List), EFI_SUCCESS);
  EXPECT_EQ(List, H);
  EXPECT_EQ((*Services())->GetHobList(Services(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryServices, CreateHobAndAllocatePoolAtTheirLimits) {
  Reset(0x30000);
  VOID *Hob = nullptr;
  const UINT64 End = HandOff()->EfiEndOfHobList;
  ASSERT_EQ((*Services())->CreateHob(Services(), 0x8000, 13, &Hob), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob)->HobLength, 16u);
  EXPECT_EQ(HandOff()->EfiEndOfHobList, End + 16);
  EXPECT_EQ(HandOff()->EfiFreeMemoryBottom, End + 24);
  EXPECT_EQ((*Services())->CreateHob(Services(), 0x8000, 0xFFF8, &Hob), EFI_SUCCESS);
  EXPECT_EQ((*Services())->CreateHob(Services(), 0x8000, 0xFFF9, &Hob), EFI_INVALID_PARAMETER);
  VOID *Buffer = nullptr;
  ASSERT_EQ((*Services())->AllocatePool(Services(), 0xFFF0, &Buffer), EFI_SUCCESS);
  auto *Pool = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(static_cast<uint8_t *>(Buffer) - 8);
  EXPECT_EQ(Pool->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(Pool->HobLength, 0xFFF8u);
  EXPECT_EQ((*Services())->AllocatePool(Services(), 0xFFF1, &Buffer), EFI_OUT_OF_RESOURCES);
  // No room left: the three error lines.
  testbed::devices::AssertionCatcher Catcher;
  testbed::devices::ClearDebugPortText();
  EXPECT_EQ((*Services())->CreateHob(Services(), 0x8000, 0xFFF8, &Hob), EFI_OUT_OF_RESOURCES);
#if !QOR_RELEASE_OLDER
  EXPECT_NE(testbed::devices::DebugPortText().find("PeiCreateHob fail: Length - 0x0000FFF8"), std::string::npos);
#endif
}

TEST_F(MemoryServices, PageTypesAndPermanentMemory) {
  EFI_PHYSICAL_ADDRESS At = 0;
  for (UINT32 Type : {7u, 8u, 11u, 15u}) {
    EXPECT_EQ(Pages(static_cast<EFI_MEMORY_TYPE>(Type), 1, &At), EFI_INVALID_PARAMETER) << Type;
  }
  static std::vector<uint64_t> Permanent(0x10000 / 8 + 0x200);
  const uint64_t Base = (reinterpret_cast<uint64_t>(Permanent.data()) + 0xFFF) & ~0xFFFull;
  ASSERT_EQ((*Services())->InstallPeiMemory(Services(), Base, 0x10000), EFI_SUCCESS);
  EXPECT_TRUE(Private->MemoryInstallPending);
  // Between InstallPeiMemory and the switch pages come from the top of permanent memory.
  ASSERT_EQ(Pages(EfiBootServicesData, 2, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Base + 0x10000 - 0x2000);
#if QOR_RELEASE_OLDER
  // 48 bytes stay back for the allocation HOB: 16 pages minus 2 leaves 13 whole ones.
  EXPECT_EQ(Pages(EfiBootServicesData, 14, &At), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Pages(EfiBootServicesData, 13, &At), EFI_SUCCESS);
#else
  EXPECT_EQ(Pages(EfiBootServicesData, 15, &At), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Pages(EfiBootServicesData, 14, &At), EFI_SUCCESS);
#endif
  // A second call before the switch replaces the values; after it, nothing changes.
  ASSERT_EQ((*Services())->InstallPeiMemory(Services(), Base, 0x8000), EFI_SUCCESS);
  EXPECT_EQ(Private->PhysicalMemoryLength, 0x8000u);
  Private->PeiMemoryInstalled = TRUE;
  testbed::devices::AssertionCatcher Catcher;
  EXPECT_EQ((*Services())->InstallPeiMemory(Services(), Base + 0x1000, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(Private->PhysicalMemoryBegin, Base);
  EXPECT_EQ(Private->PhysicalMemoryLength, 0x8000u);
#if !QOR_RELEASE_OLDER
  EXPECT_EQ(Catcher.Count(), 1u);
#endif
}

#if QOR_RELEASE_OLDER
TEST_F(MemoryServices, TheOlderReleaseGivesNoPagesBeforeInstallPeiMemory) {
  EFI_PHYSICAL_ADDRESS At = 0;
  EXPECT_EQ(Pages(EfiBootServicesData, 1, &At), EFI_NOT_AVAILABLE_YET);
}
#else
TEST_F(MemoryServices, FreedPagesReturnAreReusedMergedAndSplit) {
  Reset(0x20000);  // 32 pages of temporary heap
  const uint64_t Top = HeapBase() + 0x20000;
  EFI_PHYSICAL_ADDRESS A = 0, B = 0, C = 0;
  ASSERT_EQ(Pages(EfiBootServicesData, 2, &A), EFI_SUCCESS);  // top - 2 pages
  ASSERT_EQ(Pages(EfiBootServicesCode, 3, &B), EFI_SUCCESS);  // below A
  ASSERT_EQ(Pages(EfiLoaderData, 1, &C), EFI_SUCCESS);        // below B: the bottom
  EXPECT_EQ(A, Top - 0x2000);
  EXPECT_EQ(C, Top - 0x6000);
  // Freed in the middle: a type-7 allocation HOB, the window unchanged.
  ASSERT_EQ((*Services())->FreePages(Services(), B, 3), EFI_SUCCESS);
  EXPECT_EQ(HandOff()->EfiFreeMemoryTop, C);
  // Freed at the bottom: C and then B (in a chain) go back to free memory.
  ASSERT_EQ((*Services())->FreePages(Services(), C, 1), EFI_SUCCESS);
  EXPECT_EQ(HandOff()->EfiFreeMemoryTop, A);
  // A range freed in the middle of an allocation splits it into three.
  EFI_PHYSICAL_ADDRESS Big = 0;
  ASSERT_EQ(Pages(EfiBootServicesData, 5, &Big), EFI_SUCCESS);
  ASSERT_EQ((*Services())->FreePages(Services(), Big + 0x2000, 1), EFI_SUCCESS);
  auto Split = Allocations();
  int Parts = 0;
  for (auto [Base, Length, Type] : Split) {
    if (Base >= Big && Base < Big + 0x5000) {
      Parts++;
      EXPECT_EQ(Type, Base == Big + 0x2000 ? 7u : static_cast<uint32_t>(EfiBootServicesData));
    }
  }
  EXPECT_EQ(Parts, 3);
  // Bad arguments and ranges nobody allocated.
  EXPECT_EQ((*Services())->FreePages(Services(), A, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*Services())->FreePages(Services(), A + 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*Services())->FreePages(Services(), 0xFFFFFFFFFFFFF000ull, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*Services())->FreePages(Services(), 0x1000, 0x10000000000000ull), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*Services())->FreePages(Services(), 0x7000000000, 1), EFI_NOT_FOUND);
}

TEST_F(MemoryServices, AFreedMiddleRangeIsReusedFromItsTopAndNeighboursMerge) {
  Reset(0x8000);  // 8 pages, the first holds the HOBs
  EFI_PHYSICAL_ADDRESS Pieces[7];
  for (auto &P : Pieces) {
    ASSERT_EQ(Pages(EfiBootServicesData, 1, &P), EFI_SUCCESS);
  }
  EFI_PHYSICAL_ADDRESS At = 0;
  ASSERT_EQ(Pages(EfiBootServicesData, 1, &At), EFI_OUT_OF_RESOURCES);  // the window is spent
  // Pieces 1 and 2 (neighbours, one page each) freed: a two-page request merges them.
  ASSERT_EQ((*Services())->FreePages(Services(), Pieces[1], 1), EFI_SUCCESS);
  ASSERT_EQ((*Services())->FreePages(Services(), Pieces[2], 1), EFI_SUCCESS);
  ASSERT_EQ(Pages(EfiLoaderCode, 2, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Pieces[2]);
  // Piece 4 freed and taken again from its top by a one-page request.
  ASSERT_EQ((*Services())->FreePages(Services(), Pieces[4], 1), EFI_SUCCESS);
  ASSERT_EQ(Pages(EfiLoaderCode, 1, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Pieces[4]);
}

TEST_F(MemoryServices, EarlyPagesMoveToTheTopOfPermanentMemoryWithTheirHobs) {
  for (bool Migrated : {false, true}) {
    SCOPED_TRACE(Migrated ? "after SEC's migration" : "without the migration PPI");
    Reset(0x8000);
    EFI_PHYSICAL_ADDRESS Early = 0;
    ASSERT_EQ(Pages(EfiBootServicesData, 2, &Early), EFI_SUCCESS);
    std::memset(reinterpret_cast<void *>(Early), 0x3C, 0x2000);
    static std::vector<uint64_t> Permanent;
    Permanent.assign(0x20000 / 8 + 0x200, 0);
    const uint64_t Base = (reinterpret_cast<uint64_t>(Permanent.data()) + 0xFFF) & ~0xFFFull;
    ASSERT_EQ((*Services())->InstallPeiMemory(Services(), Base, 0x10000), EFI_SUCCESS);
    static std::vector<uint64_t> HeapCopy;
    if (Migrated) {
      // SEC's routine copied the heap: the pages are read from the copy.
      HeapCopy.assign(0x8000 / 8 + 0x200, 0);
      const uint64_t Copy = (reinterpret_cast<uint64_t>(HeapCopy.data()) + 0xFFF) & ~0xFFFull;
      std::memcpy(reinterpret_cast<void *>(Copy), reinterpret_cast<void *>(HeapBase()), 0x8000);
      std::memset(reinterpret_cast<void *>(Early), 0, 0x2000);
      Private->HeapOffsetPositive = Copy >= HeapBase();
      Private->HeapOffset = Private->HeapOffsetPositive ? Copy - HeapBase() : HeapBase() - Copy;
    }
    MoveTemporaryPages(Private, Migrated ? TRUE : FALSE);
    EXPECT_EQ(Private->MemoryPages.Base, Early);
    EXPECT_EQ(Private->MemoryPages.Size, 0x2000u);
    EXPECT_EQ(Private->FreePhysicalMemoryTop, Base + 0x10000 - 0x2000);
    EXPECT_EQ(*reinterpret_cast<uint8_t *>(Base + 0x10000 - 1), 0x3C);
    RebaseAllocationHobs(Private);
    ASSERT_EQ(Allocations().size(), 1u);
    EXPECT_EQ(std::get<0>(Allocations()[0]), Base + 0x10000 - 0x2000);
  }
}
#endif

// SEC's HOBs, appended after the hand-off HOB; lists that would make the walk run away are
// refused whole.
TEST_F(MemoryServices, SecHobsAreAppendedOrRefusedWhole) {
  alignas(8) uint8_t Good[40] = {};
  auto Put = [](uint8_t *At, UINT16 Type, UINT16 Length) {
    auto *H = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At);
    H->HobType = Type;
    H->HobLength = Length;
  };
  Put(Good, EFI_HOB_TYPE_GUID_EXTENSION, 32);
  Put(Good + 32, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  const UINT64 End = HandOff()->EfiEndOfHobList;
  ASSERT_EQ(PeiInstallSecHobData(Services(), reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Good)), EFI_SUCCESS);
  EXPECT_EQ(HandOff()->EfiEndOfHobList, End + 32);
  EXPECT_EQ(reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(End)->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(End + 32)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);

  struct Case {
    const char *Name;
    UINT16 FirstLength;
    bool WithEnd;
  };
  const Case Cases[] = {{"a HOB shorter than 8 bytes", 4, true},
                        {"a length not a multiple of 8", 20, true},
                        {"a zero length", 0, true}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    alignas(8) uint8_t Bad[40] = {};
    Put(Bad, EFI_HOB_TYPE_GUID_EXTENSION, C.FirstLength);
    Put(Bad + 32, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
    const UINT64 Before = HandOff()->EfiEndOfHobList;
    EXPECT_EQ(PeiInstallSecHobData(Services(), reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Bad)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(HandOff()->EfiEndOfHobList, Before);
  }
  // A list whose end HOB lies beyond the free space: refused without walking on.
  static std::vector<uint64_t> Endless(0x10000 / 8, 0);
  for (size_t At = 0; At < Endless.size(); At += 1) {
    Put(reinterpret_cast<uint8_t *>(&Endless[At]), EFI_HOB_TYPE_UNUSED, 8);
  }
  const UINT64 Before = HandOff()->EfiEndOfHobList;
  EXPECT_EQ(PeiInstallSecHobData(Services(), reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Endless.data())),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandOff()->EfiEndOfHobList, Before);
}

}  // namespace

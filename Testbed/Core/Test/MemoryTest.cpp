// The machine's memory: page allocation of every kind, the memory map (with its size probe and
// a descriptor larger than the record), pool of every type and the configuration tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>
#include <Testbed/Core.h>

namespace {

// Drives page allocation, pool allocation, the memory map and the configuration tables through the
// boot services of a small machine created before each test. Most results are judged by reading
// the map back: Map probes for the size and then fetches the records, and TypeAt looks up the type
// that covers an address. The map key ties these together, since it changes with the map and
// ExitBootServices accepts only the current one. A last test, outside the fixture, creates larger
// machines to check where their memory is placed.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    // The tests rely on this size: they use addresses up to 32 MiB into the arena, and a request
    // for 4 GiB of pages must not fit.
    Config.MemoryBytes = 64ull << 20;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with Bs still
    // null.
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    Bs = testbed::BootServices();
  }

  // The map as a list of records, read with the descriptor size it reports.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(UINTN *Key = nullptr) {
    UINTN Size = 0, MapKey = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    // The probe passes no buffer and size 0; it fails by design but reports the size needed. These
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(Bs->GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(DescriptorSize, testbed::kMemoryDescriptorSize);
    EXPECT_GT(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
    EXPECT_EQ(Version, 1u);
    // The vector's memory comes from the C++ heap and not through Bs, so making the buffer does
    // not itself allocate from the machine between the two calls.
    std::vector<UINT8> Buffer(Size);
    EXPECT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &MapKey,
                               &DescriptorSize, &Version),
              EFI_SUCCESS);
    std::vector<EFI_MEMORY_DESCRIPTOR> Out;
    // Steps by the reported size, not by sizeof: the descriptors are larger than the record, so
    // plain array indexing would drift off after the first one.
    for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR D;
      std::memcpy(&D, Buffer.data() + Offset, sizeof(D));
      Out.push_back(D);
    }
    if (Key != nullptr) {
      *Key = MapKey;
    }
    return Out;
  }

  // Fetches the map anew on each call, so the answer reflects the latest allocation or free. The
  // end of a range is exclusive.
  UINT32 TypeAt(EFI_PHYSICAL_ADDRESS Address) {
    for (const EFI_MEMORY_DESCRIPTOR &D : Map()) {
      if (Address >= D.PhysicalStart && Address < D.PhysicalStart + D.NumberOfPages * EFI_PAGE_SIZE) {
        return D.Type;
      }
    }
    // Stands for "no descriptor covers this address" and equals none of the types the tests
    // compare with.
    return 0xFFFFFFFF;
  }

  EFI_BOOT_SERVICES *Bs = nullptr;
};

TEST_F(MemoryTest, MapCoversTheArenaBelow4GiBWithoutGaps) {
  testbed::ArenaRange Arena = testbed::Arena();
  EXPECT_LE(Arena.Base + Arena.Size, BASE_4GB);
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors = Map();
  ASSERT_FALSE(Descriptors.empty());
  // Next is where the coming descriptor has to start. Requiring equality each time rules out gaps,
  // overlaps and disorder in one check; the final value must be the arena's end.
  EFI_PHYSICAL_ADDRESS Next = Arena.Base;
  for (const EFI_MEMORY_DESCRIPTOR &D : Descriptors) {
    EXPECT_EQ(D.PhysicalStart, Next);
    EXPECT_NE(D.Attribute & EFI_MEMORY_WB, 0u);
    Next = D.PhysicalStart + D.NumberOfPages * EFI_PAGE_SIZE;
  }
  EXPECT_EQ(Next, Arena.Base + Arena.Size);
}

TEST_F(MemoryTest, AllocatesPagesOfEachKind) {
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Any), EFI_SUCCESS);
  EXPECT_EQ(Any % EFI_PAGE_SIZE, 0u);
  EXPECT_EQ(TypeAt(Any), static_cast<UINT32>(EfiBootServicesData));
  std::memset(reinterpret_cast<void *>(Any), 0x5A, 3 * EFI_PAGE_SIZE);  // identity-mapped, writable

  testbed::ArenaRange Arena = testbed::Arena();
  // The address goes in as the highest byte the allocation may touch and comes out as its start.
  // Two pages from Below therefore end at Below + 8191, which must not pass this limit.
  EFI_PHYSICAL_ADDRESS Below = Arena.Base + (8u << 20) - 1;
  ASSERT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &Below), EFI_SUCCESS);
  EXPECT_LE(Below + 2 * EFI_PAGE_SIZE - 1, Arena.Base + (8u << 20) - 1);

  EFI_PHYSICAL_ADDRESS At = Arena.Base + (16u << 20);
  ASSERT_EQ(Bs->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 4, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Arena.Base + (16u << 20));
  EXPECT_EQ(TypeAt(At), static_cast<UINT32>(EfiRuntimeServicesData));
  // The second of the four pages just taken, so a request for exactly this address cannot be met.
  EFI_PHYSICAL_ADDRESS Again = At + EFI_PAGE_SIZE;
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Again), EFI_NOT_FOUND);

  UINTN KeyBefore = 0, KeyAfter = 0;
  Map(&KeyBefore);
  ASSERT_EQ(Bs->FreePages(At, 4), EFI_SUCCESS);
  Map(&KeyAfter);
  // Freeing changes the map, so a key read before it must no longer match.
  EXPECT_NE(KeyBefore, KeyAfter);
  EXPECT_EQ(TypeAt(At), static_cast<UINT32>(EfiConventionalMemory));
  EXPECT_EQ(Bs->FreePages(Any, 3), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Below, 2), EFI_SUCCESS);
}

TEST_F(MemoryTest, RefusesBadPageRequests) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  struct {
    const char *Name;
    EFI_ALLOCATE_TYPE Kind;
    EFI_MEMORY_TYPE Type;
    UINTN Pages;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"conventional memory", AllocateAnyPages, EfiConventionalMemory, 1, EFI_INVALID_PARAMETER},
      {"persistent memory", AllocateAnyPages, EfiPersistentMemory, 1, EFI_INVALID_PARAMETER},
      {"reserved type range", AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x100), 1, EFI_INVALID_PARAMETER},
      {"bad allocation kind", MaxAllocateType, EfiLoaderData, 1, EFI_INVALID_PARAMETER},
      {"more than the machine has", AllocateAnyPages, EfiLoaderData, (1u << 20), EFI_OUT_OF_RESOURCES},
  };
  // The first four cases fail on their type or kind alone. The last is well formed but asks for 1
  // << 20 pages of 4 KiB, which is 4 GiB on a 64 MiB machine, and so gets a different status.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Bs->AllocatePages(Case.Kind, Case.Type, Case.Pages, &Address), Case.Expected);
  }
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS Oem = 0;
  // Type 0x100 above lies in the range UEFI reserves; values from 0x80000000 up are left to
  // operating system loaders and have to be accepted.
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x80000001), 1, &Oem), EFI_SUCCESS);

  // An address that is not page-aligned is an invalid parameter, whereas an aligned page that is
  // not allocated is reported as not found.
  EXPECT_EQ(Bs->FreePages(testbed::Arena().Base + 0x10, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePages(testbed::Arena().Base + (32u << 20), 1), EFI_NOT_FOUND);  // never allocated
  EXPECT_EQ(Bs->FreePages(testbed::Arena().Base, 1), EFI_NOT_FOUND);               // the kept-back page
}

TEST_F(MemoryTest, ExitBootServicesWantsTheCurrentMapKey) {
  UINTN Key = 0;
  Map(&Key);
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Page), EFI_SUCCESS);  // the map changed
  EXPECT_EQ(Bs->ExitBootServices(testbed::FirmwareImageHandle(), Key), EFI_INVALID_PARAMETER);
  Map(&Key);
  // The key is current here, so the null handle is the only reason to refuse. The successful call
  // comes last because it ends boot services.
  EXPECT_EQ(Bs->ExitBootServices(nullptr, Key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->ExitBootServices(testbed::FirmwareImageHandle(), Key), EFI_SUCCESS);
}

TEST_F(MemoryTest, MapSizeProbeAndSmallBuffer) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(Bs->GetMemoryMap(nullptr, nullptr, &Key, &DescriptorSize, &Version), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size % DescriptorSize, 0u);
  UINTN Needed = Size;
  // One byte short is enough to be refused, and the failed call must write the full size back over
  // the smaller one.
  Size -= 1;
  std::vector<UINT8> Buffer(Needed);
  EXPECT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key,
                             &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Needed);
  Size = Needed;
  // A null buffer is fine while the size is too small, as in the probe, but an error once the size
  // claims there is room.
  EXPECT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, PoolOfEveryTypeComesFromPagesOfThatType) {
  const EFI_MEMORY_TYPE Types[] = {EfiLoaderCode,          EfiLoaderData,          EfiBootServicesCode,
                                   EfiBootServicesData,    EfiRuntimeServicesCode, EfiRuntimeServicesData,
                                   EfiACPIReclaimMemory,   EfiACPIMemoryNVS,       EfiReservedMemoryType};
  // Zero must still yield a block that can be freed, and 5000 and 70000 need more than one 4 KiB
  // page.
  const UINTN Sizes[] = {0, 1, 24, 100, 3000, 5000, 70000};
  for (EFI_MEMORY_TYPE Type : Types) {
    for (UINTN Size : Sizes) {
      SCOPED_TRACE(testing::Message() << "type " << Type << " size " << Size);
      VOID *Buffer = nullptr;
      ASSERT_EQ(Bs->AllocatePool(Type, Size, &Buffer), EFI_SUCCESS);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(Buffer) % 8, 0u);
      // An empty range would say nothing about the address, so a block of size 0 is checked as one
      // byte.
      EXPECT_TRUE(testbed::InArena(reinterpret_cast<uintptr_t>(Buffer), Size == 0 ? 1 : Size));
      EXPECT_EQ(TypeAt(reinterpret_cast<uintptr_t>(Buffer)), static_cast<UINT32>(Type));
      std::memset(Buffer, 0xA5, Size);
      EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
    }
  }
  VOID *Buffer = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiConventionalMemory, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiLoaderData, 8, nullptr), EFI_INVALID_PARAMETER);
  // Adding any header or rounding to this size would wrap round to a small number; the request has
  // to fail instead of returning a tiny block.
  EXPECT_EQ(Bs->AllocatePool(EfiLoaderData, MAX_UINTN, &Buffer), EFI_OUT_OF_RESOURCES);
  // Only what AllocatePool handed out may be freed, and only once.
  ASSERT_EQ(Bs->AllocatePool(EfiLoaderData, 40, &Buffer), EFI_SUCCESS);
  // A pointer into the middle of a live block is refused, and the block must still be freeable
  // afterwards.
  EXPECT_EQ(Bs->FreePool(static_cast<UINT8 *>(Buffer) + 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_INVALID_PARAMETER);
  int Host = 0;
  EXPECT_EQ(Bs->FreePool(&Host), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, LargePoolBlocksGoBackToTheMap) {
  uint64_t Before = testbed::AllocatedPages(EfiLoaderData);
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiLoaderData, 256 * 1024, &Buffer), EFI_SUCCESS);
  // 256 KiB is 64 pages of 4 KiB. More is allowed for bookkeeping, but after the free the count
  // must be exactly what it was.
  EXPECT_GE(testbed::AllocatedPages(EfiLoaderData), Before + 64);
  ASSERT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(testbed::AllocatedPages(EfiLoaderData), Before);
}

TEST_F(MemoryTest, ConfigurationTablesHoldTheHobListAndDxeServices) {
  EFI_SYSTEM_TABLE *St = testbed::SystemTable();
  const EFI_GUID HobList = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
  // St is captured by reference and its table pointer and count are read on each call, so the
  // lookup stays right after entries are added or removed.
  auto Find = [&](const EFI_GUID &Guid) -> VOID * {
    for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
      if (std::memcmp(&St->ConfigurationTable[Index].VendorGuid, &Guid, sizeof(Guid)) == 0) {
        return St->ConfigurationTable[Index].VendorTable;
      }
    }
    return nullptr;
  };
  auto *Hob = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Find(HobList));
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Hob->Version, static_cast<UINT32>(EFI_HOB_HANDOFF_TABLE_VERSION));
  // The list ends, and describes the arena as system memory.
  bool SawMemory = false;
  UINT8 *At = reinterpret_cast<UINT8 *>(Hob);
  // The limit of 64 entries keeps a list without an end marker from being walked forever; the
  // check after the loop tells which way it stopped.
  for (int Count = 0; GET_HOB_TYPE(At) != EFI_HOB_TYPE_END_OF_HOB_LIST && Count < 64; Count++) {
    if (GET_HOB_TYPE(At) == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto *R = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR *>(At);
      SawMemory = R->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY && R->PhysicalStart == testbed::Arena().Base;
    }
    At = GET_NEXT_HOB(At);
  }
  EXPECT_EQ(GET_HOB_TYPE(At), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(At), Hob->EfiEndOfHobList);
  EXPECT_TRUE(SawMemory);
  auto *Dxe = static_cast<DXE_SERVICES *>(Find(gEfiDxeServicesTableGuid));
  ASSERT_NE(Dxe, nullptr);
  EXPECT_EQ(Dxe->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  // Dispatch starts what was deferred before it, once; nothing waiting is EFI_NOT_FOUND.
  EXPECT_EQ(Dxe->Dispatch(), EFI_NOT_FOUND);
  int Started = 0;
  // A lambda without captures converts to a plain function pointer, so the counter has to travel
  // through the context argument.
  testbed::DeferDriver([](void *Context) { ++*static_cast<int *>(Context); }, &Started);
  EXPECT_EQ(Started, 0);
  EXPECT_EQ(Dxe->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(Started, 1);
  EXPECT_EQ(Dxe->Dispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(Dxe->GetMemorySpaceMap(nullptr, nullptr), EFI_UNSUPPORTED);

  // Add, replace, remove.
  EFI_GUID Mine = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The baseline for the steps below: adding raises the count by one, installing the same GUID
  // again swaps the pointer only, and a null table removes the entry.
  UINTN Count = St->NumberOfTableEntries;
  int A = 0, B = 0;
  EXPECT_EQ(Bs->InstallConfigurationTable(&Mine, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(&Mine, &A), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Count + 1);
  EXPECT_EQ(Find(Mine), &A);
  EXPECT_EQ(Bs->InstallConfigurationTable(&Mine, &B), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Count + 1);
  EXPECT_EQ(Find(Mine), &B);
  EXPECT_EQ(Bs->InstallConfigurationTable(&Mine, nullptr), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Count);
  EXPECT_EQ(Find(Mine), nullptr);
  EXPECT_EQ(Bs->InstallConfigurationTable(nullptr, &A), EFI_INVALID_PARAMETER);
}

TEST(MemoryArena, LargeMachinesStayBelow4GiBAndClearOfThePciWindow) {
  for (uint64_t Size : {512ull << 20, 1536ull << 20}) {
    testbed::MachineConfig Config;
    Config.MemoryBytes = Size;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    testbed::ArenaRange Arena = testbed::Arena();
    EXPECT_EQ(Arena.Size, Size);
    EXPECT_LE(Arena.Base + Arena.Size, BASE_4GB);
    // The arena must lie wholly on one side of the range from 0x80000000 to 0x90000000. 1536 MiB
    // is 0x60000000 bytes, which fits either below it or from 0x90000000 up to 0xF0000000, still
    // under 4 GiB.
    EXPECT_TRUE(Arena.Base + Arena.Size <= 0x80000000ull || Arena.Base >= 0x90000000ull);
  }
}

}  // namespace

// The host-compiled foundation entered as SEC enters it, dispatching native modules from its
// boot volume on the testbed's early-phase host: a module that installs permanent memory and
// registers for shadowing, the move in both branches (SEC's migration PPI, or the foundation's
// own copy), every way the dispatch goes on afterwards (the module's second run from memory
// before anything else, dispatch resuming at the file after it, a PPI and pages from temporary
// RAM found moved), the new stack's size, and moves that cannot be made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Library/HobLib.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>

#include "Volume.h"

#include "../PeiMain.h"

namespace pei = testbed::pei;
namespace dev = testbed::devices;
namespace fv = qor::fvbuild;

namespace {

constexpr bool kOlder = QOR_RELEASE_OLDER != 0;
constexpr uint64_t kPermanentBase = 0x2000000;
constexpr uint32_t kPattern = 0xC0FFEE11;

struct Observed {
  std::vector<std::string> Ran;
  uint64_t MemoryLength = 0;
  unsigned EatPages = 0;       // pages "memory" takes from permanent memory before the move
  uint64_t Hole = 0;           // where "before" leaves a pattern in the hole of temporary RAM
  uint64_t Page = 0;           // allocated by "before" from temporary RAM (current release)
  uint64_t PpiInterface = 0;   // where "after" found the PPI "before" installed from pool
  uint32_t PpiValue = 0;
};
Observed mSeen;

EFI_GUID mPoolPpiGuid = {0x9E1D2C3B, 0x4A59, 0x4D68, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

bool OnPermanentStack() {
  volatile int Local = 0;
  const uint64_t At = reinterpret_cast<uint64_t>(&Local);
  return At >= kPermanentBase && At < kPermanentBase + mSeen.MemoryLength;
}

std::string Where() { return OnPermanentStack() ? "@permanent" : "@temporary"; }

// Installs a PPI whose descriptor, GUID and interface all come from pool, and (current release)
// takes a page from temporary RAM with a pattern in it.
EFI_STATUS EFIAPI Before(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  mSeen.Ran.push_back("before" + Where());
  struct Block {
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
    EFI_GUID Guid;
    uint32_t Value;
  } *Pool = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(Block), reinterpret_cast<VOID **>(&Pool)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Pool->Guid = mPoolPpiGuid;
  Pool->Value = kPattern;
  Pool->Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Pool->Guid, &Pool->Value};
  (*PeiServices)->InstallPpi(PeiServices, &Pool->Descriptor);
  if (mSeen.Hole != 0) {
    *reinterpret_cast<uint32_t *>(mSeen.Hole) = kPattern;
  }
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (!EFI_ERROR((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, 1, &Page))) {
    *reinterpret_cast<uint32_t *>(Page) = kPattern;
    mSeen.Page = Page;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallsMemory(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  mSeen.Ran.push_back("memory" + Where());
  if (!OnPermanentStack()) {
    (*PeiServices)->InstallPeiMemory(PeiServices, kPermanentBase, mSeen.MemoryLength);
    (*PeiServices)->RegisterForShadow(File);
    EFI_PHYSICAL_ADDRESS Pages = 0;
    if (mSeen.EatPages != 0) {
      (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, mSeen.EatPages, &Pages);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI After(EFI_PEI_FILE_HANDLE File, CONST EFI_PEI_SERVICES **PeiServices) {
  mSeen.Ran.push_back("after" + Where());
  VOID *Interface = nullptr;
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &mPoolPpiGuid, 0, nullptr, &Interface))) {
    mSeen.PpiInterface = reinterpret_cast<uint64_t>(Interface);
    mSeen.PpiValue = *static_cast<uint32_t *>(Interface);
  }
  return EFI_SUCCESS;
}

fv::File NativeFile(uint32_t N, uint8_t Type, const char *Name) {
  fv::Bytes Marker(reinterpret_cast<const uint8_t *>(&pei::kNativeModuleMarkerGuid),
                   reinterpret_cast<const uint8_t *>(&pei::kNativeModuleMarkerGuid) + sizeof(EFI_GUID));
  Marker.insert(Marker.end(), Name, Name + std::strlen(Name) + 1);
  fv::Section Raw;
  Raw.Kind = fv::SectionKind::Raw;
  Raw.Data = Marker;
  fv::File File;
  File.Name = {0x7E570000u + N, 0x1111, 0x2222, {3, 4, 5, 6, 7, 8, 9, uint8_t(N)}};
  File.Type = Type;
  File.Sections.push_back(Raw);
  return File;
}

std::vector<uint8_t> BootVolume() {
  fv::Volume Volume;
  Volume.Label = "boot";
  Volume.Base = pei::kBootVolumeBase;
  Volume.Size = 0x10000;
  Volume.Files = {NativeFile(0, EFI_FV_FILETYPE_PEI_CORE, "earlyloader"), NativeFile(1, EFI_FV_FILETYPE_PEIM, "before"),
                  NativeFile(2, EFI_FV_FILETYPE_PEIM, "memory"), NativeFile(3, EFI_FV_FILETYPE_PEIM, "after")};
  fv::BuildOutput Out;
  std::string Error;
  EXPECT_TRUE(fv::BuildVolume(Volume, Out, Error)) << Error;
  return Out.Image;
}

// The allocation HOBs of the list at HobList, by name (the stack's) or by base.
const EFI_HOB_MEMORY_ALLOCATION *Allocation(uint64_t HobList, const EFI_GUID *Name, uint64_t Base = 0) {
  for (auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<void *>(HobList));
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(Hob) + Hob->HobLength)) {
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      continue;
    }
    auto *Allocation = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(Hob);
    if (Name != nullptr ? std::memcmp(&Allocation->AllocDescriptor.Name, Name, sizeof(EFI_GUID)) == 0
                        : Allocation->AllocDescriptor.MemoryBaseAddress == Base) {
      return Allocation;
    }
  }
  return nullptr;
}

class DispatchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    std::string Error;
    ASSERT_TRUE(pei::MapLowMemory(256ull << 20, Error)) << Error;
  }
  void SetUp() override {
    dev::ClearDebugPortText();
    pei::ClearNativeModules();
    mSeen = Observed{};
    pei::RegisterNativeModule("earlyloader", reinterpret_cast<const void *>(PeiFoundationImageEntry));
    pei::RegisterNativeModule("before", reinterpret_cast<const void *>(Before));
    pei::RegisterNativeModule("memory", reinterpret_cast<const void *>(InstallsMemory));
    pei::RegisterNativeModule("after", reinterpret_cast<const void *>(After));
  }
  pei::RunEnd Run(uint64_t MemoryLength, bool Migration, unsigned EatPages = 0, uint64_t HeapSize = pei::kTemporaryHeapSize) {
    mSeen.MemoryLength = MemoryLength;
    mSeen.EatPages = EatPages;
    mSeen.Hole = HeapSize < pei::kTemporaryHeapSize ? pei::kTemporaryRamBase + HeapSize : 0;
    // Above permanent memory: a guard nothing may write.
    std::memset(reinterpret_cast<void *>(kPermanentBase + MemoryLength), 0xA5, 0x10000);
    pei::RunOptions Options;
    Options.Older = kOlder;
    Options.BootVolume = BootVolume();
    Options.DxeIplStandIn = 1;
    Options.NativeLoadFile = true;
    Options.TemporaryRamSupport = Migration;
    Options.TemporaryHeapSize = HeapSize;
    Options.ContinueAfterAssertions = true;
    pei::RunEnd End = pei::Run(Options, PeiFoundationImageEntry);
    GuardIntact = true;
    for (uint64_t At = 0; At < 0x10000; At++) {
      GuardIntact = GuardIntact && reinterpret_cast<const uint8_t *>(kPermanentBase + MemoryLength)[At] == 0xA5;
    }
    return End;
  }
  bool GuardIntact = false;
};

TEST_F(DispatchRun, TheMoveInBothBranches) {
  struct Case {
    const char *Name;
    bool Migration;
    uint64_t HeapSize;  // below 16 KiB: a hole between heap and stack
  };
  const Case Cases[] = {{"SEC's migration", true, pei::kTemporaryHeapSize},
                        {"the foundation's own copy", false, pei::kTemporaryHeapSize},
                        {"the foundation's own copy with a hole", false, 0x3000}};
  for (const Case &C : Cases) {
    const bool Migration = C.Migration;
    SCOPED_TRACE(C.Name);
    SetUp();
    pei::RunEnd End = Run(64ull << 20, Migration, 0, C.HeapSize);
    if (C.HeapSize < pei::kTemporaryHeapSize) {
      // The hole was copied right above the new stack, the heap behind it.
      EXPECT_EQ(*reinterpret_cast<uint32_t *>(kPermanentBase + 0x20000), kPattern);
      EXPECT_GE(mSeen.PpiInterface, kPermanentBase + 0x20000 + pei::kTemporaryHeapSize - C.HeapSize);
    }
    ASSERT_EQ(End.Kind, pei::EndKind::DxeIpl) << End.Text << dev::DebugPortText();
    EXPECT_TRUE(End.HobListOk) << End.Dump;
    EXPECT_TRUE(End.Assertions.empty()) << End.Assertions[0];
    EXPECT_EQ(End.MigrationCalled, Migration);
    EXPECT_TRUE(GuardIntact);
    // The module that installed memory runs again from it before the next file, and dispatch
    // goes on at the file after it.
    EXPECT_EQ(mSeen.Ran, (std::vector<std::string>{"before@temporary", "memory@temporary", "memory@permanent",
                                                   "after@permanent"}));
    // The PPI from pool moved with the heap.
    EXPECT_GE(mSeen.PpiInterface, kPermanentBase);
    EXPECT_LT(mSeen.PpiInterface, kPermanentBase + (64ull << 20));
    EXPECT_EQ(mSeen.PpiValue, kPattern);
    // The stack: 128 KiB at the bottom.
    const EFI_HOB_MEMORY_ALLOCATION *Stack = Allocation(End.HobList, &gEfiHobMemoryAllocStackGuid);
    ASSERT_NE(Stack, nullptr);
    EXPECT_EQ(Stack->AllocDescriptor.MemoryBaseAddress, kPermanentBase);
    EXPECT_EQ(Stack->AllocDescriptor.MemoryLength, 0x20000u);
    if (!kOlder) {
      // The page from temporary RAM moved to the top of permanent memory, its HOB with it.
      ASSERT_NE(mSeen.Page, 0u);
      EXPECT_LT(mSeen.Page, kPermanentBase);
      const uint64_t Moved = kPermanentBase + (64ull << 20) - EFI_PAGE_SIZE;
      const EFI_HOB_MEMORY_ALLOCATION *Page = Allocation(End.HobList, nullptr, Moved);
      ASSERT_NE(Page, nullptr) << End.Dump;
      EXPECT_EQ(*reinterpret_cast<uint32_t *>(Moved), kPattern);
    } else {
      EXPECT_EQ(mSeen.Page, 0u);  // no pages before permanent memory
    }
  }
}

TEST_F(DispatchRun, TheNewStackIsHalfTheMemoryAtMost128KiB) {
  struct Case {
    uint64_t Memory, Stack;
  };
  for (const Case &C : {Case{64ull << 20, 0x20000}, Case{128ull << 10, 0x10000}}) {
    SCOPED_TRACE(C.Memory);
    SetUp();
    pei::RunEnd End = Run(C.Memory, true);
    ASSERT_EQ(End.Kind, pei::EndKind::DxeIpl) << End.Text << dev::DebugPortText();
    const EFI_HOB_MEMORY_ALLOCATION *Stack = Allocation(End.HobList, &gEfiHobMemoryAllocStackGuid);
    ASSERT_NE(Stack, nullptr);
    EXPECT_EQ(Stack->AllocDescriptor.MemoryLength, C.Stack);
    EXPECT_TRUE(GuardIntact);
  }
}

TEST_F(DispatchRun, AMoveThatCannotBeMadeStopsAndCopiesNothing) {
  struct Case {
    const char *Name;
    uint64_t Memory;
    bool Migration;
    unsigned EatPages;
    const char *Assertion;
  };
  // 0x8000 bytes give a new stack of 16 KiB, as large as the temporary one.
  const Case Cases[] = {
      {"less new stack than the temporary one", 0x6000, true, 0, "NewStackSize >= SecCoreData->StackSize"},
      {"no room for SEC's copy", 0x8000, true, 1, "CopyBase + SecCoreData->TemporaryRamSize <= PagesBase"},
      {"no room for the heap", 0x8000, false, 3,
       "BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetUp();
    pei::RunEnd End = Run(C.Memory, C.Migration, C.EatPages);
    EXPECT_EQ(End.Kind, pei::EndKind::DeadLoop) << End.Text << dev::DebugPortText();
    EXPECT_TRUE(GuardIntact);
    EXPECT_EQ(mSeen.Ran, (std::vector<std::string>{"before@temporary", "memory@temporary"}));
    if (!kOlder) {
      ASSERT_FALSE(End.Assertions.empty());
      EXPECT_NE(End.Assertions.back().find(C.Assertion), std::string::npos) << End.Assertions.back();
    }
  }
}

}  // namespace

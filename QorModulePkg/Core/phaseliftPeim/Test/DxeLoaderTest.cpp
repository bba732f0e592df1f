// phaselift natively: the entry and its PPIs, the S3-resume and recovery boot modes, the
// memory-type information HOB, the page tables, and the hand-off to a native DXE foundation.
#include <Guid/MemoryTypeInformation.h>
#include <IndustryStandard/PeImage.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/LoadFile.h>

#include "DxeLoaderFixture.h"

namespace dxeipltest {
namespace {

// ---- The entry ----
TEST_F(DxeLoader, ANormalBootRegistersForShadowThenInstallsFromMemory) {
  // Only this header's address matters here: it serves as the file handle and must come back
  // unchanged in the shadow request.
  static EFI_FFS_FILE_HEADER File;
  // One queued success stands for the first run, made before the module has been moved to memory.
  // With the queue used up, the second request gets a different answer and the entry goes on to
  // install.
  ShadowAnswers = {EFI_SUCCESS};
  ASSERT_EQ(DxeLoaderEntry(&File, Services()), EFI_SUCCESS);
  ASSERT_EQ(ShadowRequests.size(), 1u);
  EXPECT_EQ(ShadowRequests[0], &File);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Ppi = nullptr;
  // After a successful request the entry must return without installing. PPIs published from this
  // copy would point at code that is about to be replaced by the one in memory.
  EXPECT_EQ(PeiServicesLocatePpi(&gEfiDxeIplPpiGuid, 0, &Descriptor, &Ppi), EFI_NOT_FOUND);

  // The run from memory (the foundation answers EFI_ALREADY_STARTED) installs the PPIs.
  ASSERT_EQ(DxeLoaderEntry(&File, Services()), EFI_SUCCESS);
  EXPECT_EQ(ShadowRequests.size(), 2u);
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiDxeIplPpiGuid, 0, &Descriptor, &Ppi), EFI_SUCCESS);
  // 0x10 is the plain PPI flag without the terminate bit, while the decompression descriptor below
  // has 0x80000010. The two form one list, with the DXE IPL descriptor first, so a single install
  // call publishes both.
  EXPECT_EQ(Descriptor->Flags, 0x10u);
  EXPECT_EQ(static_cast<EFI_DXE_IPL_PPI *>(Ppi)->Entry, DxeLoadCore);
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiDecompressPpiGuid, 0, &Descriptor, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_EQ(static_cast<EFI_PEI_DECOMPRESS_PPI *>(Ppi)->Decompress, PeiDecompress);
}

TEST_F(DxeLoader, OnS3ResumeOneRunInstallsThePpis) {
  SetBootMode(BOOT_ON_S3_RESUME);
  ShadowAnswers = {EFI_SUCCESS};
  ASSERT_EQ(DxeLoaderEntry(nullptr, Services()), EFI_SUCCESS);
  // On S3 resume the entry must not ask to be shadowed at all. Had it asked, the queued success
  // would have ended this run early, as in the test above, and the lookup below would fail.
  EXPECT_TRUE(ShadowRequests.empty());
  VOID *Ppi = nullptr;
  EXPECT_EQ(PeiServicesLocatePpi(&gEfiDxeIplPpiGuid, 0, nullptr, &Ppi), EFI_SUCCESS);
}

// These two handlers only fill the registration table. The test counts the PPIs and reads their
// descriptors, but extracts no section.
EFI_STATUS EFIAPI NoInfo(CONST VOID *, UINT32 *, UINT32 *, UINT16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoDecode(CONST VOID *, VOID **, VOID *, UINT32 *) { return EFI_UNSUPPORTED; }

TEST_F(DxeLoader, OneExtractionPpiPerRegisteredGuidLastToFirst) {
  EFI_GUID First = kDxeCoreFileName, Second = kDxeCoreFileName;
  // The GUIDs differ only in Data1, so both count as separate registrations.
  First.Data1 = 1, Second.Data1 = 2;
  ASSERT_EQ(RegisterGuidedSectionHandler(&First, NoInfo, NoDecode), EFI_SUCCESS);
  ASSERT_EQ(RegisterGuidedSectionHandler(&Second, NoInfo, NoDecode), EFI_SUCCESS);
  // The fixture has already installed PPIs of its own, so the new slots are counted from here. The
  // expected 4 are two extraction PPIs, one for each GUID, plus the DXE IPL and decompression
  // PPIs.
  INTN Before = Private->PpiData.PpiCount;
  ASSERT_EQ(DxeLoaderEntry(nullptr, Services()), EFI_SUCCESS);
  // Slots in installation order: Second, First, then the DXE IPL and decompression PPIs.
  ASSERT_EQ(Private->PpiData.PpiCount, Before + 4);
  EFI_PEI_PPI_DESCRIPTOR **Slots = Private->PpiData.PpiListPtrs;
  // Second was registered last and takes the first new slot, which shows that the entry walks the
  // registered GUIDs backwards.
  EXPECT_TRUE(CompareGuid(Slots[Before]->Guid, &Second));
  EXPECT_TRUE(CompareGuid(Slots[Before + 1]->Guid, &First));
  // The terminate bit is set here although more PPIs follow, so each extraction descriptor is a
  // list of its own.
  EXPECT_EQ(Slots[Before]->Flags, 0x80000010u);
  EXPECT_EQ(static_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *>(Slots[Before]->Ppi)->ExtractSection,
            CustomGuidedSectionExtract);
  EXPECT_TRUE(CompareGuid(Slots[Before + 2]->Guid, &gEfiDxeIplPpiGuid));
  EXPECT_TRUE(CompareGuid(Slots[Before + 3]->Guid, &gEfiPeiDecompressPpiGuid));
}

// ---- S3 resume and recovery ----
TEST_F(DxeLoader, S3ResumeWithoutItsPpiStops) {
  SetBootMode(BOOT_ON_S3_RESUME);
  EXPECT_EQ(LoadCore(), EFI_NOT_FOUND);
  // The fixture's dead-loop handler counts and returns, so LoadCore can come back with a status. A
  // count of exactly one also shows that the loader did not run on into a second stop.
  EXPECT_EQ(gDeadLoops, 1u);
  EXPECT_TRUE(Reported(0x80000002, 0x03031002));
  EXPECT_EQ(gDxeEntry.Calls, 0u);
}

TEST_F(DxeLoader, AnS3ResumePpiThatReturnsLetsTheNormalBootGoOn) {
  SetBootMode(BOOT_ON_S3_RESUME);
  ASSERT_EQ(PeiServicesInstallPpi(pei::S3ResumeDescriptor()), EFI_SUCCESS);
  pei::SetS3ResumeAnswer(EFI_DEVICE_ERROR);
  // The status is not checked: natively the DXE entry returns, so what LoadCore gives back
  // afterwards says nothing about the resume step. The entry count and the hand-off code show that
  // the boot went on.
  LoadCore();
  EXPECT_EQ(pei::S3ResumeCalls(), 1u);
  EXPECT_EQ(gDxeEntry.Calls, 1u);
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, 0x03021001));
}

TEST_F(DxeLoader, RecoveryReportsEachStep) {
  using Codes_t = std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>>;
  struct Case {
    const char *What;
    bool Ppi;
    EFI_STATUS Answer;
    // Types are written as numbers: 1 is EFI_PROGRESS_CODE. Later codes, such as those of loading
    // the DXE foundation, are not compared.
    Codes_t Codes;  // the first codes reported
    unsigned DeadLoops, DxeEntries;
  };
  const Case Cases[] = {
      {"no recovery PPI", false, EFI_SUCCESS, {{1, 0x03031000}, {0x80000002, 0x03031006}}, 1, 0},
      {"the capsule fails to load", true, EFI_NOT_FOUND, {{1, 0x03031000}, {1, 0x03031001}, {0x80000002, 0x03031000}}, 1, 0},
      {"the capsule loads", true, EFI_SUCCESS, {{1, 0x03031000}, {1, 0x03031001}, {1, 0x03031002}, {1, 0x03021001}}, 1, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case needs its own start, because the recorded codes, the dead-loop count, the
    // installed PPIs and the entry record would otherwise carry over from the case before.
    Start(kDefaultPermanentBytes);
    SetBootMode(BOOT_IN_RECOVERY_MODE);
    if (C.Ppi) ASSERT_EQ(PeiServicesInstallPpi(pei::RecoveryModuleDescriptor()), EFI_SUCCESS);
    pei::SetRecoveryAnswer(C.Answer);
    LoadCore();
    Codes_t Got = Codes();
    // Cuts the recorded list to the expected length but does not lengthen it. If the loader
    // reported too few codes, the lists differ in size and the comparison fails.
    Got.resize(std::min(Got.size(), C.Codes.size()));
    EXPECT_EQ(Got, C.Codes);
    EXPECT_EQ(pei::RecoveryCalls(), C.Ppi ? 1u : 0u);
    EXPECT_EQ(gDeadLoops, C.DeadLoops);  // the loaded one: the dead loop after the DXE entry returned
    EXPECT_EQ(gDxeEntry.Calls, C.DxeEntries);
  }
}

// ---- "MemoryTypeInformation" ----
std::vector<EFI_MEMORY_TYPE_INFORMATION> Entries(std::initializer_list<uint32_t> Types) {
  // The page count is derived from the type, so each type gets a recognisable value: type 6 gives
  // 0x106 pages. A swapped or shifted entry would show in the byte comparison.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Out;
  for (uint32_t Type : Types) Out.push_back({Type, 0x100 + Type});
  return Out;
}

TEST_F(DxeLoader, TheMemoryTypeVariableBecomesAHobOnlyWhenValid) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Variable;  // empty: none
    bool PlatformHob;
    // Whether one HOB is expected at the end, from either source.
    bool Hob;
  };
  auto Bytes = [](const std::vector<EFI_MEMORY_TYPE_INFORMATION> &E) {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(E.data()), reinterpret_cast<const uint8_t *>(E.data() + E.size()));
  };
  // Three entries of 8 bytes, 24 in all, closed by EfiMaxMemoryType.
  std::vector<uint8_t> Valid = Bytes(Entries({EfiACPIReclaimMemory, EfiRuntimeServicesData, EfiMaxMemoryType}));
  // 12 bytes are one and a half entries, so the size is not a multiple of 8.
  std::vector<uint8_t> Twelve(Valid.begin(), Valid.begin() + 12);
  // 17 entries of 8 bytes make 136, just over the limit of 128. The end entry is in place, so the
  // length is the only thing wrong with this value.
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Seventeen(17, {EfiBootServicesData, 1});
  Seventeen.back().Type = EfiMaxMemoryType;
  const Case Cases[] = {
      {"a valid variable", Valid, false, true},
      {"12 bytes", Twelve, false, false},
      {"a last type that is not 15", Bytes(Entries({EfiACPIReclaimMemory, EfiRuntimeServicesData})), false, false},
      {"an earlier type above 14", Bytes(Entries({16, EfiMaxMemoryType})), false, false},
      {"longer than 128 bytes", Bytes(Seventeen), false, false},
      {"no variable", {}, false, false},
      {"the platform's HOB is there", Valid, true, true},
  };
  EFI_RUNTIME_SERVICES *Rt = testbed::RuntimeServices();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Start(kDefaultPermanentBytes);
    const UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    // Replaces the value of the previous case. An empty vector gives size 0, which deletes the
    // variable, so the "no variable" case really starts without the long one stored before it. The
    // status is ignored.
    Rt->SetVariable(const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME), &gEfiMemoryTypeInformationGuid,
                    Attributes, C.Variable.size(), const_cast<uint8_t *>(C.Variable.data()));
    // Differs from the variable in both size (16 bytes against 24) and content, so the comparison
    // below tells which source won.
    const EFI_MEMORY_TYPE_INFORMATION Platform[] = {{EfiReservedMemoryType, 7}, {EfiMaxMemoryType, 0}};
    if (C.PlatformHob) AddGuidDataHob(&gEfiMemoryTypeInformationGuid, Platform, sizeof(Platform));
    LoadCore();
    // A bad or absent variable must not stop the boot: the DXE foundation is entered in every
    // case, with or without the HOB.
    ASSERT_EQ(gDxeEntry.Calls, 1u);
    std::vector<EFI_HOB_GUID_TYPE *> Hobs = GuidHobs(gEfiMemoryTypeInformationGuid);
    // Exactly one HOB also when the platform supplied its own: the loader must not add a second
    // from the variable.
    ASSERT_EQ(Hobs.size(), C.Hob ? 1u : 0u);
    if (C.Hob) {
      const std::vector<uint8_t> Expected =
          C.PlatformHob ? std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(Platform),
                                               reinterpret_cast<const uint8_t *>(Platform) + sizeof(Platform))
                        : C.Variable;
      ASSERT_EQ(GET_GUID_HOB_DATA_SIZE(Hobs[0]), Expected.size());
      EXPECT_EQ(std::memcmp(GET_GUID_HOB_DATA(Hobs[0]), Expected.data(), Expected.size()), 0);
    }
  }
  // Size 0 deletes the variable. The machine is created once for the whole suite, so the value
  // would otherwise be seen by later tests.
  Rt->SetVariable(const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME), &gEfiMemoryTypeInformationGuid, 0, 0,
                  nullptr);
}

// Needs no fixture, since the function judges just the pointer and size it is given.
TEST(ValidateMemoryTypeInfo, RefusesNullEmptyAndPartialEntries) {
  const EFI_MEMORY_TYPE_INFORMATION Valid[] = {{EfiBootServicesCode, 1}, {EfiMaxMemoryType, 0}};
  EXPECT_TRUE(ValidateMemoryTypeInfo(Valid, sizeof(Valid)));
  EXPECT_TRUE(ValidateMemoryTypeInfo(&Valid[1], 8));  // only the end entry
  EXPECT_FALSE(ValidateMemoryTypeInfo(nullptr, 16));
  EXPECT_FALSE(ValidateMemoryTypeInfo(Valid, 0));      // no last entry to read
  // One whole entry and 7 bytes of the next: a size must be a multiple of 8 before its last entry
  // can be located.
  EXPECT_FALSE(ValidateMemoryTypeInfo(Valid, 15));
}

// ---- Page tables ----
struct Tables {
  // The top-level table, readable through this pointer because the tables are built at addresses
  // of the test process.
  uint64_t *Top;
  uint64_t Pages;  // of the one allocation that holds the tables
};

// Adds to the loader fixture a way to build the tables alone, without a hand-off, and to walk them
// as the processor would.
class PageTables : public DxeLoader {
 protected:
  // Finds the size of the tables through the HOB list: an allocation appends its HOB, so the first
  // one past the old count describes the block just allocated. Splitting pages for the stack may
  // add more HOBs, hence "at least one". If none was added, Pages is 0 and the caller's comparison
  // fails.
  Tables Build(uint64_t StackBase, uint64_t StackSize) {
    size_t Before = Allocations().size();
    UINTN Top = CreateIdentityPageTables(StackBase, StackSize);
    EXPECT_NE(Top, 0u);
    std::vector<EFI_HOB_MEMORY_ALLOCATION *> After = Allocations();
    EXPECT_GE(After.size(), Before + 1);
    EFI_HOB_MEMORY_ALLOCATION *Block = After.size() > Before ? After[Before] : nullptr;
    return {reinterpret_cast<uint64_t *>(Top), Block ? Block->AllocDescriptor.MemoryLength / EFI_PAGE_SIZE : 0};
  }
  // Keeps bits 12 to 51, the address of the next table, and drops the flags below them and the
  // no-execute bit 63.
  static uint64_t *Table(uint64_t Entry) { return reinterpret_cast<uint64_t *>(Entry & 0x000FFFFFFFFFF000ull); }
};

TEST_F(PageTables, EachAddressWidthGetsItsTables) {
  struct Case {
    uint32_t Bits;
    // A top entry covers 512 GB and a third-level entry 1 GB. 36 bits are 64 GB: 1 top entry, 64
    // third-level entries, and 1 + 1 + 64 = 66 pages. 40 bits need 2 top entries: 1 + 2 + 2 * 512
    // = 1027. From 48 bits on the four levels are full, 1 + 512 + 512 * 512 = 262657, so 52 bits
    // give no more.
    uint64_t TopEntries, ThirdEntries, Pages;
  };
  const Case Cases[] = {
      {36, 1, 64, 66}, {39, 1, 512, 514}, {40, 2, 512, 1027}, {48, 512, 512, 262657}, {52, 512, 512, 262657},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Bits);
    // 262657 pages of 4 KB are a little over 1026 MB, so the wide cases need far more permanent
    // memory than the default.
    Start(C.Bits >= 48 ? (1100ull << 20) : kDefaultPermanentBytes, C.Bits);
    // Must follow Start, which sets it back to TRUE. Without a no-execute stack no large page is
    // split, and the page counts are those of the plain map.
    gNxForStack = FALSE;
    Tables T = Build(0, 0);
    EXPECT_EQ(T.Pages, C.Pages);
    for (uint64_t Top = 0; Top < 512; Top++) {
      if (Top >= C.TopEntries) {
        // Entries beyond the address width must be zero, that is not present.
        EXPECT_EQ(T.Top[Top], 0u) << Top;
        continue;
      }
      ASSERT_EQ(T.Top[Top] & 0xFFF, 0x3u) << Top;  // present, writable
      uint64_t *Third = Table(T.Top[Top]);
      for (uint64_t Index = 0; Index < 512; Index++) {
        if (Index >= C.ThirdEntries) {
          ASSERT_EQ(Third[Index], 0u);
          continue;
        }
        ASSERT_EQ(Third[Index] & 0xFFF, 0x3u);
        // Spot checks of the leaves: first, middle and last 2 MB page of each directory.
        uint64_t *Second = Table(Third[Index]);
        for (uint64_t Leaf : {0ull, 255ull, 511ull}) {
          // The indexes of the three levels form the number of the 2 MB page. Top 1, Index 0, Leaf
          // 255 gives 262399, which shifted by 21 is 0x801FE00000, so the expected entry is
          // 0x801FE00083.
          uint64_t Address = ((Top * 512 + Index) * 512 + Leaf) << 21;
          ASSERT_EQ(Second[Leaf], Address | 0x83) << std::hex << Address;  // present, writable, 2 MB
        }
      }
    }
  }
}

TEST_F(PageTables, TheCpuHobGivesTheWidthBeforeCpuid) {
  Start(kDefaultPermanentBytes, 48);
  // The HOB's 39 bits contradict the 48 that CPUID answers, so the result shows which is asked
  // first. 514 pages confirm that the table builder uses the same width.
  AddCpuHob(39, 16);
  gNxForStack = FALSE;
  EXPECT_EQ(PhysicalAddressBits(), 39);
  EXPECT_EQ(Build(0, 0).Pages, 514u);
  // Without the extended leaf 0x80000008: 36 bits.
  Start(kDefaultPermanentBytes);
  // The highest extended leaf is now below 0x80000008, so the width leaf may not be read. This
  // second start also leaves the CPU HOB behind, which would otherwise still answer 39.
  dev::SetCpuid(0x80000000, 0, {0x80000004, 0, 0, 0});
  EXPECT_EQ(PhysicalAddressBits(), 36);
}

TEST_F(PageTables, TheNoExecuteSplitCoversExactlyTheStacksPages) {
  struct Case {
    const char *What;
    bool Wanted, Nx;
    bool Split;
  };
  const Case Cases[] = {
      {"asked for, with NX", true, true, true},
      {"asked for, without NX", true, false, false},
      {"not asked for", false, true, false},
  };
  // A stack across a 2 MB boundary: two directories' pages are split.
  const uint64_t StackBase = 0x3FF000 - 0x1000 * 8, StackSize = 0x20000;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Start(kDefaultPermanentBytes, 36, C.Nx);
    gNxForStack = C.Wanted;
    // Set after Start, which resets the processor, and before Build, which may add the no-execute
    // enable bit.
    dev::WriteMsr(MSR_IA32_EFER, 0x500);  // LME and LMA, as the long-mode early phase has it
    Tables T = Build(StackBase, StackSize);
    uint64_t *Second = Table(Table(T.Top[0])[0]);
    // Looks at the first 8 MB: the two pages that hold the stack and one neighbour on each side,
    // which must stay whole.
    for (uint64_t Leaf = 0; Leaf < 4; Leaf++) {
      uint64_t Address = Leaf << 21;
      // Both ranges exclude their end. Leaf 0 ends at 0x200000, below the stack, and leaf 3 starts
      // at 0x600000, above it, so only leaves 1 and 2 overlap.
      bool Overlaps = Address < StackBase + StackSize && StackBase < Address + (2u << 20);
      if (!C.Split || !Overlaps) {
        EXPECT_EQ(Second[Leaf], Address | 0x83) << Leaf;
        continue;
      }
      // The 2 MB flag 0x80 is gone: the entry now points to a table of 512 small pages.
      ASSERT_EQ(Second[Leaf] & 0xFFF, 0x3u) << Leaf;
      uint64_t *Small = Table(Second[Leaf]);
      for (uint64_t Page = 0; Page < 512; Page++) {
        uint64_t At = Address + Page * 0x1000;
        bool Inside = At >= StackBase && At < StackBase + StackSize;
        // The split must not change the mapping: each small page still maps to itself, present and
        // writable, and only those of the stack get the no-execute bit.
        EXPECT_EQ(Small[Page], At | 0x3 | (Inside ? IA32_PG_NX : 0)) << std::hex << At;
      }
    }
    // 0xD00 is 0x500 plus bit 11, the no-execute enable. Without it the processor treats bit 63 of
    // an entry as reserved and faults, so it must be on whenever the tables use it, and the
    // long-mode bits must be kept.
    EXPECT_EQ(dev::ReadMsr(MSR_IA32_EFER), C.Split ? 0xD00u : 0x500u);
    const std::string Warning = "DXE IPL: the processor has no NX; the DXE stack stays executable";
    // The warning is due only when protection was asked for and cannot be given. Start clears the
    // debug text, so each case sees just its own output.
    EXPECT_EQ(dev::DebugPortText().find(Warning) != std::string::npos, C.Wanted && !C.Nx) << dev::DebugPortText();
  }
}

// ---- The hand-off ----
EFI_STATUS EFIAPI RecordEndOfPei(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *);
// Written by the notification callback below, so that the hand-off test can tell the state of the
// machine at the moment the end of the phase is signalled.
uint64_t gCr3AtEndOfPei = 0;
unsigned gEntriesBeforeEndOfPei = 0;
// Has static storage because the foundation keeps a pointer to a notify descriptor after
// registration.
EFI_PEI_NOTIFY_DESCRIPTOR gEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiEndOfPeiSignalPpiGuid,
    RecordEndOfPei};
EFI_STATUS EFIAPI RecordEndOfPei(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  gCr3AtEndOfPei = dev::ControlRegister(3);
  gEntriesBeforeEndOfPei = gDxeEntry.Calls;
  return EFI_SUCCESS;
}

TEST_F(DxeLoader, TheHandOffEntersTheDxeFoundationOnItsNewStack) {
  ASSERT_EQ(PeiServicesNotifyPpi(&gEndOfPeiNotify), EFI_SUCCESS);
  // A recognisable value that is not the address of the new tables, so a later read shows whether
  // CR3 was already switched.
  dev::SetControlRegister(3, 0x800000);
  gCr3AtEndOfPei = 0;
  void *HobList = GetHobList();
  LoadCore();
  ASSERT_EQ(gDxeEntry.Calls, 1u);
  EXPECT_EQ(gDeadLoops, 1u);  // natively the entry returns, and the loader stops
  EXPECT_EQ(gDxeEntry.HobList, reinterpret_cast<uint64_t>(HobList));
  // The record starts with Context2 = 1, so a zero here was really passed to the entry.
  EXPECT_EQ(gDxeEntry.Context2, 0u);
  EXPECT_TRUE(gDxeEntry.HobListOk) << gDxeEntry.Dump;
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, 0x03021001));

  // The stack HOB names the new 128 KiB stack; the old range stays, as boot-services data.
  std::vector<EFI_HOB_MEMORY_ALLOCATION *> All = Allocations();
  EFI_HOB_MEMORY_ALLOCATION *Stack = nullptr;
  for (EFI_HOB_MEMORY_ALLOCATION *A : All) {
    if (CompareGuid(&A->AllocDescriptor.Name, &gEfiHobMemoryAllocStackGuid)) Stack = A;
  }
  ASSERT_NE(Stack, nullptr);
  const uint64_t Base = Stack->AllocDescriptor.MemoryBaseAddress;
  EXPECT_EQ(Stack->AllocDescriptor.MemoryLength, 0x20000u);
  EXPECT_NE(Base, PermanentBase());
  EFI_HOB_MEMORY_ALLOCATION *Old = AllocationAt(PermanentBase());
  ASSERT_NE(Old, nullptr);
  EXPECT_EQ(Old->AllocDescriptor.MemoryLength, kOldStackBytes);
  EXPECT_EQ(Old->AllocDescriptor.MemoryType, EfiBootServicesData);
  // Entered on that stack, 16-byte aligned, near its top (base + 0x20000 - 0x10).
  EXPECT_GT(gDxeEntry.Frame, Base);
  // With the lower bound on the next line, the frame must lie within the top 0x100 bytes: the
  // entry is called almost directly after the switch, with no deep call chain on the new stack.
  EXPECT_LT(gDxeEntry.Frame, Base + 0x20000 - 0x10);
  EXPECT_GT(gDxeEntry.Frame, Base + 0x20000 - 0x100);
  // The call pushes a return address and the prologue the old frame pointer, 16 bytes together, so
  // an aligned frame means the stack was aligned before the call, as the x64 calling convention
  // demands.
  EXPECT_EQ(gDxeEntry.Frame % 16, 0u);

  // The end-of-phase notification ran before the new tables were loaded and the entry ran.
  EXPECT_EQ(gCr3AtEndOfPei, 0x800000u);
  EXPECT_EQ(gEntriesBeforeEndOfPei, 0u);
  EXPECT_NE(gDxeEntry.Cr3, 0x800000u);
  // The top-level table is the first page of its allocation, so CR3 itself can be used to find the
  // HOB.
  EFI_HOB_MEMORY_ALLOCATION *TablesHob = AllocationAt(gDxeEntry.Cr3);
  ASSERT_NE(TablesHob, nullptr);
  // The count for the fixture's default of 36 bits. The tables that split the stack's large pages
  // are not part of this block.
  EXPECT_EQ(TablesHob->AllocDescriptor.MemoryLength, 66u * EFI_PAGE_SIZE);

  // The module HOB: the file's name, the image's size raised to whole pages, the entry point.
  auto *Module = static_cast<EFI_HOB_MEMORY_ALLOCATION_MODULE *>(FindFirstHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION));
  for (EFI_HOB_MEMORY_ALLOCATION *A : All) {
    if (CompareGuid(&A->AllocDescriptor.Name, &gEfiHobMemoryAllocModuleGuid)) {
      Module = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION_MODULE *>(A);
    }
  }
  ASSERT_TRUE(CompareGuid(&Module->MemoryAllocationHeader.Name, &gEfiHobMemoryAllocModuleGuid));
  EXPECT_TRUE(CompareGuid(&Module->ModuleName, &kDxeCoreFileName));
  EXPECT_EQ(Module->MemoryAllocationHeader.MemoryLength, 0x1000u);
  EXPECT_EQ(Module->EntryPoint, reinterpret_cast<uint64_t>(&DxeCoreEntry));

  // SEC's vector table up to its last entry.
  std::vector<EFI_HOB_GUID_TYPE *> Vectors = GuidHobs(gEfiVectorHandoffInfoPpiGuid);
  ASSERT_EQ(Vectors.size(), 1u);
  // The marked last entry is copied too, so whoever reads the HOB can find the end of the table.
  ASSERT_EQ(GET_GUID_HOB_DATA_SIZE(Vectors[0]), 2 * sizeof(EFI_VECTOR_HANDOFF_INFO));
  EXPECT_EQ(std::memcmp(GET_GUID_HOB_DATA(Vectors[0]), gVectors, 2 * sizeof(EFI_VECTOR_HANDOFF_INFO)), 0);

  // The checker's dump names the new stack and the module.
  testbed::HobDump Dump = testbed::ParseHobDump(gDxeEntry.Dump);
  ASSERT_TRUE(Dump.Complete) << Dump.Error;
  EXPECT_TRUE(Dump.Ok) << Dump.Reason << "\n" << gDxeEntry.Dump;
}

TEST_F(DxeLoader, TheVectorTableIsReadNoFurtherThan256Entries) {
  // The remaining entries are zero and so unmarked. The array has 300 entries, more than the limit
  // of 256, so the reader stays inside it. Start restores the mark for the next test.
  gVectors[1].Attribute = EFI_VECTOR_HANDOFF_HOOK_AFTER;  // no last entry in the first 300
  LoadCore();
  std::vector<EFI_HOB_GUID_TYPE *> Vectors = GuidHobs(gEfiVectorHandoffInfoPpiGuid);
  ASSERT_EQ(Vectors.size(), 1u);
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Vectors[0]), 256 * sizeof(EFI_VECTOR_HANDOFF_INFO));
}

// A load-file PPI that loads every file as an IA-32 image.
struct Ia32Header {
  // The DOS header must come first and the NT headers directly after it, since e_lfanew below is
  // set to the size of the DOS header.
  EFI_IMAGE_DOS_HEADER Dos;
  EFI_IMAGE_NT_HEADERS32 Nt;
};
unsigned gIa32Loads = 0;
EFI_STATUS EFIAPI LoadAsIa32(CONST EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE, EFI_PHYSICAL_ADDRESS *ImageAddress,
                             UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  // Static, because the loader reads the headers after this function has returned.
  static Ia32Header Header;
  Header.Dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
  Header.Dos.e_lfanew = sizeof(EFI_IMAGE_DOS_HEADER);
  Header.Nt.Signature = EFI_IMAGE_NT_SIGNATURE;
  // The machine type is what must keep this image from being entered. The entry point handed out
  // is the real DxeCoreEntry, so a loader that skipped the check would show up in gDxeEntry.Calls.
  Header.Nt.FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
  gIa32Loads++;
  *ImageAddress = reinterpret_cast<uint64_t>(&Header);
  *ImageSize = sizeof(Header);
  *EntryPoint = reinterpret_cast<uint64_t>(&DxeCoreEntry);
  *AuthenticationState = 0;
  // Success with a well-formed header: the loader has to reject the image by its machine type, not
  // by a failed load.
  return EFI_SUCCESS;
}
EFI_PEI_LOAD_FILE_PPI gIa32Loader = {LoadAsIa32};

TEST_F(DxeLoader, OnlyAnX64FoundationIsEntered) {
  // The IA-32 loader first: its image is not entered, the next loader's x64 one is.
  StartServices(kHeapBytes * 2, kDefaultPermanentBytes);
  // Start is not used here because it would install the native loader first. After the restart of
  // the services, the memory HOB, the volume and the needed PPIs are supplied again by hand.
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, 0x7, PermanentBase(), PermanentBytes());
  BuildVolume(EFI_FV_FILETYPE_DXE_CORE);
  static EFI_PEI_PPI_DESCRIPTOR Ia32 = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                        &gEfiPeiLoadFilePpiGuid, &gIa32Loader};
  ASSERT_EQ(PeiServicesInstallPpi(&Ia32), EFI_SUCCESS);
  ASSERT_EQ(PeiServicesInstallPpi(&gPcdDescriptor), EFI_SUCCESS);
  // The counter is a global that Start does not reset.
  gIa32Loads = 0;
  LoadCore();
  EXPECT_EQ(gIa32Loads, 1u);
  EXPECT_EQ(gDxeEntry.Calls, 0u);  // no further loader: the loader stops
  EXPECT_EQ(gDeadLoops, 1u);
  ASSERT_EQ(InstallOne(pei::NativeLoadFileDescriptor()), EFI_SUCCESS);
  LoadCore();
  // The second run asks the IA-32 loader again before it reaches the native one, so the search
  // begins at the first load-file PPI each time.
  EXPECT_EQ(gIa32Loads, 2u);
  EXPECT_EQ(gDxeEntry.Calls, 1u);
}

TEST_F(DxeLoader, FailedAllocationsReportAndStop) {
  struct Case {
    const char *What;
    // 0x20000 bytes equal the size of the new stack alone, but the old stack already takes 0x10000
    // of them. 0x100000 bytes are 256 pages: enough for the 32 of the stack, far from the 1027
    // that 40 address bits need.
    uint64_t PermanentBytes;
    uint32_t Bits;
  };
  const Case Cases[] = {
      {"no room for the stack", 0x20000, 36},
      {"no room for the page tables", 0x100000, 40},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Start(C.PermanentBytes, C.Bits);
    uint64_t Cr3 = dev::ControlRegister(3);
    LoadCore();
    EXPECT_TRUE(Reported(0x80000002, 0x03030005));
    EXPECT_EQ(gDeadLoops, 1u) << dev::DebugPortText();
    EXPECT_EQ(gDxeEntry.Calls, 0u);
    // The old tables must stay in force when the new ones could not be built.
    EXPECT_EQ(dev::ControlRegister(3), Cr3);
  }
}

TEST_F(DxeLoader, NoDxeFoundationFileStops) {
  // Replaces the fixture's volume with one that holds the same module under another file type, so
  // the search by type finds nothing.
  BuildVolume(EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ(LoadCore(), EFI_NOT_FOUND);
  // The same number opens each recovery case above, although the boot mode is not recovery here,
  // so this code alone does not tell the two situations apart.
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, 0x03031000));
  EXPECT_EQ(gDeadLoops, 1u);
  EXPECT_EQ(gDxeEntry.Calls, 0u);
}

}  // namespace
}  // namespace dxeipltest

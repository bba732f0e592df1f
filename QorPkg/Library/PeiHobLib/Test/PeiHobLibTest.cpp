// The early-phase HOB builders and walks over the fake services table: every record's layout,
// the GUID-HOB size limit and the firmware-volume alignment refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <PiPei.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Testbed/Devices.h>

#include "../../PeiServicesLib/Test/FakePeiServices.h"

namespace {

namespace dev = testbed::devices;

// Two different GUIDs, so a builder that swapped the volume and file names would fail the
// comparison.
const EFI_GUID kName = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
const EFI_GUID kFile = {0xCAFEF00D, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12}};

// A HOB as bytes: its header and body as the list holds them.
std::vector<UINT8> Bytes(const VOID *Hob) {
  // The length comes from the HOB itself, so the copy includes any padding the service added when
  // rounding up.
  const auto *Header = (const EFI_HOB_GENERIC_HEADER *) Hob;
  return std::vector<UINT8>((const UINT8 *) Hob, (const UINT8 *) Hob + Header->HobLength);
}

// The expected record as raw bytes, so that reserved fields are compared along with the named
// ones.
template <typename T>
std::vector<UINT8> Expected(const T &Record) {
  return std::vector<UINT8>((const UINT8 *) &Record, (const UINT8 *) &Record + sizeof(T));
}

// Build adds one HOB to the fake's list and returns the HOB's start; Record makes the bytes it
// should hold. Both are functions, so nothing is built until the loop reaches the case.
struct LayoutCase {
  const char *Name;
  std::function<VOID *()> Build;
  std::function<std::vector<UINT8>()> Record;  // the whole HOB, header included
};

TEST(PeiHobBuilders, EveryRecordHasItsTypeLengthAndContents) {
  peitest::FakePeiServices Fake;
  // Stale bytes where the records will go: every builder must write every byte.
  std::memset((UINT8 *) (UINTN) Fake.Handoff()->EfiFreeMemoryBottom, 0xA5, 4096);
  const LayoutCase Cases[] = {
      {"memory allocation", [] { return AddMemoryAllocationHob(0x200000, 0x3000, EfiRuntimeServicesData); },
       [] {
         // The empty braces stand for a zero name and zero reserved bytes, which must have
         // replaced the 0xA5 fill.
         EFI_HOB_MEMORY_ALLOCATION R = {{EFI_HOB_TYPE_MEMORY_ALLOCATION, 48, 0}, {{}, 0x200000, 0x3000, EfiRuntimeServicesData, {}}};
         return Expected(R);
       }},
      {"stack", [] { return AddStackHob(0x400000, 0x20000); },
       [] {
         EFI_HOB_MEMORY_ALLOCATION_STACK R = {{EFI_HOB_TYPE_MEMORY_ALLOCATION, 48, 0},
                                              {gEfiHobMemoryAllocStackGuid, 0x400000, 0x20000, EfiBootServicesData, {}}};
         return Expected(R);
       }},
      {"module", [] { return AddModuleHob(&kFile, 0x500000, 0x8000, 0x500400); },
       [] {
         // 72 is the 8-byte header, the 40-byte descriptor, the 16-byte module name and the 8-byte
         // entry point.
         EFI_HOB_MEMORY_ALLOCATION_MODULE R = {{EFI_HOB_TYPE_MEMORY_ALLOCATION, 72, 0},
                                               {gEfiHobMemoryAllocModuleGuid, 0x500000, 0x8000, EfiBootServicesCode, {}},
                                               kFile, 0x500400};
         return Expected(R);
       }},
      {"resource descriptor",
       [] { return AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, 7, 0x100000, 0x7F00000); },
       [] {
         // The empty braces after the header are the owner GUID, which the builder has to zero.
         EFI_HOB_RESOURCE_DESCRIPTOR R = {{EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48, 0}, {}, EFI_RESOURCE_SYSTEM_MEMORY, 7, 0x100000, 0x7F00000};
         return Expected(R);
       }},
      {"CPU", [] { return AddCpuHob(36, 16); },
       [] {
         // 8 bytes of header, two sizes of one byte each and six reserved bytes make 16.
         EFI_HOB_CPU R = {{EFI_HOB_TYPE_CPU, 16, 0}, 36, 16, {}};
         return Expected(R);
       }},
      {"GUID with data",
       [] {
         const UINT8 Data[5] = {1, 2, 3, 4, 5};
         // AddGuidDataHob returns the data's address; stepping back over the GUID header gives
         // Bytes the HOB's start.
         return (UINT8 *) AddGuidDataHob(&kName, Data, sizeof(Data)) - sizeof(EFI_HOB_GUID_TYPE);
       },
       [] {
         // 24 + 5 bytes, rounded up to a multiple of 8 by the service; the padding is not data.
         std::vector<UINT8> R(32, 0);
         EFI_HOB_GUID_TYPE Head = {{EFI_HOB_TYPE_GUID_EXTENSION, 32, 0}, kName};
         std::memcpy(R.data(), &Head, sizeof(Head));
         const UINT8 Data[5] = {1, 2, 3, 4, 5};
         std::memcpy(R.data() + 24, Data, 5);
         return R;
       }},
  };
  for (const LayoutCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    VOID *Hob = Case.Build();
    ASSERT_NE(Hob, nullptr);
    std::vector<UINT8> Have = Bytes(Hob);
    std::vector<UINT8> Want = Case.Record();
    if (std::string(Case.Name) == "GUID with data") {
      // The data ends at 24 + 5 = 29, so bytes 29 to 31 are padding that the builder does not
      // write. They are cleared in the copy only, to match the zeros in Want.
      std::fill(Have.begin() + 29, Have.end(), 0);  // padding left as the service found it
    }
    EXPECT_EQ(Have, Want);
  }
}

// A firmware-volume header at an address of the test's choosing, with the given attributes.
struct VolumeAt {
  // Rounding up to a 64 KB boundary skips at most 64 KB - 1 bytes, which leaves over 128 KB for
  // the offset and the header. Header points into this buffer, so it is valid only while the
  // VolumeAt lives, and a copied VolumeAt would still point at the first one's storage.
  std::vector<UINT8> Storage = std::vector<UINT8>(3 * SIZE_64KB);
  EFI_FIRMWARE_VOLUME_HEADER *Header;
  VolumeAt(UINTN OffsetFrom64K, UINT32 Attributes) {
    // Rounds up to the next 64 KB boundary: storage at 0x12340 gives 0x2233F before the mask and
    // 0x20000 after it.
    UINTN Base = ((UINTN) Storage.data() + SIZE_64KB - 1) & ~(UINTN) (SIZE_64KB - 1);
    Header = (EFI_FIRMWARE_VOLUME_HEADER *) (Base + OffsetFrom64K);
    Header->Attributes = Attributes;
  }
  EFI_PHYSICAL_ADDRESS Base() const { return (UINTN) Header; }
};

TEST(PeiHobBuilders, FirmwareVolumeHobsRecordAlignedVolumes) {
  peitest::FakePeiServices Fake;
  VolumeAt Aligned(0, EFI_FVB2_ALIGNMENT_64K);
  auto *Fv = (EFI_HOB_FIRMWARE_VOLUME *) AddFvHob(Aligned.Base(), 0x10000);
  ASSERT_NE(Fv, nullptr);
  EXPECT_EQ(Fv->Header.HobType, EFI_HOB_TYPE_FV);
  // 8 bytes of header, then base and length of 8 bytes each.
  EXPECT_EQ(Fv->Header.HobLength, 24);
  EXPECT_EQ(Fv->BaseAddress, Aligned.Base());
  EXPECT_EQ(Fv->Length, 0x10000u);
  // 4 KB past a 64 KB boundary breaks the 64 KB demand, so this volume is accepted through the
  // weak-alignment bit alone.
  VolumeAt Weak(SIZE_4KB, EFI_FVB2_ALIGNMENT_64K | EFI_FVB2_WEAK_ALIGNMENT);
  auto *Fv2 = (EFI_HOB_FIRMWARE_VOLUME2 *) AddFv2Hob(Weak.Base(), 0x2000, &kName, &kFile);
  ASSERT_NE(Fv2, nullptr);
  EXPECT_EQ(Fv2->Header.HobType, EFI_HOB_TYPE_FV2);
  // The 24 bytes of the plain volume record plus two GUIDs of 16 bytes.
  EXPECT_EQ(Fv2->Header.HobLength, 56);
  EXPECT_EQ(std::memcmp(&Fv2->FvName, &kName, 16), 0);
  EXPECT_EQ(std::memcmp(&Fv2->FileName, &kFile, 16), 0);
  // No alignment asked for still means 8.
  VolumeAt Byte(4, EFI_FVB2_ALIGNMENT_1);
  // The field's 0 gives an alignment of 1, which is raised to 8; an offset of 4 leaves 4 under the
  // mask of 7.
  EXPECT_FALSE(IsFvImageAligned(0x1000, Byte.Header));
  VolumeAt Eight(8, EFI_FVB2_ALIGNMENT_1);
  EXPECT_TRUE(IsFvImageAligned(0x1000, Eight.Header));
}

TEST(PeiHobWalks, FindByTypeAndGuidAndReadTheBootMode) {
  peitest::FakePeiServices Fake;
  EFI_GUID Other = kName;
  // Differs from kName in the first field only, and is added ahead of it, so a search that skipped
  // that field would stop at the wrong HOB.
  Other.Data1++;
  AddCpuHob(39, 16);
  UINT8 *First = (UINT8 *) AddGuidHob(&Other, 8);
  UINT8 *Second = (UINT8 *) AddGuidHob(&kName, 16);
  // A GUID HOB with no data is a bare 24-byte header, and the walk must still find it.
  UINT8 *Third = (UINT8 *) AddGuidHob(&kName, 0);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(FindFirstGuidHob(&kName), Second - sizeof(EFI_HOB_GUID_TYPE));
  // GET_NEXT_HOB moves the start past the first match, so that the search goes on to the later HOB
  // of the same name.
  EXPECT_EQ(FindNextGuidHob(&kName, GET_NEXT_HOB(FindFirstGuidHob(&kName))), Third - sizeof(EFI_HOB_GUID_TYPE));
  // 24 + 16 = 40 is already a multiple of 8, so the size read back is exactly what was asked for.
  // With rounding it would include padding.
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(FindFirstGuidHob(&kName)), 16);
  auto *Cpu = (EFI_HOB_CPU *) FindFirstHobOfType(EFI_HOB_TYPE_CPU);
  ASSERT_NE(Cpu, nullptr);
  EXPECT_EQ(Cpu->SizeOfMemorySpace, 39);
  EXPECT_EQ(FindFirstHobOfType(EFI_HOB_TYPE_FV), nullptr);
  // The end HOB as start finds nothing.
  EXPECT_EQ(FindNextHobOfType(EFI_HOB_TYPE_CPU, (VOID *) (UINTN) Fake.Handoff()->EfiEndOfHobList), nullptr);

  EXPECT_EQ(GetBootMode(), (EFI_BOOT_MODE) BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ(PeiServicesSetBootMode(BOOT_ON_S3_RESUME), EFI_SUCCESS);
  EXPECT_EQ(GetBootMode(), 0x11u);
}

// A length of 0 would never move a walk forward. The search must give up there, even though a
// matching HOB follows.
TEST(PeiHobWalks, AHobShorterThanItsHeaderEndsTheWalk) {
  peitest::FakePeiServices Fake;
  auto *Broken = (EFI_HOB_GENERIC_HEADER *) AddCpuHob(36, 16);
  AddGuidHob(&kName, 8);
  Broken->HobType = EFI_HOB_TYPE_MEMORY_POOL;
  // Damaged only after both HOBs are in place, so the list was sound while it was being built.
  Broken->HobLength = 0;
  EXPECT_EQ(FindFirstGuidHob(&kName), nullptr);
}

TEST(PeiHobBuilders, GuidHobsTakeUpTo0xFFE0DataBytes) {
  peitest::FakePeiServices Fake(64);
  // 0xFFE0 + 24 = 0xFFF8, a multiple of 8, so rounding cannot push the length past 16 bits.
  VOID *Largest = AddGuidHob(&kName, 0xFFE0);
  ASSERT_NE(Largest, nullptr);
  EXPECT_EQ(GET_HOB_LENGTH((UINT8 *) Largest - sizeof(EFI_HOB_GUID_TYPE)), 0xFFF8);
#if !QOR_RELEASE_OLDER
  dev::AssertionCatcher Catcher;
  // One byte over the limit. The catcher lets the code run on past the assertion, so the check
  // after it is what returns NULL, before CreateHobOfType could raise a second one.
  EXPECT_EQ(AddGuidHob(&kName, 0xFFE1), nullptr);
  ASSERT_EQ(Catcher.Count(), 1u);
  // The text holds 0xFFF8 because HOB_MAX_LENGTH is expanded before the assertion turns its
  // condition into a string.
  EXPECT_NE(Catcher.Texts()[0].find("DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))"), std::string::npos);
#endif
}

#if !QOR_RELEASE_OLDER
TEST(PeiHobBuilders, AMisalignedVolumeGetsNoHobAndAMessage) {
  peitest::FakePeiServices Fake;
  VolumeAt Misaligned(SIZE_4KB, EFI_FVB2_ALIGNMENT_64K);
  // Earlier output is dropped, so the message found below can only come from these calls.
  dev::ClearDebugPortText();
  dev::AssertionCatcher Catcher;
  EXPECT_EQ(AddFvHob(Misaligned.Base(), 0x20000), nullptr);
  EXPECT_EQ(AddFv2Hob(Misaligned.Base(), 0x20000, &kName, &kFile), nullptr);
  // One assertion per builder, from the refusal itself; neither goes on to create a HOB.
  EXPECT_EQ(Catcher.Count(), 2u);
  EXPECT_EQ(FindFirstHobOfType(EFI_HOB_TYPE_FV), nullptr);
  EXPECT_EQ(FindFirstHobOfType(EFI_HOB_TYPE_FV2), nullptr);
  char Line[128];
  // Debug output is expected with uppercase hex digits for %lx and with \n sent as \r\n.
  std::snprintf(Line, sizeof(Line), "Unaligned FvImage found at 0x%llX:0x20000, the required alignment is 0x10000\r\n",
                (unsigned long long) Misaligned.Base());
  EXPECT_NE(dev::DebugPortText().find(Line), std::string::npos) << dev::DebugPortText();
}

TEST(PeiHobBuilders, AllocationsAndStacksOfPartPagesAreAssertionFailures) {
  peitest::FakePeiServices Fake;
  dev::AssertionCatcher Catcher;
  AddMemoryAllocationHob(0x201000, 0x800, EfiBootServicesData);
  AddStackHob(0x400800, 0x1000);
  AddModuleHob(&kFile, 0x500000, 0x1234, 0x500400);  // an image's size need not be whole pages
  // The 0x800 length and the 0x400800 base account for one each; the module's 0x1234 adds none.
  EXPECT_EQ(Catcher.Count(), 2u);
}

TEST(PeiHobBuilders, AFailedCreateHobIsAnAssertionFailureAndNull) {
  peitest::FakePeiServices Fake(2);
  dev::AssertionCatcher Catcher;
  // 0x4000 is within the GUID HOB limit, so the one assertion comes from CreateHobOfType, and
  // AddGuidHob must return before writing the name through NULL.
  EXPECT_EQ(AddGuidHob(&kName, 0x4000), nullptr);  // more than the fake's free memory
  EXPECT_EQ(Catcher.Count(), 1u);
}
#endif

}  // namespace

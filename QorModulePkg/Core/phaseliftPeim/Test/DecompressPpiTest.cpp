// The decompression and extraction PPIs with the build's settings (standard compression off,
// no handler registered by the loader), on the services of the real foundation with permanent
// memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Library/BaseMemoryLib.h>
#include <Library/ExtractGuidedSectionLib.h>
#include <Guid/CallerId.h>

#include "../DxeIpl.h"
#include "FoundationServices.h"
#include "Sections.h"

namespace {

class DecompressPpi : public FoundationModule {
 protected:
  void SetUp() override { StartFoundation(64ull << 20); }
  std::vector<uint8_t> Pattern(size_t Size) {
    std::vector<uint8_t> Data(Size);
    // The step of 7 is odd, so any 256 consecutive bytes all differ (3, 10, 17, and so on,
    // wrapping from 255 at index 36 to 6 at 37). A copy that starts at the wrong offset therefore
    // shows up in the comparison.
    for (size_t Index = 0; Index < Size; Index++) Data[Index] = uint8_t(Index * 7 + 3);
    return Data;
  }
  // Sums the boot-services data pages described by the memory allocation HOBs. Tests take the
  // difference around a call to see what it allocated, since earlier allocations are counted too.
  UINT64 BootServicesPages() {
    UINT64 Pages = 0;
    EFI_PEI_HOB_POINTERS Hob;
    // FindNextHobOfType may return the HOB it starts from, so the loop steps past each match
    // before it searches again.
    for (Hob.Raw = static_cast<UINT8 *>(GetHobList());
         (Hob.Raw = static_cast<UINT8 *>(FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw))) != nullptr;
         Hob.Raw = GET_NEXT_HOB(Hob.Raw)) {
      if (Hob.MemoryAllocation->AllocDescriptor.MemoryType == EfiBootServicesData) {
        Pages += EFI_SIZE_TO_PAGES(Hob.MemoryAllocation->AllocDescriptor.MemoryLength);
      }
    }
    return Pages;
  }
};

TEST_F(DecompressPpi, AnUncompressedSectionIsCopiedToFourBytesBeforeAPageBoundary) {
  for (bool Large : {false, true}) {
    SCOPED_TRACE(Large ? "extended header" : "common header");
    std::vector<uint8_t> Data = Pattern(100);
    sections::Bytes S = sections::Compression(EFI_NOT_COMPRESSED, 100, Data, Large);
    UINT64 PagesBefore = BootServicesPages();
    VOID *Output = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(PeiDecompress(nullptr, S.As<EFI_COMPRESSION_SECTION>(), &Output, &Size), EFI_SUCCESS);
    EXPECT_EQ(Size, 100u);
    // 0xFFC is 4096 - 4: a section with a 4-byte header placed at Output has its contents on a
    // page boundary.
    EXPECT_EQ(reinterpret_cast<UINTN>(Output) & EFI_PAGE_MASK, 0xFFCu);
    EXPECT_EQ(std::memcmp(Output, Data.data(), 100), 0);
    // Of the 100 bytes, 4 lie at the end of the first page and 96 in the second.
    EXPECT_EQ(BootServicesPages() - PagesBefore, 2u);  // the data's page and the one before
  }
}

TEST_F(DecompressPpi, RefusalsTouchNoPages) {
  struct Case {
    const char *Name;
    sections::Bytes Section;
    EFI_STATUS Expected;
  };
  Case Cases[] = {
      // More stated than the section holds: nothing is read past it.
      {"type 0 longer than its data", sections::Compression(EFI_NOT_COMPRESSED, 101, Pattern(100)), EFI_VOLUME_CORRUPTED},
      {"standard compression, switched off", sections::Compression(EFI_STANDARD_COMPRESSION, 100, Pattern(100)),
       EFI_NOT_FOUND},
      {"an unknown compression type", sections::Compression(2, 100, Pattern(100)), EFI_NOT_FOUND},
  };
  // Comparing the page count before and after proves that each refusal comes before any
  // allocation.
  for (Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    UINT64 PagesBefore = BootServicesPages();
    VOID *Output = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(PeiDecompress(nullptr, C.Section.As<EFI_COMPRESSION_SECTION>(), &Output, &Size), C.Expected);
    EXPECT_EQ(BootServicesPages(), PagesBefore);
  }
  sections::Bytes NotCompression = sections::Compression(EFI_NOT_COMPRESSED, 4, Pattern(4));
  // Byte 3 of the common header is the section type, after the 24-bit size. A wrong section type
  // gives EFI_INVALID_PARAMETER, whereas an unknown compression type inside a proper compression
  // section gives EFI_NOT_FOUND.
  NotCompression.Data()[3] = EFI_SECTION_RAW;
  VOID *Output = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(PeiDecompress(nullptr, NotCompression.As<EFI_COMPRESSION_SECTION>(), &Output, &Size), EFI_INVALID_PARAMETER);
}

// ---- Extraction ----
constexpr EFI_GUID kTestSectionGuid = {0x5d1a4c2e, 0x9f03, 0x4b7a, {0x8e, 0x61, 0x2c, 0x0f, 0x93, 0xb4, 0x7d, 0x15}};

// The handler signatures have no context argument, so the test passes sizes, attributes and the
// status to return through this global, and reads back the buffers the decode handler saw. It must
// be reset between cases or the old settings carry over.
struct HandlerCalls {
  UINT32 OutputSize = 0, ScratchSize = 0;
  UINT16 Attributes = 0;
  EFI_STATUS DecodeStatus = EFI_SUCCESS;
  VOID *SeenOutput = nullptr;
  VOID *SeenScratch = nullptr;
} gHandler;

// A handler that copies the section's data (the GetInfo sizes are what the test sets).
EFI_STATUS EFIAPI TestGetInfo(CONST VOID *InputSection, UINT32 *OutputBufferSize, UINT32 *ScratchBufferSize,
                              UINT16 *SectionAttribute) {
  *OutputBufferSize = gHandler.OutputSize;
  *ScratchBufferSize = gHandler.ScratchSize;
  *SectionAttribute = gHandler.Attributes;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TestDecode(CONST VOID *InputSection, VOID **OutputBuffer, VOID *ScratchBuffer,
                             UINT32 *AuthenticationStatus) {
  auto *Header = static_cast<const EFI_GUID_DEFINED_SECTION *>(InputSection);
  const UINT8 *Data = static_cast<const UINT8 *>(InputSection) + Header->DataOffset;
  // With processing required, the data is copied into the buffer the caller supplied; otherwise
  // the output pointer is redirected into the section itself and nothing is copied.
  if ((gHandler.Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0) {
    std::memcpy(*OutputBuffer, Data, gHandler.OutputSize);
  } else {
    *OutputBuffer = const_cast<UINT8 *>(Data);
  }
  // Recorded after the branch, so this is the final output pointer in both cases.
  gHandler.SeenOutput = *OutputBuffer;
  gHandler.SeenScratch = ScratchBuffer;
  *AuthenticationStatus = 0x55;
  return gHandler.DecodeStatus;
}

TEST_F(DecompressPpi, ExtractionGoesToTheHandlerOfTheSectionGuid) {
  sections::Bytes S = sections::GuidDefined(kTestSectionGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, Pattern(300));
  VOID *Output = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // Nothing is registered for this GUID yet, so the same section that decodes below is refused
  // here.
  EXPECT_EQ(CustomGuidedSectionExtract(nullptr, S.Data(), &Output, &Size, &Authentication), EFI_UNSUPPORTED);

  ASSERT_EQ(RegisterGuidedSectionHandler(&kTestSectionGuid, TestGetInfo, TestDecode), EFI_SUCCESS);
  gHandler = {};
  gHandler.OutputSize = 300, gHandler.ScratchSize = 100, gHandler.Attributes = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
  ASSERT_EQ(CustomGuidedSectionExtract(nullptr, S.Data(), &Output, &Size, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Size, 300u);
  EXPECT_EQ(Authentication, 0x55u);
  EXPECT_EQ(Output, gHandler.SeenOutput);
  EXPECT_EQ(reinterpret_cast<UINTN>(Output) & EFI_PAGE_MASK, 0xFFCu);
  // The data is expected right after the GUID-defined header with its common, not extended, form.
  EXPECT_EQ(std::memcmp(Output, S.Data() + sizeof(EFI_GUID_DEFINED_SECTION), 300), 0);
  ASSERT_NE(gHandler.SeenScratch, nullptr);
  EXPECT_EQ(reinterpret_cast<UINTN>(gHandler.SeenScratch) & EFI_PAGE_MASK, 0u);

  // Without processing required the handler chooses the buffer; no scratch, none is allocated.
  gHandler = {};
  gHandler.OutputSize = 300;
  ASSERT_EQ(CustomGuidedSectionExtract(nullptr, S.Data(), &Output, &Size, &Authentication), EFI_SUCCESS);
  // The output lies inside the section, so the page offset checked in the first case does not
  // apply here.
  EXPECT_EQ(Output, S.Data() + sizeof(EFI_GUID_DEFINED_SECTION));
  EXPECT_EQ(gHandler.SeenScratch, nullptr);

  // The handler's failure is the answer.
  gHandler.DecodeStatus = EFI_VOLUME_CORRUPTED;
  EXPECT_EQ(CustomGuidedSectionExtract(nullptr, S.Data(), &Output, &Size, &Authentication), EFI_VOLUME_CORRUPTED);

  // The table: the loader's file GUID, one handler; 16 at most.
  std::vector<EFI_HOB_GUID_TYPE *> Tables = GuidHobs(gEfiCallerIdGuid);
  // The registration and the extractions above all shared one table; a second HOB would mean that
  // a lookup had missed the first.
  ASSERT_EQ(Tables.size(), 1u);
  // 0x220 is 544 bytes: 16 GUIDs of 16 bytes make 256, two arrays of 16 eight-byte pointers
  // another 256, and the remaining 32 hold the signature, the count and the three table pointers.
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Tables[0]), 0x220u);
  EFI_GUID *List = nullptr;
  EXPECT_EQ(GuidedSectionHandlerGuidList(&List), 1u);
  EXPECT_TRUE(CompareGuid(List, &kTestSectionGuid));
  // One GUID is already registered, so these 15 fill the table to 16. Changing Data1 alone makes
  // each GUID distinct.
  for (UINT32 Index = 1; Index < 16; Index++) {
    EFI_GUID Other = kTestSectionGuid;
    Other.Data1 += Index;
    EXPECT_EQ(RegisterGuidedSectionHandler(&Other, TestGetInfo, TestDecode), EFI_SUCCESS);
  }
  EFI_GUID Seventeenth = kTestSectionGuid;
  Seventeenth.Data1 += 16;
  EXPECT_EQ(RegisterGuidedSectionHandler(&Seventeenth, TestGetInfo, TestDecode), EFI_OUT_OF_RESOURCES);
  // The table is full, but this GUID already has a slot, so its handlers are overwritten and the
  // count below stays at 16.
  EXPECT_EQ(RegisterGuidedSectionHandler(&kTestSectionGuid, TestGetInfo, TestDecode), EFI_SUCCESS);  // replaced
  EXPECT_EQ(GuidedSectionHandlerGuidList(&List), 16u);
}

TEST_F(DecompressPpi, TheTablePointersAreSetAgainAfterTheHobListMoves) {
  ASSERT_EQ(RegisterGuidedSectionHandler(&kTestSectionGuid, TestGetInfo, TestDecode), EFI_SUCCESS);
  // Move the list as the foundation does: the bytes elsewhere, the hand-off's end pointer along.
  EFI_HOB_HANDOFF_INFO_TABLE *Old = Private()->HobList;
  // EfiEndOfHobList points at the end marker, not past it, so the marker's own header is added to
  // the length.
  size_t Length = Old->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER) - reinterpret_cast<UINT64>(Old);
  // Elements of 64 bits keep the copied HOBs 8-byte aligned; the extra element covers a length
  // that is not a multiple of 8.
  std::vector<uint64_t> Moved(Length / 8 + 1);
  std::memcpy(Moved.data(), Old, Length);
  auto *New = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Moved.data());
  // Moves the end pointer by the distance between the lists. The arithmetic is unsigned, so it
  // also holds when the new list lies below the old one.
  New->EfiEndOfHobList += reinterpret_cast<UINT64>(New) - reinterpret_cast<UINT64>(Old);
  Private()->HobList = New;

  auto *Table = static_cast<GUIDED_SECTION_HANDLER_TABLE *>(GET_GUID_HOB_DATA(FindFirstGuidHob(&gEfiCallerIdGuid)));
  ASSERT_GT(reinterpret_cast<UINT8 *>(Table), reinterpret_cast<UINT8 *>(New));
  EXPECT_NE(Table->GuidTable, Table->Guids);  // still the old list's
  EFI_GUID *List = nullptr;
  // This lookup is what repairs the pointers: the check before it still sees the old addresses,
  // the ones after it see the table's own arrays.
  EXPECT_EQ(GuidedSectionHandlerGuidList(&List), 1u);
  EXPECT_EQ(List, Table->Guids);
  EXPECT_EQ(Table->DecodeTable, Table->DecodeHandlers);
  EXPECT_EQ(Table->GetInfoTable, Table->GetInfoHandlers);
  // Moved is freed when the test body ends, so the foundation must have its own list back before
  // the fixture is torn down.
  Private()->HobList = Old;
}

}  // namespace

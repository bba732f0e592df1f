// The HOB, firmware-file and section helper macros over hand-built byte images: the walking
// code of the foundation and the HOB library is built on them.
#include <gtest/gtest.h>

#include <cstring>

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiHob.h>

namespace {

// A hand-off HOB, a GUID HOB with 8 data bytes, a CPU HOB and the end HOB.
struct HobImage {
  // The four HOBs start at offsets 0, 56, 88 and 104. Eight-byte alignment matters because the
  // macros read the headers through typed pointers.
  alignas(8) UINT8 Bytes[56 + 32 + 16 + 8] = {};

  HobImage() {
    Put(0, EFI_HOB_TYPE_HANDOFF, 56);
    Put(56, EFI_HOB_TYPE_GUID_EXTENSION, 32);
    // Marks the first data byte, which comes after the 8-byte generic header and the 16-byte GUID
    // name.
    Bytes[56 + 24] = 0xA5;
    Put(88, EFI_HOB_TYPE_CPU, 16);
    Put(104, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  }
  // Fills in only the type and length, the first four bytes of a HOB; everything else stays zero.
  void Put(UINTN Offset, UINT16 Type, UINT16 Length) {
    std::memcpy(&Bytes[Offset], &Type, 2);
    std::memcpy(&Bytes[Offset + 2], &Length, 2);
  }
};

TEST(HobMacros, WalkVisitsEveryHobAndStopsAtTheEnd) {
  HobImage Image;
  const UINT16 Expected[] = {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_CPU};
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = Image.Bytes;
  UINTN Count = 0;
  while (!END_OF_HOB_LIST (Hob)) {
    // Fatal on purpose: if the end HOB were missed, the loop would index past Expected and walk
    // out of the image.
    ASSERT_LT(Count, ARRAY_SIZE(Expected));
    EXPECT_EQ(GET_HOB_TYPE (Hob), Expected[Count]);
    // Advances by the length stored in the current HOB: 0 + 56 = 56, 56 + 32 = 88, 88 + 16 = 104.
    Hob.Raw = GET_NEXT_HOB (Hob);
    Count++;
  }
  EXPECT_EQ(Count, ARRAY_SIZE(Expected));
  EXPECT_EQ(Hob.Raw, &Image.Bytes[104]);
}

TEST(HobMacros, GuidHobDataFollowsTheNameAndExcludesTheHeader) {
  HobImage Image;
  VOID *GuidHob = &Image.Bytes[56];
  EFI_PEI_HOB_POINTERS AsUnion;
  AsUnion.Raw = &Image.Bytes[56];
  EXPECT_EQ(GET_GUID_HOB_DATA (GuidHob), &Image.Bytes[56 + 24]);
  // The macro has to accept the pointer union as well as a plain pointer, and give the same
  // address for both.
  EXPECT_EQ(GET_GUID_HOB_DATA (AsUnion), &Image.Bytes[56 + 24]);
  EXPECT_EQ(*(UINT8 *)GET_GUID_HOB_DATA (GuidHob), 0xA5);
  // The HOB length of 32 less the 24 bytes of header and name.
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE (GuidHob), 8);
}

TEST(FirmwareFileMacros, SizesComeFromTheRightHeader) {
  struct Case {
    UINT8 Attributes;
    UINT8 Size[3];
    UINT64 ExtendedSize;
    bool Large;
    UINT32 ExpectedSize;
  };
  const Case Cases[] = {
      {0x00, {0x18, 0x00, 0x00}, 0, false, 0x18},
      {FFS_ATTRIB_CHECKSUM, {0x34, 0x12, 0xAB}, 0, false, 0xAB1234},
      {FFS_ATTRIB_LARGE_FILE, {0x00, 0x00, 0x00}, 0x01000020, true, 0x01000020},
  };
  // The three size bytes are little-endian, so 0x34, 0x12, 0xAB give 0xAB1234. With the large-file
  // attribute set, the size comes from ExtendedSize instead, which can exceed 24 bits.
  for (const Case &C : Cases) {
    EFI_FFS_FILE_HEADER2 Header = {};
    Header.Attributes = C.Attributes;
    std::memcpy(Header.Size, C.Size, 3);
    Header.ExtendedSize = C.ExtendedSize;
    EXPECT_EQ(IS_FFS_FILE2 (&Header), C.Large);
    EXPECT_EQ(C.Large ? FFS_FILE2_SIZE (&Header) : FFS_FILE_SIZE (&Header), C.ExpectedSize);
  }
}

TEST(FirmwareFileMacros, SectionWithAllOnesSizeUsesTheExtendedHeader) {
  alignas(4) const UINT8 Small[] = {0x10, 0x00, 0x00, EFI_SECTION_RAW};
  // Three 0xFF bytes mark the extended form; the real size is the 32-bit little-endian value after
  // the type byte, 0x02000000.
  alignas(4) const UINT8 Large[] = {0xFF, 0xFF, 0xFF, EFI_SECTION_PE32, 0x00, 0x00, 0x00, 0x02};
  EXPECT_FALSE(IS_SECTION2 (Small));
  EXPECT_EQ(SECTION_SIZE (Small), 0x10u);
  EXPECT_TRUE(IS_SECTION2 (Large));
  EXPECT_EQ(SECTION2_SIZE (Large), 0x02000000u);
  EXPECT_EQ(((const EFI_COMMON_SECTION_HEADER *)Large)->Type, EFI_SECTION_PE32);
}

}  // namespace

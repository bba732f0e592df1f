// Reading assertion and debug records out of status-code data.
#include <gtest/gtest.h>

#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

#include <cstring>

namespace {

// The tests lay out status-code records by hand in zeroed byte buffers, at the offsets the library
// reads, then check the fields it extracts. The packed variable arguments of a debug record are
// also formatted, which shows that the returned marker and format string fit together.
TEST(StatusCodeInfo, AssertionRecordsAreRecognisedByTypeAndValue) {
  alignas(8) UINT8 Data[128] = {};
  UINT32 Line = 321;
  memcpy(Data + 40, &Line, sizeof(Line));
  // 25 bytes take in both terminators: 11 for the file name and 14 for the description, which
  // starts right after it.
  memcpy(Data + 60, "Dir/File.c\0Index < Count", 25);

  struct Case {
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS_CODE_VALUE Value;
    bool IsAssertion;
  };
  // The upper half of the value is ignored as well: 0x03050007 and 0x00000007 both count,
  // 0x03050008 does not.
  static constexpr Case Cases[] = {
      {0x90000002, 0x03050007, true},
      {0x90123402, 0x00000007, true},  // the reserved bits are masked out
      {0x90000002, 0x03050008, false},
      {0x80000002, 0x03050007, false},
      {0x90000003, 0x03050007, false},
  };
  for (const Case &C : Cases) {
    CHAR8 *File = NULL, *Description = NULL;
    UINT32 Number = 0;
    BOOLEAN Result = StatusCodeGetAssertInfo(C.Type, C.Value, (EFI_STATUS_CODE_DATA *)Data, &File, &Description, &Number);
    bool Expected = C.IsAssertion;
    ASSERT_EQ(Result != FALSE, Expected) << std::hex << C.Type << " " << C.Value;
    if (Expected) {
      EXPECT_STREQ(File, "Dir/File.c");
      EXPECT_STREQ(Description, "Index < Count");
      EXPECT_EQ(Number, 321u);
    }
  }
}

TEST(StatusCodeInfo, DebugRecordsArePrintedFromTheirPackedList) {
  alignas(8) UINT8 Data[160] = {};
  EFI_STATUS_CODE_DATA Header = {sizeof(EFI_STATUS_CODE_DATA), 140, gEfiStatusCodeDataTypeDebugGuid};
  memcpy(Data, &Header, sizeof(Header));
  UINT32 Level = DEBUG_INFO;
  memcpy(Data + 20, &Level, sizeof(Level));
  UINT64 Slots[12] = {42, (UINT64)RETURN_NOT_READY};
  // The level fills bytes 20 to 23, the twelve 8-byte slots bytes 24 to 119, and the format string
  // starts at 120.
  memcpy(Data + 24, Slots, sizeof(Slots));
  memcpy(Data + 120, "n=%d %r\n", 9);

  UINT32 ErrorLevel = 0;
  BASE_LIST Marker = NULL;
  CHAR8 *Format = NULL;
  ASSERT_TRUE(StatusCodeGetDebugInfo((EFI_STATUS_CODE_DATA *)Data, &ErrorLevel, &Marker, &Format));
  EXPECT_EQ(ErrorLevel, (UINT32)DEBUG_INFO);
  CHAR8 Text[64];
  PrintToAsciiBufferFromList(Text, sizeof(Text), Format, Marker);
  EXPECT_STREQ(Text, "n=42 Not Ready\r\n");

  // One flipped GUID bit is enough to refuse the otherwise unchanged record.
  Header.Type.Data1 ^= 1;
  memcpy(Data, &Header, sizeof(Header));
  EXPECT_FALSE(StatusCodeGetDebugInfo((EFI_STATUS_CODE_DATA *)Data, &ErrorLevel, &Marker, &Format));
}

}  // namespace

// Placing dump-layout SMBIOS files: the table address and checksums of both entry-point kinds,
// a type-15 log area moved from its file offset, and files that are no dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestbedSmbios.h"

namespace {

// Adds the bytes modulo 256. A region that includes its own correct checksum byte adds up to 0,
// which is what the tests expect of a placed entry point.
UINT8 Sum(const UINT8 *Bytes, size_t Count) {
  UINT8 Total = 0;
  for (size_t Index = 0; Index < Count; Index++) Total = static_cast<UINT8>(Total + Bytes[Index]);
  return Total;
}

UINT64 Le(const UINT8 *At, int Count) {
  UINT64 Value = 0;
  for (int Index = Count - 1; Index >= 0; Index--) Value = Value << 8 | At[Index];
  return Value;
}

// Builds a 2.x entry point of 0x20 bytes whose two checksums, at 4 and 0x15, stay 0, so they only
// come out right if PlaceSmbiosImage computes them. The address at 0x18 is the file offset 0x20,
// which placing has to replace.
std::string EntryPoint2(UINT16 TableLength) {
  std::string Out(0x20, '\0');
  Out.replace(0, 4, "_SM_");
  Out[5] = 0x1F;
  Out[6] = 2;
  Out[7] = 8;
  Out.replace(0x10, 5, "_DMI_");
  Out[0x16] = static_cast<char>(TableLength & 0xFF);
  Out[0x17] = static_cast<char>(TableLength >> 8);
  Out[0x18] = 0x20;
  Out[0x1C] = 2;
  return Out;
}

TEST(TestbedSmbiosTest, PlacesBothKindsAndMovesTheLogArea) {
  // A type-15 structure (access method 3, log at file offset 0x40) and the end structure.
  std::string Log(0x14, '\0');
  Log[0] = 15;
  Log[1] = 0x14;
  Log[0x0A] = 3;
  Log[0x10] = 0x40;
  Log += std::string(2, '\0');
  // Type 127, length 4, handle 0xFEFF (low byte first), then the double NUL of an empty string
  // set.
  std::string End = std::string("\x7f\x04\xff\xfe", 4) + std::string(2, '\0');
  std::string Table = Log + End;
  std::string File = EntryPoint2(static_cast<UINT16>(Table.size())) + Table;
  // Entry point (0x20), log structure (0x16) and end structure (6) make 0x3C bytes; the padding
  // puts the log data at 0x40, the offset stored in the structure.
  File.resize(0x40, '\0');
  File += "LOGDATA";
  std::vector<UINT8> Memory(File.size() + 16);
  testbed::PlacedSmbios Placed;
  std::string Error;
  ASSERT_TRUE(testbed::PlaceSmbiosImage(File, Memory.data(), Placed, Error)) << Error;
  EXPECT_FALSE(Placed.Is3);
  EXPECT_EQ(Placed.EntryPoint, Memory.data());
  UINT64 Base = reinterpret_cast<UINTN>(Memory.data());
  // A vector may lie above 4 GiB, while this field holds only the low 32 bits of the address,
  // hence the mask.
  EXPECT_EQ(Le(&Memory[0x18], 4), (Base + 0x20) & 0xFFFFFFFF);
  EXPECT_EQ(Sum(Memory.data(), 0x1F), 0);
  EXPECT_EQ(Sum(&Memory[0x10], 0x0F), 0);
  EXPECT_EQ(Le(&Memory[0x20 + 0x10], 4), (Base + 0x40) & 0xFFFFFFFF);

  std::string File3(0x20, '\0');
  File3.replace(0, 5, "_SM3_");
  File3[6] = 0x18;
  File3[7] = 3;
  File3[0x0C] = static_cast<char>(End.size());
  File3 += End;
  std::vector<UINT8> Memory3(File3.size());
  ASSERT_TRUE(testbed::PlaceSmbiosImage(File3, Memory3.data(), Placed, Error)) << Error;
  EXPECT_TRUE(Placed.Is3);
  EXPECT_EQ(Le(&Memory3[0x10], 8), reinterpret_cast<UINTN>(Memory3.data()) + 0x20);
  EXPECT_EQ(Sum(Memory3.data(), 0x18), 0);
}

TEST(TestbedSmbiosTest, RefusesFilesThatAreNoDumps) {
  std::vector<UINT8> Memory(0x100);
  testbed::PlacedSmbios Placed;
  std::string Error;
  std::string NoAnchor(0x30, 'x');
  std::string Short = "_SM_";
  std::string BadLength = EntryPoint2(0);
  BadLength[5] = 0x40;
  // In turn: long enough but without an anchor, under 0x20 bytes, and an entry-point length of
  // 0x40 where at most 0x20 fits.
  for (const std::string &File : {NoAnchor, Short, BadLength}) {
    EXPECT_FALSE(testbed::PlaceSmbiosImage(File, Memory.data(), Placed, Error));
    EXPECT_FALSE(Error.empty());
  }
}

}  // namespace

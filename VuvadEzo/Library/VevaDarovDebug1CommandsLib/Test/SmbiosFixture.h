// The shell's SMBIOS fixtures: a small platform, every structure type and a sample event log,
// over the shared fixture writer. Host test code.
#pragma once

#include <TestSupport/SmbiosFixture.h>

namespace smbios_fixture {

// A small platform: BIOS, system, baseboard, chassis, processor, a memory device, a structure
// without strings, and the end of the table.
inline std::vector<Structure> SmallPlatform() {
  // Each entry is type, handle, formatted area and strings. The fields start after the 4-byte
  // structure header, so the byte the standard puts at offset 0x12 is Fields[0x12 - 4]. String
  // fields hold 1-based numbers into the entry's own list, and 0 means no string. The BIOS ROM
  // size byte 0x3F stands for (63 + 1) * 64 KB = 4 MB. Tests pick entries by position (1 system, 3
  // chassis, 7 end), so insert nothing between them. The end structure must stay last and empty:
  // one test cuts its 4 + 2 = 6 bytes off the table's maximum size.
  return {
      {0, 0x0000, Join({{1, 2}, Le(0xE800, 2), {3, 0x3F}, Le(0x0B8890, 8), {0x03, 0x0C, 2, 8, 0xFF, 0xFF}}),
       {"Qor Firmware", "1.2.3", "12/27/2026"}},
      {1, 0x0001, Join({{1, 2, 3, 4}, std::vector<uint8_t>(16, 0x5A), {0x06, 5, 6}}),
       {"Vyr", "Virtual Machine", "1.0", "SN-0001", "SKU-7", "Family-V"}},
      {2, 0x0002, {1, 2, 3, 4, 0, 0x01, 0, 0x03, 0x00, 0x0A, 0}, {"Vyr", "Board", "1.0", "B-1"}},
      {3, 0x0003, Join({{1, 0x01, 2, 3, 4, 0x03, 0x03, 0x03, 0x02}, Le(0, 4), {2, 1, 0, 0, 5}}),
       {"Vyr", "1.0", "C-1", "Asset-3", "Chassis SKU"}},
      {4, 0x0004,
       Join({{1, 0x03, 0x01, 2}, Le(0x000306C3, 8), {3, 0x8C}, Le(100, 2), Le(3000, 2), Le(2000, 2), {0x41, 0x01},
             Le(0xFFFF, 2), Le(0xFFFF, 2), Le(0xFFFF, 2), {0, 0, 0}, {4, 4, 8}, Le(0x04, 2), Le(0x0001, 2)}),
       {"CPU 0", "Vyr", "Virtual CPU"}},
      {17, 0x0011, Join({Le(0x1000, 2), Le(0xFFFE, 2), Le(64, 2), Le(64, 2), Le(1024, 2), {0x09, 0, 1, 2, 0x1A},
                         Le(0x0080, 2), Le(2400, 2), {3, 4, 0, 0}}),
       {"DIMM 0", "BANK 0", "Vyr", "M-1"}},
      {32, 0x0020, {0, 0, 0, 0, 0, 0, 0}, {}},
      {127, 0xFEFF, {}, {}},
  };
}

// A log area of a type-15 structure: a type 1 header and records of every variable-data format,
// the read flag, years that print "20", "19" and "error", and the end-of-log record.
inline std::string SampleLogArea() {
  // The explicit count of 16 is needed because the header contains zero bytes, at which a plain C
  // string would stop. Type-15 structures that point here declare a data start of 16, so the first
  // record must follow directly; a longer or shorter header has to change that field too.
  std::string Area = std::string("\x01\x02\x03\x04\x05\x06\x07\x70\x03\x40\x20\x42\x00\x00\x00\x01", 16);
  auto Record = [&Area](uint8_t Type, uint8_t LengthByte, uint8_t Year, std::vector<uint8_t> Data) {
    std::vector<uint8_t> R = {Type, LengthByte, Year, 0x12, 0x27, 0x11, 0x22, 0x33};
    R.insert(R.end(), Data.begin(), Data.end());
    Area.append(R.begin(), R.end());
  };
  // Record writes LengthByte as given and does not check it against Data. It must be 8 fixed bytes
  // plus the data size, or a walk by length misses the next record. Here that is 8 + 0, with not
  // even a format byte. Date and time are BCD: month 12, day 27, 11:22:33.
  Record(0x17, 8, 0x17, {});                                                     // system boot
  // 0x90 is the flag in bit 7 plus a length of 0x10 in the low seven bits: 8 fixed bytes, format,
  // 2-byte handle, 4-byte counter and one spare zero byte make 16. A walk that does not mask bit 7
  // would step 144 bytes.
  Record(0x01, 0x90, 0x63, Join({{3}, Le(0x0011, 2), Le(7, 4), {0}}));          // read, 16 bytes
  // Year 0x64 is 100 as a plain number, one above the 0x63 (99) of the previous record, so the two
  // stand on either side of the limit for a printable year. Length: 8 + 1 + 4 + 4 = 17.
  Record(0x08, 17, 0x64, Join({{4}, Le(0x00000001, 4), Le(0x00000080, 4)}));    // year "error"
  // Several bits in each doubleword, where the record before has one: 0, 3 and 24 in the first, 0,
  // 7 and 31 in the second, so both ends of a bitmap are covered.
  Record(0x08, 17, 0x26, Join({{4}, Le(0x01000009, 4), Le(0x80000081, 4)}));    // POST bitmaps
  // Format 5 carries one doubleword and no counter: 8 + 1 + 4 = 13.
  Record(0x10, 13, 0x26, Join({{5}, Le(16, 4)}));                               // management type
  // Format 6 adds a counter, here 2, after the type. 0x00010003 needs the whole doubleword; its
  // low 16 bits alone would read as 3.
  Record(0x10, 17, 0x26, Join({{6}, Le(0x00010003, 4), Le(2, 4)}));
  // 0x0011 is the handle of the memory device in EveryType.
  Record(0x02, 11, 0x26, Join({{1}, Le(0x0011, 2)}));                           // handle
  Record(0x07, 13, 0x26, Join({{2}, Le(5, 4)}));                                // counter
  // Unlike the first record, this one has a format byte, whose value 0 says that nothing follows:
  // 8 + 1 = 9.
  Record(0x16, 9, 0x26, {0});                                                   // no standard data
  // Both the record type 0x80 and the format 0x90 lie in the ranges from 0x80 up that the standard
  // leaves to vendors.
  Record(0x80, 9, 0x26, {0x90});                                                // OEM format
  // Keep this record last, since type 0xFF ends the log and records after it would not count as
  // part of it.
  Record(0xFF, 8, 0x26, {});                                                    // end of log
  // The area is 16 + 138 = 154 bytes, many of them zero, so callers must take its length from
  // size() and not from a terminator.
  return Area;
}

// Every structure type of the SMBIOS standard 0-43, an undefined type 44, and 126 and 127, with
// fields that decode (the type 15 log area lies at LogOffset in the dump file).
inline std::vector<Structure> EveryType(uint32_t LogOffset = 0, uint16_t LogLength = 0) {
  // In the table below, types 0 to 44 stand at the index equal to their type, which callers use,
  // as in EveryType(...)[15]; 126 and 127 follow, with 127 last for back(). Handles equal the type
  // except for 127, and structures refer to each other by them: the memory device names array
  // 0x0010, the fan probe 0x001C. LogOffset and LogLength fill fixed-width fields, so a table can
  // be measured with zeros and rebuilt with real values at the same size. The battery date packs
  // year - 1980, month and day: 46, 12, 27 is 2026-12-27.
  std::vector<uint8_t> Zero16(16, 0);
  return {
      {0, 0x0000,
       Join({{1, 2}, Le(0xE800, 2), {3, 0x3F}, Le(0x08098890ull | 1u << 19 | 1u << 11, 8), {0x03, 0x1C, 2, 8, 1, 4},
             Le(0x0010, 2)}),
       {"Qor Firmware", "1.2.3", "12/27/2026"}},
      {1, 0x0001, Join({{1, 2, 3, 4}, {0x5A, 0x5A, 0x5A, 0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0x06, 5, 6}}),
       {"Vyr", "Virtual Machine", "1.0", "SN-0001", "SKU-7", "Family-V"}},
      {2, 0x0002, Join({{1, 2, 3, 4, 5, 0x09, 6}, Le(0x0003, 2), {0x0A, 0}}),
       {"Vyr", "Board", "1.0", "B-1", "Asset-2", "Slot A"}},
      {3, 0x0003, Join({{1, 0x83, 2, 3, 4, 0x03, 0x03, 0x03, 0x03}, Le(0x00001234, 4), {2, 1, 0, 0, 5}}),
       {"Vyr", "1.0", "C-1", "Asset-3", "Chassis SKU"}},
      {4, 0x0004,
       Join({{1, 0x03, 0xFE, 2}, Le(0x000306C3, 8), {3, 0x8C}, Le(100, 2), Le(3000, 2), Le(2000, 2), {0x41, 0x2B},
             Le(0x0007, 2), Le(0x0008, 2), Le(0xFFFF, 2), {4, 5, 6}, {4, 4, 8}, Le(0x00EC, 2), Le(0x0101, 2),
             Le(4, 2), Le(4, 2), Le(8, 2)}),
       {"CPU 0", "Vyr", "Virtual CPU", "P-SN", "P-Asset", "P-Part"}},
      {5, 0x0005, Join({{3, 0x04, 3, 3, 0x0B}, Le(0x0004, 2), Le(0x0104, 2), {0x02, 2}, Le(0x0006, 2), Le(0x0016, 2), {0x04}}), {}},
      {6, 0x0006, Join({{1, 0x01, 70}, Le(0x0104, 2), {0x85, 0x05, 0x00}}), {"DIMM Socket 0"}},
      {7, 0x0007,
       Join({{1}, Le(0x0180, 2), Le(0x0200, 2), Le(0x0200, 2), Le(0x0020, 2), Le(0x0020, 2), {0, 5, 5, 7}, Le(0x200, 4),
             Le(0x200, 4)}),
       {"L1 Cache"}},
      {8, 0x0008, {1, 0x0F, 2, 0x0F, 0x0E}, {"J1", "PS/2 Mouse"}},
      {9, 0x0009, Join({{1, 0xAA, 0x0D, 3, 4}, Le(5, 2), {0x04, 0x01}, Le(0, 2), {0, 0x08}}), {"PCIE5"}},
      {10, 0x000A, {0x83, 1, 0x05, 2}, {"Video", "Ethernet"}},
      {11, 0x000B, {2}, {"OEM one", "OEM two"}},
      {12, 0x000C, {1}, {"Jumper: none"}},
      {13, 0x000D, Join({{2, 1}, std::vector<uint8_t>(15, 0), {1}}), {"en|US|iso8859-1", "fr|FR|iso8859-1"}},
      {14, 0x000E, Join({{1, 17}, Le(0x0011, 2), {6}, Le(0x0006, 2)}), {"Memory"}},
      {15, 0x000F,
       Join({Le(LogLength, 2), Le(0, 2), Le(16, 2), {3, 0x01}, Le(0x00000042, 4), Le(LogOffset, 4), {1, 2, 2},
             {0x01, 0x03, 0x17, 0x00}}),
       {}},
      {16, 0x0010, Join({{3, 3, 3}, Le(0x00100000, 4), Le(0xFFFE, 2), Le(1, 2), Le(0, 8)}), {}},
      {17, 0x0011,
       Join({Le(0x0010, 2), Le(0xFFFE, 2), Le(64, 2), Le(64, 2), Le(1024, 2), {0x09, 0, 1, 2, 0x1A}, Le(0x0080, 2),
             Le(2400, 2), {3, 4, 5, 6, 1}, Le(0, 4), Le(2400, 2), Le(1200, 2), Le(1200, 2), Le(1200, 2)}),
       {"DIMM 0", "BANK 0", "Vyr", "S-17", "A-17", "M-1"}},
      {18, 0x0012, Join({{3, 2, 2}, Le(0, 4), Le(0x80000000, 4), Le(0x80000000, 4), Le(0x80000000, 4)}), {}},
      {19, 0x0013, Join({Le(0, 4), Le(0x000FFFFF, 4), Le(0x0010, 2), {1}, Le(0, 8), Le(0, 8)}), {}},
      {20, 0x0014, Join({Le(0, 4), Le(0x000FFFFF, 4), Le(0x0011, 2), Le(0x0013, 2), {1, 0, 0}, Le(0, 8), Le(0, 8)}), {}},
      {21, 0x0015, {3, 4, 3}, {}},
      {22, 0x0016,
       Join({{1, 2, 3, 4, 5, 6}, Le(4000, 2), Le(12000, 2), {6, 5}, Le(0x1234, 2), Le((46 << 9) | (12 << 5) | 27, 2),
             {7, 1}, Le(0, 4)}),
       {"Bay 1", "Vyr", "2026-12-27", "BAT-1", "Cell", "3.1", "LION"}},
      {23, 0x0017, Join({{0x2B}, Le(0xFFFF, 2), Le(0xFFFF, 2), Le(0xFFFF, 2), Le(0xFFFF, 2)}), {}},
      {24, 0x0018, {0x5A}, {}},
      {25, 0x0019, {0x12, 0x27, 0x23, 0x59, 0x59}, {}},
      {26, 0x001A, Join({{1, 0x63}, Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0, 4), Le(0x8000, 2)}),
       {"CPU Core"}},
      {27, 0x001B, Join({Le(0x001C, 2), {0x63, 1}, Le(0, 4), Le(0x8000, 2), {1}}), {"CPU Fan"}},
      {28, 0x001C, Join({{1, 0x63}, Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0, 4), Le(0x8000, 2)}),
       {"CPU Die"}},
      {29, 0x001D, Join({{1, 0x67}, Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0, 4), Le(0x8000, 2)}),
       {"Board"}},
      {30, 0x001E, {1, 0x03}, {"Vyr Remote"}},
      {31, 0x001F, std::vector<uint8_t>(0x1C - 4, 0), {}},
      {32, 0x0020, {0, 0, 0, 0, 0, 0, 0}, {}},
      {33, 0x0021, Join({{3, 2, 2}, Le(0, 4), Le(0x8000000000000000ull, 8), Le(0x8000000000000000ull, 8), Le(0x80000000, 4)}), {}},
      {34, 0x0022, Join({{1, 4}, Le(0x290, 4), {3}}), {"LM78-1"}},
      {35, 0x0023, Join({{1}, Le(0x0022, 2), Le(0x001A, 2), Le(0x0024, 2)}), {"Component"}},
      {36, 0x0024, Join({Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2), Le(0x8000, 2)}), {}},
      {37, 0x0025, Join({{3, 8, 2}, {2}, Le(0x0011, 2), {2}, Le(0x0012, 2)}), {}},
      {38, 0x0026, Join({{1, 0x20, 0x20, 0xFF}, Le(0xCA2, 8), {0, 0}}), {}},
      {39, 0x0027, Join({{1, 1, 2, 3, 4, 5, 6, 7}, Le(0x8000, 2), Le(0x11A2, 2), Le(0xFFFF, 2), Le(0xFFFF, 2), Le(0xFFFF, 2)}),
       {"PSU Bay", "PSU", "Vyr", "PSU-SN", "PSU-A", "PSU-M", "1.0"}},
      {40, 0x0028, Join({{2}, {6}, Le(0x0000, 2), {5, 1, 0x42}, {5}, Le(0x0001, 2), {4, 0}}), {"Extra"}},
      {41, 0x0029, Join({{1, 0x83, 1}, Le(0, 2), {0, 0x10}}), {"Onboard Video"}},
      {42, 0x002A, {0x40, 0}, {}},
      {43, 0x002B, Join({{'V', 'Y', 'R', 0, 2, 0}, Le(0x00010002, 4), Le(0, 4), {1}, Le(0x08, 8), Le(0, 4)}), {"TPM 2.0"}},
      {44, 0x002C, {}, {}},
      {126, 0x007E, {0}, {}},
      {127, 0xFEFF, {}, {}},
  };
}

}  // namespace smbios_fixture

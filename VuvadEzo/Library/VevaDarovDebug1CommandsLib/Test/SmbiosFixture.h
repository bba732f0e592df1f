// SMBIOS fixture files in dmidecode's --dump-bin layout (entry point at 0, structure table at
// 0x20), written by the tests: structures from type, handle, formatted bytes and strings, both
// entry-point kinds with their checksums, and the damage the tests need. Host test code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smbios_fixture {

struct Structure {
  uint8_t Type;
  uint16_t Handle;
  std::vector<uint8_t> Fields;       // the formatted area after the 4-byte header
  std::vector<std::string> Strings;  // numbered from 1
  int LengthOverride = -1;           // byte 1 as given instead of 4 + Fields.size()
};

inline std::string StructureBytes(const Structure &S) {
  std::string Out;
  Out += static_cast<char>(S.Type);
  Out += static_cast<char>(S.LengthOverride >= 0 ? S.LengthOverride : 4 + S.Fields.size());
  Out += static_cast<char>(S.Handle & 0xFF);
  Out += static_cast<char>(S.Handle >> 8);
  Out.append(S.Fields.begin(), S.Fields.end());
  for (const std::string &Text : S.Strings) {
    Out += Text;
    Out += '\0';
  }
  if (S.Strings.empty()) Out += '\0';
  Out += '\0';
  return Out;
}

inline std::string TableBytes(const std::vector<Structure> &Structures) {
  std::string Out;
  for (const Structure &S : Structures) Out += StructureBytes(S);
  return Out;
}

inline uint8_t Checksum(const std::string &Bytes, size_t From, size_t Count) {
  uint8_t Sum = 0;
  for (size_t Index = From; Index < From + Count; Index++) Sum = static_cast<uint8_t>(Sum + static_cast<uint8_t>(Bytes[Index]));
  return static_cast<uint8_t>(0x100 - Sum);
}

inline void PutLe(std::string &Bytes, size_t At, uint64_t Value, int Count) {
  for (int Index = 0; Index < Count; Index++) Bytes[At + Index] = static_cast<char>(Value >> (8 * Index));
}

// A 2.x dump: Count structures announced, the table's length as given (default: Table's size),
// then Tail (a log area, say) after the table.
inline std::string Dump2(uint8_t Major, uint8_t Minor, const std::string &Table, uint16_t Count, int TableLength = -1,
                         const std::string &Tail = "") {
  std::string Out(0x20, '\0');
  Out.replace(0, 4, "_SM_");
  Out[5] = 0x1F;
  Out[6] = static_cast<char>(Major);
  Out[7] = static_cast<char>(Minor);
  PutLe(Out, 0x08, 0x100, 2);  // maximum structure size
  Out.replace(0x10, 5, "_DMI_");
  PutLe(Out, 0x16, TableLength >= 0 ? TableLength : Table.size(), 2);
  PutLe(Out, 0x18, 0x20, 4);
  PutLe(Out, 0x1C, Count, 2);
  Out[0x1E] = static_cast<char>(Major << 4 | (Minor & 0x0F));
  Out[0x15] = static_cast<char>(Checksum(Out, 0x10, 0x0F));
  Out[4] = static_cast<char>(Checksum(Out, 0, 0x1F));
  return Out + Table + Tail;
}

// A 3.0 dump with the table's maximum size as given (default: Table's size).
inline std::string Dump3(uint8_t Major, uint8_t Minor, const std::string &Table, int64_t MaximumSize = -1,
                         const std::string &Tail = "") {
  std::string Out(0x20, '\0');
  Out.replace(0, 5, "_SM3_");
  Out[6] = 0x18;
  Out[7] = static_cast<char>(Major);
  Out[8] = static_cast<char>(Minor);
  Out[0x0A] = 1;
  PutLe(Out, 0x0C, MaximumSize >= 0 ? MaximumSize : Table.size(), 4);
  PutLe(Out, 0x10, 0x20, 8);
  Out[5] = static_cast<char>(Checksum(Out, 0, 0x18));
  return Out + Table + Tail;
}

inline std::vector<uint8_t> Le(uint64_t Value, int Count) {
  std::vector<uint8_t> Out;
  for (int Index = 0; Index < Count; Index++) Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  return Out;
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const std::vector<uint8_t> &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// A small platform: BIOS, system, baseboard, chassis, processor, a memory device, a structure
// without strings, and the end of the table.
inline std::vector<Structure> SmallPlatform() {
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

}  // namespace smbios_fixture

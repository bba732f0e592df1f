// SMBIOS fixture files in dmidecode's --dump-bin layout (entry point at 0, structure table at
// 0x20), written by the tests: structures from type, handle, formatted bytes and strings, both
// entry-point kinds with their checksums, the damage the tests need, and the structures a setup
// banner reads (firmware, system, processor, memory ranges). Host test code.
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

// Type 0 (firmware information, 2.4 layout) whose version is string 2 (VersionString 0: none).
inline Structure FirmwareInformation(uint16_t Handle, const std::string &Version, uint8_t VersionString = 2) {
  return {0, Handle, Join({{1, VersionString}, Le(0xE800, 2), {3, 0x3F}, Le(0x08098890, 8), {0x03, 0x0C, 2, 8, 0xFF, 0xFF}}),
          {"Qor Firmware", Version, "12/27/2026"}};
}

// Type 1 (system information, 2.4 layout) whose product name is string 2, or ProductString.
inline Structure SystemInformation(uint16_t Handle, const std::string &ProductName, uint8_t ProductString = 2) {
  return {1, Handle, Join({{1, ProductString, 3, 4}, std::vector<uint8_t>(16, 0x5A), {0x06, 0, 0}}),
          {"Vyr", ProductName, "1.0", "SN-0001"}};
}

// Type 4 (processor information, 2.3 layout): version string 3, current speed in MHz, and the
// status byte's socket-populated bit (0x40) with the processor enabled (1).
inline Structure ProcessorInformation(uint16_t Handle, const std::string &Version, uint16_t CurrentMhz, bool Populated) {
  return {4, Handle,
          Join({{1, 0x03, 0x01, 2}, Le(0x000306C3, 8), {3, 0x8C}, Le(100, 2), Le(3000, 2), Le(CurrentMhz, 2),
                {static_cast<uint8_t>(Populated ? 0x41 : 0x00), 0x01}, Le(0xFFFF, 2), Le(0xFFFF, 2), Le(0xFFFF, 2),
                {0, 0, 0}}),
          {"CPU " + std::to_string(Handle), "Vyr", Version}};
}

// Type 19 (memory array mapped address) of the range StartKib-EndKib (inclusive, in KiB), in the
// 2.7 layout with zero extended addresses.
inline Structure MemoryRange(uint16_t Handle, uint32_t StartKib, uint32_t EndKib) {
  return {19, Handle, Join({Le(StartKib, 4), Le(EndKib, 4), Le(0x0010, 2), {1}, Le(0, 8), Le(0, 8)}), {}};
}

// Type 19 whose addresses are the extended ones, in bytes (the 32-bit start reads 0xFFFFFFFF).
inline Structure ExtendedMemoryRange(uint16_t Handle, uint64_t StartByte, uint64_t EndByte) {
  return {19, Handle, Join({Le(0xFFFFFFFF, 4), Le(0xFFFFFFFF, 4), Le(0x0010, 2), {1}, Le(StartByte, 8), Le(EndByte, 8)}), {}};
}

// Structure S cut to its first Length bytes of formatted area (header included), strings kept.
inline Structure Shortened(Structure S, size_t Length) {
  S.Fields.resize(Length - 4);
  return S;
}

inline Structure EndOfTable(uint16_t Handle = 0xFEFF) { return {127, Handle, {}, {}}; }

// A machine as a setup banner shows it: firmware "1.2.3", system "Vyr Virtual Machine", three
// processors (2600 and 805 MHz populated, the third not), 2 GiB below 4 GiB and an extended 2 GiB
// above, the end of the table.
inline std::vector<Structure> BannerPlatform() {
  return {FirmwareInformation(0x0000, "1.2.3"),
          SystemInformation(0x0001, "Vyr Virtual Machine"),
          ProcessorInformation(0x0004, "Vyr Virtual CPU A", 2600, true),
          ProcessorInformation(0x0005, "Vyr Virtual CPU B", 805, true),
          ProcessorInformation(0x0006, "Vyr Virtual CPU C", 3000, false),
          MemoryRange(0x0013, 0, 0x1FFFFF),
          ExtendedMemoryRange(0x0014, 0x100000000ull, 0x17FFFFFFFull),
          EndOfTable()};
}

}  // namespace smbios_fixture

// Places a dump-layout SMBIOS file in memory: the table address and checksums of its entry point,
// and the log-area addresses of its type-15 structures, moved to where the bytes now lie. The
// structure walk is bounded by the table's own limit and by the file, so damaged files (the
// tests use them) are placed as they are.
#include <cstring>

#include "TestbedSmbios.h"

namespace testbed {

namespace {

constexpr size_t kTableOffset = 0x20;

UINT8 Checksum(const UINT8 *Bytes, size_t Count) {
  UINT8 Sum = 0;
  for (size_t Index = 0; Index < Count; Index++) Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  return static_cast<UINT8>(0x100 - Sum);
}

void PutLe(UINT8 *At, UINT64 Value, int Count) {
  for (int Index = 0; Index < Count; Index++) At[Index] = static_cast<UINT8>(Value >> (8 * Index));
}

UINT64 GetLe(const UINT8 *At, int Count) {
  UINT64 Value = 0;
  for (int Index = Count - 1; Index >= 0; Index--) Value = Value << 8 | At[Index];
  return Value;
}

// Moves the log-area address of each type-15 structure with access method 3 (a 32-bit physical
// address) from a file offset to Base + that offset.
void RelocateLogAreas(UINT8 *Memory, size_t TableEnd, UINT64 Base) {
  size_t At = kTableOffset;
  while (At + 4 <= TableEnd) {
    UINT8 Type = Memory[At];
    UINT8 Length = Memory[At + 1];
    if (Length < 4 || At + Length > TableEnd) return;
    if (Type == 15 && Length >= 0x14 && Memory[At + 0x0A] == 3) {
      PutLe(&Memory[At + 0x10], Base + GetLe(&Memory[At + 0x10], 4), 4);
    }
    if (Type == 127) return;
    size_t Next = At + Length;
    while (Next + 1 < TableEnd && (Memory[Next] != 0 || Memory[Next + 1] != 0)) Next++;
    At = Next + 2;
  }
}

}  // namespace

bool PlaceSmbiosImage(const std::string &Image, UINT8 *Memory, PlacedSmbios &Out, std::string &Error) {
  if (Image.size() < kTableOffset) {
    Error = "shorter than an entry point and its table";
    return false;
  }
  std::memcpy(Memory, Image.data(), Image.size());
  UINT64 Base = reinterpret_cast<UINTN>(Memory);
  if (std::memcmp(Memory, "_SM3_", 5) == 0) {
    UINT8 Length = Memory[6];
    if (Length < 0x18 || Length > kTableOffset) {
      Error = "3.0 entry point length out of range";
      return false;
    }
    PutLe(&Memory[0x10], Base + kTableOffset, 8);
    size_t End = kTableOffset + GetLe(&Memory[0x0C], 4);
    RelocateLogAreas(Memory, End < Image.size() ? End : Image.size(), Base);
    Memory[5] = 0;
    Memory[5] = Checksum(Memory, Length);
    Out.Is3 = true;
  } else if (std::memcmp(Memory, "_SM_", 4) == 0) {
    UINT8 Length = Memory[5];
    if (Length < 0x1F || Length > kTableOffset) {
      Error = "2.x entry point length out of range";
      return false;
    }
    PutLe(&Memory[0x18], Base + kTableOffset, 4);
    size_t End = kTableOffset + GetLe(&Memory[0x16], 2);
    RelocateLogAreas(Memory, End < Image.size() ? End : Image.size(), Base);
    Memory[0x15] = 0;
    Memory[0x15] = Checksum(&Memory[0x10], 0x0F);
    Memory[4] = 0;
    Memory[4] = Checksum(Memory, Length);
    Out.Is3 = false;
  } else {
    Error = "no \"_SM_\" or \"_SM3_\" anchor at offset 0";
    return false;
  }
  Out.EntryPoint = Memory;
  return true;
}

}  // namespace testbed

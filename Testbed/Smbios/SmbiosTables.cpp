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
  for (const SmbiosStructureSpan &S : WalkSmbiosStructures(Memory, kTableOffset, TableEnd)) {
    UINT8 *At = &Memory[S.Offset];
    if (At[0] == 15 && S.Length >= 0x14 && At[0x0A] == 3) {
      PutLe(&At[0x10], Base + GetLe(&At[0x10], 4), 4);
    }
  }
}

}  // namespace

std::vector<SmbiosStructureSpan> WalkSmbiosStructures(const UINT8 *Bytes, size_t Start, size_t End) {
  std::vector<SmbiosStructureSpan> Spans;
  size_t At = Start;
  while (At + 4 <= End) {
    UINT8 Length = Bytes[At + 1];
    if (Length < 4 || At + Length > End) break;
    size_t Next = At + Length;
    while (Next + 1 < End && (Bytes[Next] != 0 || Bytes[Next + 1] != 0)) Next++;
    bool Terminated = Next + 1 < End;
    Spans.push_back({At, Length, (Terminated ? Next + 2 : End) - At, Terminated});
    if (!Terminated || Bytes[At] == 127) break;
    At = Next + 2;
  }
  return Spans;
}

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
    Out.TableEnd = End < Image.size() ? End : Image.size();
    RelocateLogAreas(Memory, Out.TableEnd, Base);
    Out.Major = Memory[7];
    Out.Minor = Memory[8];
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
    Out.TableEnd = End < Image.size() ? End : Image.size();
    RelocateLogAreas(Memory, Out.TableEnd, Base);
    Out.Major = Memory[6];
    Out.Minor = Memory[7];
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

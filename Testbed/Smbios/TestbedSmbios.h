// The testbed's SMBIOS tables: a file in dmidecode's --dump-bin layout (entry point at offset 0,
// "_SM_" or "_SM3_"; structure table at 0x20; optionally a type-15 log area after the table whose
// address field holds its file offset) placed in memory below 4 GiB. Host code.
#pragma once

#include <Uefi.h>

#include <Protocol/Smbios.h>

#include <string>
#include <vector>

namespace testbed {

struct PlacedSmbios {
  bool Is3 = false;     // "_SM3_" (64-bit entry point)
  VOID *EntryPoint = nullptr;
  UINT8 Major = 0;      // the entry point's SMBIOS version
  UINT8 Minor = 0;
  size_t TableEnd = 0;  // offset in the placed bytes where the structure table ends (its own limit or the file's)
};

// One structure of a table: where it starts, its formatted length and its whole size with the
// string set; Terminated is FALSE when the table ends before the string set's double NUL.
struct SmbiosStructureSpan {
  size_t Offset;
  UINT8 Length;
  size_t Size;
  bool Terminated;
};

// Walks the structures of Bytes from Start to End: it stops at a structure under 4 bytes, one
// whose formatted part leaves the table, after a string set the table cuts off, and after the
// end-of-table structure (type 127), which is included.
std::vector<SmbiosStructureSpan> WalkSmbiosStructures(const UINT8 *Bytes, size_t Start, size_t End);

// Copies Image (the file's bytes) to Memory (at least Image.size() bytes, below 4 GiB), sets the
// entry point's table address to Memory + 0x20 and its checksums, and moves the address of every
// type-15 log area with access method 3 from its file offset to the same offset in Memory.
// FALSE (with Error) when the file is no dump: too short, no anchor, an entry-point length that
// does not fit.
bool PlaceSmbiosImage(const std::string &Image, UINT8 *Memory, PlacedSmbios &Out, std::string &Error);

// The records the testbed's EFI_SMBIOS_PROTOCOL hands out: every whole structure (string set
// terminated inside its table) of the placed tables, in table order; a structure whose handle is
// 0xFFFE or already taken by an earlier record is left out, so a walk by handle always ends.
void SetSmbiosRecords(const std::vector<PlacedSmbios> &Tables);
const std::vector<EFI_SMBIOS_TABLE_HEADER *> &SmbiosRecords();

// The protocol: GetNext walks SmbiosRecords() by handle; Add, UpdateString and Remove answer
// EFI_UNSUPPORTED (the machine's tables are read-only).
extern EFI_SMBIOS_PROTOCOL gTestbedSmbios;

}  // namespace testbed

// The testbed's SMBIOS tables: a file in dmidecode's --dump-bin layout (entry point at offset 0,
// "_SM_" or "_SM3_"; structure table at 0x20; optionally a type-15 log area after the table whose
// address field holds its file offset) placed in memory below 4 GiB. Host code.
#pragma once

#include <Uefi.h>

#include <string>

namespace testbed {

struct PlacedSmbios {
  bool Is3 = false;     // "_SM3_" (64-bit entry point)
  VOID *EntryPoint = nullptr;
};

// Copies Image (the file's bytes) to Memory (at least Image.size() bytes, below 4 GiB), sets the
// entry point's table address to Memory + 0x20 and its checksums, and moves the address of every
// type-15 log area with access method 3 from its file offset to the same offset in Memory.
// FALSE (with Error) when the file is no dump: too short, no anchor, an entry-point length that
// does not fit.
bool PlaceSmbiosImage(const std::string &Image, UINT8 *Memory, PlacedSmbios &Out, std::string &Error);

}  // namespace testbed

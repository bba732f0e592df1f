// The machine's state file: what survives from one run of a machine to the next (non-volatile
// variables, the clock offset SetTime chose, the high half of the monotonic count).
//
// Layout (little-endian):
//   "QORSTATE" (8 bytes), version (u32, 1), variable count (u32),
//   clock offset in nanoseconds (i128), time zone (i16), daylight (u8), reserved (u8),
//   high monotonic count (u32), then per variable:
//     vendor GUID (16), attributes (u32), name size in bytes with its NUL (u32), data size (u32),
//     name (UCS-2, NUL-terminated), data;
//   and last the CRC-32 of everything before it (u32).
// The file is replaced atomically: written to a temporary file beside it, flushed, renamed.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VariableStore.h"

namespace testbed {

struct MachineState {
  std::vector<Variable> Variables;  // non-volatile ones only
  __int128 ClockOffsetNanoseconds = 0;  // years apart do not fit 64-bit nanoseconds
  int16_t TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  uint8_t Daylight = 0;
  uint32_t HighMonotonicCount = 0;
};

std::vector<uint8_t> EncodeMachineState(const MachineState &State);
// EFI_VOLUME_CORRUPTED for anything that is not a well-formed state of this version.
EFI_STATUS DecodeMachineState(const uint8_t *Bytes, size_t Size, MachineState *State);

// Reads Path into *State; EFI_NOT_FOUND when there is no such file (a first run).
EFI_STATUS ReadMachineStateFile(const std::string &Path, MachineState *State);
EFI_STATUS WriteMachineStateFile(const std::string &Path, const MachineState &State);

// Replace Path by Bytes through a temporary file in the same directory and a rename, so readers
// see the old or the new contents, never a mix; Durable adds fsync of the file and directory.
EFI_STATUS ReplaceFile(const std::string &Path, const std::vector<uint8_t> &Bytes, bool Durable);

// Removes the temporary files ReplaceFile leaves beside Path when a run is killed between writing
// and renaming one ("<Path>.tmp.<pid>" of a process that no longer runs).
void RemoveStaleTemporaries(const std::string &Path);

// Moves a damaged state file aside for inspection: to "<Path>.damaged", or when that is taken by
// an earlier one, to the first free "<Path>.damaged.<n>" (n = 1, 2, ...), so that no kept copy is
// ever overwritten. The name it was kept as; empty when it could not be moved.
std::string KeepDamagedFile(const std::string &Path);

}  // namespace testbed

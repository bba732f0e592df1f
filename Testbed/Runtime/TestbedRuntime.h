// What the rest of the testbed (and native tests) may ask of the runtime part beyond the
// services in the runtime table. Host code.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

class VariableStore;

// The last ResetSystem call of this machine.
struct ResetRecord {
  bool Requested = false;
  EFI_RESET_TYPE Type = EfiResetCold;
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Data;
};
const ResetRecord &LastReset();
void ClearLastReset();
// "cold", "warm", "shutdown", "platform-specific".
const char *ResetTypeName(EFI_RESET_TYPE Type);

// Called by ResetSystem when the configuration does not let it return; it must end the run (or
// unwind out of the image). Without one, ResetSystem prints the reset on stderr and exits the
// process: status 0 for a reset with EFI_SUCCESS, 1 otherwise.
using ResetHandler = void (*)(const ResetRecord &Reset);
void SetResetHandler(ResetHandler Handler);

// Where GetTime takes "now" from, in nanoseconds since 1970-01-01 00:00:00 UTC; nullptr: the
// host's clock, or on a machine with a virtual clock 2025-01-01 00:00:00 plus the boot part's
// machine time (standing still when that part is not linked).
using WallClock = int64_t (*)();
void SetWallClock(WallClock Clock);

// The running machine's variable store (nullptr before InstallRuntimeServices).
VariableStore *Variables();

// The variable-lock protocol (VariableLock.cpp; InstallVariableLock is in Testbed/Machine.h).
// Locks take effect when the end-of-DXE event group is signalled.
bool EndOfDxeReached();
// For the variable services: forgets the previous machine's locks; true when a write to the
// variable must answer EFI_WRITE_PROTECTED.
void ResetVariableLocks(EFI_BOOT_SERVICES *Bs);
bool VariableWriteProtected(const CHAR16 *Name, const EFI_GUID *Guid);

}  // namespace testbed

// Consistent names of device paths the fuzzer makes (any handle's path reaches the naming): the
// validity check, the hardware-only path and every node serialiser on short, long and unaligned
// nodes. The table holds the input's own hardware-only path, so the nodes are always walked.
#include <cstdint>
#include <cstring>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Testbed/Core.h>
#include <TestSupport/FuzzMachine.h>

#include "../ConsistMappingInternal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The machine lives until the process ends; what it holds is not a leak of the naming.
  __lsan::ScopedDisabler Disabled;
  testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
  testbed::test::StartFuzzMachine(Config, {UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 4096) {
    return 0;
  }
  // An odd offset inside the buffer, so that unaligned reads are exercised.
  std::vector<uint8_t> Bytes(Size + 1);
  std::memcpy(Bytes.data() + 1, Data, Size);
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data() + 1);
  // Paths carry no size: a handle's path is trusted to end, so only paths that end inside the
  // input are named.
  if (Size < 4 || !IsDevicePathValid(Path, Size)) {
    return 0;
  }
  EFI_DEVICE_PATH_PROTOCOL *Empty[1] = {nullptr};
  if (ShellCommandConsistMapName(Path, Empty) != nullptr) {
    __builtin_trap();  // nothing is in an empty table
  }
  EFI_DEVICE_PATH_PROTOCOL *Table[2] = {ConsistHardwarePath(Path), nullptr};
  if (Table[0] == nullptr) {
    return 0;
  }
  CHAR16 *Name = ShellCommandConsistMapName(Path, Table);
  if (Name != nullptr) {
    FreePoolBuffer(Name);
  }
  FreePoolBuffer(Table[0]);
  return 0;
}

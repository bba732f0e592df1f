// What library tests, fuzz targets and benchmarks build their machine from: the constructor type
// and the machine's settings. Host test code.
#pragma once

#include <Uefi.h>

#include <Testbed/Core.h>
#include <Testbed/Machine.h>

namespace testbed::test {

// A library's constructor or destructor, as the generated entry code calls it.
using LibraryConstructor = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The machine of library tests: 64 MiB of memory, otherwise the defaults.
inline MachineConfig LibraryMachineConfig() {
  MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  return Config;
}

}  // namespace testbed::test

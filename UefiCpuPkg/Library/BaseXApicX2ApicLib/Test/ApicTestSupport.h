// What the local-APIC tests share: a machine of the given processors with the PM timer on a
// stepped clock (delays end at once and measure exactly), and CPUID answers by vendor.
#pragma once

#include <PiPei.h>

#include <Testbed/Devices.h>
#include <Testbed/PmTimer.h>
#include <Testbed/Processors.h>

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace apictest {

namespace dev = testbed::devices;

inline void StartMachine(const std::vector<dev::ProcessorConfig> &Processors) {
  dev::ResetDevices();
  dev::SetProcessors(Processors);
  AcpiTimerLibConstructor(nullptr, nullptr);
  dev::SetPmTimerStep(1000);
}

// CPUID 0 of an Intel or an AMD processor reporting MaxLeaf.
inline void SetVendor(bool Amd, uint32_t MaxLeaf) {
  if (Amd) {
    dev::SetCpuid(0, 0, {MaxLeaf, 0x68747541, 0x444D4163, 0x69746E65});
  } else {
    dev::SetCpuid(0, 0, {MaxLeaf, 0x756E6547, 0x6C65746E, 0x49656E69});
  }
}

}  // namespace apictest

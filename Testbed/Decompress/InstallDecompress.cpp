// Puts the decompress protocol on one new handle of the machine.
#include <Testbed/Machine.h>

#include "TestbedDecompress.h"

namespace testbed {

EFI_STATUS InstallDecompress(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_HANDLE Handle = nullptr;
  return Bs->InstallMultipleProtocolInterfaces(&Handle, &gEfiDecompressProtocolGuid, &gDecompress, nullptr);
}

}  // namespace testbed

// Puts both collation protocols on one new handle of the machine.
#include <Testbed/Machine.h>

#include "TestbedCollation.h"

namespace testbed {

EFI_STATUS InstallCollation(const MachineConfig &Config) {
  EFI_BOOT_SERVICES *Bs = BootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_HANDLE Handle = nullptr;
  return Bs->InstallMultipleProtocolInterfaces(&Handle, &gEfiUnicodeCollation2ProtocolGuid, &gCollation2,
                                               &gEfiUnicodeCollationProtocolGuid, &gCollation1, nullptr);
}

}  // namespace testbed

// The early-phase images' timer constructor: takes the host bridge from its own device id
// register and, when the power-management I/O block is not enabled yet, programs its base and
// enables it. The port is read back from the base register at every call: early-phase images
// run in place, where a global written here would not keep its value.
#include <PiPei.h>

#include <HostBridge.h>
#include <Library/DebugLib.h>
#include <Library/PciLib.h>

#include "AcpiTimerLibInternal.h"

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  UINT16 HostBridgeDevId = PciRead16(HOST_BRIDGE_DEVICE_ID_REGISTER);
  CONST HOST_BRIDGE_PM_FUNCTION *Pm = FindHostBridgePmFunction(HostBridgeDevId);
  if (Pm == NULL) {
    DEBUG ((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "AcpiTimerLibConstructor", HostBridgeDevId));
    ASSERT (FALSE);
    return EFI_UNSUPPORTED;
  }
  if ((PciRead8(Pm->EnableRegister) & Pm->EnableBit) == 0) {
    PciAndThenOr32(Pm->PmBaseRegister, Pm->PmBaseAndMask, Pm->PmBaseOrValue);
    PciOr8(Pm->EnableRegister, Pm->EnableBit);
  }
  return EFI_SUCCESS;
}

UINTN InternalAcpiTimerIoAddress(VOID) {
  CONST HOST_BRIDGE_PM_FUNCTION *Pm = FindHostBridgePmFunction(PciRead16(HOST_BRIDGE_DEVICE_ID_REGISTER));
  if (Pm == NULL) {
    return 0;
  }
  return (PciRead32(Pm->PmBaseRegister) & ~(UINT32)BIT0) + ACPI_TIMER_OFFSET;
}

// The DXE images' timer constructor: the power-management base register of the host bridge,
// read through the DXE PCI library (constructed before this one).
#include <Uefi.h>

#include <HostBridge.h>
#include <Library/DebugLib.h>
#include <Library/PciLib.h>

#include "AcpiTimerLibInternal.h"

namespace {
UINTN mAcpiTimerIoAddr;
}  // namespace

UINTN InternalAcpiTimerIoAddress(VOID) { return mAcpiTimerIoAddr; }

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINT16 HostBridgeDevId = InternalHostBridgeDevId();
  CONST HOST_BRIDGE_PM_FUNCTION *Pm = FindHostBridgePmFunction(HostBridgeDevId);
  if (Pm == NULL) {
    DEBUG ((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "AcpiTimerLibConstructor", HostBridgeDevId));
    ASSERT (FALSE);
    return EFI_UNSUPPORTED;
  }
  mAcpiTimerIoAddr = (PciRead32(Pm->PmBaseRegister) & ~(UINT32)BIT0) + ACPI_TIMER_OFFSET;
  return EFI_SUCCESS;
}

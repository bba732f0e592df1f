// Boot maintenance probe: shows the boot maintenance manager's form set (registered by its
// library constructor) through SendForm and writes "BootMaintenanceProbe: SendForm <status>" to
// the debug log.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormBrowser2.h>

EFI_STATUS EFIAPI BootMaintenanceProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  if (!EFI_ERROR(Status)) {
    EFI_GUID BootMaintenance = {0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
    EFI_HII_HANDLE *Handles = HiiGetHandles(&BootMaintenance);
    UINTN Count = 0;
    while (Handles != NULL && Handles[Count] != NULL) {
      Count++;
    }
    Status = Browser->SendForm(Browser, Handles, Count, &BootMaintenance, 0, NULL, NULL);
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
  }
  DebugMessage(DEBUG_INFO, "BootMaintenanceProbe: SendForm %r\n", Status);
  return EFI_SUCCESS;
}

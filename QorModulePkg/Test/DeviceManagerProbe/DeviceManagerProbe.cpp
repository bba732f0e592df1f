// Device manager probe: shows the device manager's form set through SendForm after registering
// one more platform-setup form set ("Late Settings", which the page, built when the image's
// constructors ran, does not list), and writes "DeviceManagerProbe: SendForm <status>" to the
// debug log.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormBrowser2.h>

VOID EFIAPI DeviceManagerTestRegisterLate(VOID);  // DeviceManagerTestDevices.cpp

EFI_STATUS EFIAPI DeviceManagerProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DeviceManagerTestRegisterLate();
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  if (!EFI_ERROR(Status)) {
    EFI_HII_HANDLE *Handles = HiiGetHandles(NULL);
    EFI_GUID DeviceManager = {0x3EBFA8E6, 0x511D, 0x4B5B, {0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27}};
    UINTN Count = 0;
    while (Handles != NULL && Handles[Count] != NULL) {
      Count++;
    }
    Status = Browser->SendForm(Browser, Handles, Count, &DeviceManager, 0, NULL, NULL);
  }
  DebugMessage(DEBUG_INFO, "DeviceManagerProbe: SendForm %r\n", Status);
  return EFI_SUCCESS;
}

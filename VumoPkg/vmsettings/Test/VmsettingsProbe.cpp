// The probe the vmsettings image test runs as its main image: it prints the video configuration
// values the driver set at its entry and the graphics outputs there are (the machine connects its
// display controller only after its drivers, vmsettings among them, have started), then shows
// the platform settings form set through the platform's SendForm and prints its outcome. Lines go
// to the debug log in both releases.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <PlatformPcdTokens.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/GraphicsOutput.h>

#include "../Platform.h"

EFI_STATUS EFIAPI VmsettingsProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DebugMessage(DEBUG_INFO, "VmsettingsProbe: video %ux%u\n", LibPcdGet32(PcdToken(PcdVideoHorizontalResolution)),
               LibPcdGet32(PcdToken(PcdVideoVerticalResolution)));
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &Count, &Handles))) {
    FreePoolBuffer(Handles);
  }
  DebugMessage(DEBUG_INFO, "VmsettingsProbe: %u graphics outputs\n", (UINT32)Count);
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE *Lists = HiiGetHandles(&gPlatformSettingsFileGuid);
  if (Lists == nullptr) {
    DebugMessage(DEBUG_INFO, "VmsettingsProbe: no package list\n");
    return EFI_NOT_FOUND;
  }
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Browser->SendForm(Browser, Lists, 1, &gPlatformConfigGuid, 0, nullptr, &Request);
  DebugMessage(DEBUG_INFO, "VmsettingsProbe: SendForm %r, request %u\n", Status, (UINT32)Request);
  FreePoolBuffer(Lists);
  return Status;
}

// The probe the repairdesk image test runs as its main image: it shows the driver-health
// manager's full list (or, with the argument "configure", the view of the reports that need
// configuration) through the platform's SendForm and prints the outcome to the debug log.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/LoadedImage.h>

#include "../repairdesk.h"

namespace {

BOOLEAN AskedForConfigurationView(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == nullptr || Loaded->LoadOptionsSize < sizeof(CHAR16)) {
    return FALSE;
  }
  CONST CHAR16 *Text = static_cast<CONST CHAR16 *>(Loaded->LoadOptions);
  return Text[Loaded->LoadOptionsSize / sizeof(CHAR16) - 1] == 0 && StrStr(Text, u" configure") != nullptr;
}

}  // namespace

EFI_STATUS EFIAPI RepairdeskProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE *Lists = HiiGetHandles(&gDriverHealthManagerFileGuid);
  if (Lists == nullptr) {
    DebugMessage(DEBUG_INFO, "RepairdeskProbe: no package list\n");
    return EFI_NOT_FOUND;
  }
  EFI_GUID *FormSet =
      AskedForConfigurationView(ImageHandle) ? &gDriverHealthConfigureFormsetGuid : &gDriverHealthListFormsetGuid;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Browser->SendForm(Browser, Lists, 1, FormSet, 0, nullptr, &Request);
  DebugMessage(DEBUG_INFO, "RepairdeskProbe: SendForm %r, request %u\n", Status, (UINT32)Request);
  FreePoolBuffer(Lists);
  return Status;
}

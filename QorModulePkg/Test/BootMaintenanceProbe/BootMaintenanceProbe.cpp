// Boot maintenance probe: shows the boot maintenance manager's form set (registered by its
// library constructor) through SendForm and writes "BootMaintenanceProbe: SendForm <status>" to
// the debug log. With the argument "classes" it first registers nine package lists with a form
// set of the boot-maintenance class, "Driver Set 1" to "Driver Set 9" (the fifth list's first
// form set, "Front Set", has the front-page class instead; its second has the class).
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/LoadedImage.h>

#include "BootMaintenanceProbeStrings.h"
#include "ClassSetForms.h"
#include "FrontSetForms.h"

namespace {

BOOLEAN HasArgument(EFI_HANDLE ImageHandle, CONST CHAR16 *Word) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == NULL) {
    return FALSE;
  }
  return StrStr(static_cast<CONST CHAR16 *>(Loaded->LoadOptions), Word) != NULL;
}

VOID RegisterClassFormSets(VOID) {
  for (UINTN Index = 1; Index <= 9; Index++) {
    EFI_GUID ListGuid = {0x5D1A7E10, 0x2B3C, 0x4D4E, {0x8F, 0x50, 0x61, 0x72, 0x83, 0x94, 0x0A, (UINT8)Index}};
    EFI_HANDLE Owner = NULL;
    gBS->InstallProtocolInterface(&Owner, &ListGuid, EFI_NATIVE_INTERFACE, NULL);
    EFI_HII_HANDLE List = Index == 5 ? HiiAddPackageList(&ListGuid, Owner, FrontSetForms, ClassSetForms,
                                                         BootMaintenanceProbeStrings, NULL)
                                     : HiiAddPackageList(&ListGuid, Owner, ClassSetForms, BootMaintenanceProbeStrings, NULL);
    CHAR16 Title[32];
    PrintToUnicodeBuffer(Title, sizeof(Title), u"Driver Set %d", Index);
    HiiSetString(List, STR_CLASS_TITLE, Title, NULL);
  }
}

}  // namespace

EFI_STATUS EFIAPI BootMaintenanceProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (HasArgument(ImageHandle, u"classes")) {
    RegisterClassFormSets();
  }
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

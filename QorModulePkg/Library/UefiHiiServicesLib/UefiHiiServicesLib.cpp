// Locates the HII protocols once for the whole image.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Looks up the HII protocols through the boot services in its constructor and keeps the interfaces
// in globals, where the string, database and config routing lookups are asserted to succeed and a
// NULL font or image pointer marks that protocol as absent.
EFI_HII_STRING_PROTOCOL *gHiiString = NULL;
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase = NULL;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting = NULL;
EFI_HII_FONT_PROTOCOL *gHiiFont = NULL;
EFI_HII_IMAGE_PROTOCOL *gHiiImage = NULL;

// gBS must already be set when this runs.
EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, NULL, (VOID **) &gHiiString);
  ASSERT_EFI_ERROR (Status);
  Status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **) &gHiiDatabase);
  ASSERT_EFI_ERROR (Status);
  Status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, NULL, (VOID **) &gHiiConfigRouting);
  ASSERT_EFI_ERROR (Status);
  // Font and image are optional: images without them just do not draw.
  if (EFI_ERROR (gBS->LocateProtocol(&gEfiHiiFontProtocolGuid, NULL, (VOID **) &gHiiFont))) {
    // Restores NULL whatever the failed lookup left here, so that callers can test the pointer.
    gHiiFont = NULL;
  }
  if (EFI_ERROR (gBS->LocateProtocol(&gEfiHiiImageProtocolGuid, NULL, (VOID **) &gHiiImage))) {
    gHiiImage = NULL;
  }
  return EFI_SUCCESS;
}

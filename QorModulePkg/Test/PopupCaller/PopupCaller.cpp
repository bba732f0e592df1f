// The pop-up caller: a test image that asks the platform's pop-up service four questions with
// its own messages and writes each answer to the debug log.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiPopup.h>

#include "PopupCallerStrings.h"

// Puts a fixed table of questions to the pop-up service, one after another, and logs the status
// and selection of each. The strings must be registered first, because a question names its
// message by HII handle and string id. The run ends at the first question that fails, and that
// status becomes the image's result.
STATIC EFI_GUID mPopupCallerGuid = {0x71c2d3e4, 0xf5a6, 0x4b7c, {0x8d, 0x9e, 0xaf, 0xb0, 0xc1, 0xd2, 0xe3, 0xf4}};

EFI_STATUS EFIAPI PopupCallerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_HII_POPUP_PROTOCOL *Popup = NULL;
  // Tested before the strings are registered, so this exit has nothing to undo.
  if (EFI_ERROR (gBS->LocateProtocol(&gEfiHiiPopupProtocolGuid, NULL, (VOID **) &Popup))) {
    DebugMessage(DEBUG_INFO, "PopupCaller: no pop-up service\n");
    return EFI_NOT_FOUND;
  }
  EFI_HII_HANDLE Hii = HiiAddPackageList(&mPopupCallerGuid, ImageHandle, PopupCallerStrings, NULL);
  if (Hii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  struct {
    EFI_HII_POPUP_STYLE Style;
    EFI_HII_POPUP_TYPE Type;
    EFI_STRING_ID Message;
    BOOLEAN Wait;
  } CONST Questions[] = {
      {EfiHiiPopupStyleWarning, EfiHiiPopupTypeYesNo, STR_QUESTION, TRUE},
      {EfiHiiPopupStyleError, EfiHiiPopupTypeOk, STR_DISK_FULL, TRUE},
      {EfiHiiPopupStyleInfo, EfiHiiPopupTypeYesNoCancel, STR_CHOOSE, TRUE},
      {EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, STR_NOTICE, FALSE},
  };
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ARRAY_SIZE (Questions) && !EFI_ERROR (Status); Index++) {
    // A marker set before the call: the log shows 255 when no answer was stored, as for the last
    // question, which passes NULL instead of waiting for one.
    EFI_HII_POPUP_SELECTION Selection = (EFI_HII_POPUP_SELECTION) 0xFF;
    Status = Popup->CreatePopup(Popup, Questions[Index].Style, Questions[Index].Type, Hii, Questions[Index].Message,
                                Questions[Index].Wait ? &Selection : NULL);
    DebugMessage(DEBUG_INFO, "PopupCaller: %u %r selection %u\n", (UINT32) Index, Status, (UINT32) Selection);
  }
  // Reached after a failed question as well, so the list does not outlive the image's run.
  HiiRemovePackageList(Hii);
  return Status;
}

// The form gallery: a test image that plays a setup driver. It registers the package list its
// resource section carries (form sets built by formpkg with their strings) on a handle of its
// own with a configuration access over a buffer store, registers two hot keys with the browser,
// and shows the gallery through the platform's SendForm, drawn by whatever display engine is
// installed. When SendForm returns it writes the stored record to the debug log (in both
// releases: the older one builds DEBUG out, so the lines go through DebugMessage).
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>

#include "FormGalleryForms.h"
#include "FormGalleryStrings.h"

#pragma pack(push, 1)
typedef struct {
  UINT8 Enabled;
  UINT8 Delay;
  UINT16 Count;
  UINT8 Mode;
  UINT8 Colour;
  UINT8 Order[3];
  INT8 Signed;
  CHAR16 Name[9];
  EFI_HII_DATE Date;
  UINT8 Spare[8];
} GALLERY_CONFIG;
#pragma pack(pop)
static_assert(sizeof(GALLERY_CONFIG) == CONFIG_SIZE && OFFSET_OF(GALLERY_CONFIG, Count) == CONFIG_COUNT_OFFSET &&
                  OFFSET_OF(GALLERY_CONFIG, Order) == CONFIG_ORDER_OFFSET &&
                  OFFSET_OF(GALLERY_CONFIG, Name) == CONFIG_NAME_OFFSET &&
                  OFFSET_OF(GALLERY_CONFIG, Date) == CONFIG_DATE_OFFSET,
              "the record matches the form set's store");

// The stored date failed to read: 0xFF fields, the year 0x00FF.
STATIC GALLERY_CONFIG mConfig = {1, 25, 7, 1, 5, {1, 2, 3}, -5, u"qor", {0x00FF, 0xFF, 0xFF}, {0}};

// The password exchange: none is set at first.
STATIC CHAR16 mPassword[9];
STATIC BOOLEAN mPasswordSet = FALSE;
STATIC BOOLEAN mPasswordVerified = FALSE;

STATIC EFI_STATUS EFIAPI GalleryExtract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                        EFI_STRING *Progress, EFI_STRING *Results) {
  *Progress = Request;
  if (Request == NULL || !HiiConfigHdrMatches(Request, &CONFIG_GUID, u"GalleryConfig")) {
    return EFI_NOT_FOUND;
  }
  *Results = HiiBlockToConfig(Request, (CONST UINT8 *) &mConfig, sizeof (mConfig));
  return *Results != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

STATIC EFI_STATUS EFIAPI GalleryRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                      EFI_STRING *Progress) {
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, &CONFIG_GUID, u"GalleryConfig")) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = sizeof (mConfig);
  return gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, (UINT8 *) &mConfig, &Size, Progress);
}

STATIC EFI_HII_HANDLE mHii = NULL;

// UEFI's password exchange: an empty text asks whether a password is set (EFI_SUCCESS: none);
// with one set, the next text is checked against it; then the next text becomes the password.
STATIC EFI_STATUS PasswordChanging(EFI_IFR_TYPE_VALUE *Value) {
  if (Value->string == 0) {
    mPasswordVerified = FALSE;
    return EFI_SUCCESS;
  }
  CHAR16 *Text = HiiGetString(mHii, Value->string, NULL);
  if (Text == NULL) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status;
  if (Text[0] == 0) {
    mPasswordVerified = FALSE;
    Status = mPasswordSet ? EFI_ALREADY_STARTED : EFI_SUCCESS;
  } else if (mPasswordSet && !mPasswordVerified) {
    mPasswordVerified = StrCompare(Text, mPassword) == 0;
    Status = mPasswordVerified ? EFI_SUCCESS : EFI_NOT_READY;
  } else if (StrLen(Text) < ARRAY_SIZE (mPassword)) {
    StrCopyS(mPassword, ARRAY_SIZE (mPassword), Text);
    mPasswordSet = TRUE;
    mPasswordVerified = FALSE;
    Status = EFI_SUCCESS;
  } else {
    Status = EFI_NOT_READY;
  }
  ZeroMem(Text, StrSize(Text));
  FreePoolBuffer(Text);
  return Status;
}

STATIC EFI_STATUS EFIAPI GalleryCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                         EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  switch (QuestionId) {
    case Q_PASSWORD:
      return Action == EFI_BROWSER_ACTION_CHANGING && Value != NULL ? PasswordChanging(Value) : EFI_SUCCESS;
    case Q_ACTION:
      if (Action == EFI_BROWSER_ACTION_CHANGED) {
        DebugMessage(DEBUG_INFO, "FormGallery: applied\n");
      }
      return EFI_SUCCESS;
    case Q_MODAL_DONE:
      if (Action == EFI_BROWSER_ACTION_CHANGED) {
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      }
      return EFI_SUCCESS;
    case Q_CONTINUE:
      if (Action == EFI_BROWSER_ACTION_CHANGED) {
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      }
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

STATIC EFI_HII_CONFIG_ACCESS_PROTOCOL mAccess = {GalleryExtract, GalleryRoute, GalleryCallback};

STATIC struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} mPath = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof (VENDOR_DEVICE_PATH), 0}},
            {0x3c4d5e6f, 0x7a8b, 0x4c9d, {0xae, 0xbf, 0xc0, 0xd1, 0xe2, 0xf3, 0x04, 0x15}}},
           {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

// Two hot keys of the gallery's own, beside the engine's F9 and F10.
STATIC VOID RegisterGalleryHotKeys(VOID) {
  FORM_BROWSER_EXTENSION2_PROTOCOL *Extension = NULL;
  if (EFI_ERROR (gBS->LocateProtocol(&gFormBrowserExtension2ProtocolGuid, NULL, (VOID **) &Extension))) {
    return;
  }
  EFI_INPUT_KEY Discard = {SCAN_F2, CHAR_NULL};
  EFI_INPUT_KEY Exit = {SCAN_F3, CHAR_NULL};
  Extension->RegisterHotKey(&Discard, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT, 0,
                            (CHAR16 *) AllocateCopyPool(sizeof (u"F2=Discard and Exit"), u"F2=Discard and Exit"));
  Extension->RegisterHotKey(&Exit, BROWSER_ACTION_EXIT, 0, (CHAR16 *) AllocateCopyPool(sizeof (u"F3=Exit"), u"F3=Exit"));
}

EFI_STATUS EFIAPI FormGalleryMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **) &Browser);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_HANDLE Driver = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces(&Driver, &gEfiDevicePathProtocolGuid, &mPath,
                                                  &gEfiHiiConfigAccessProtocolGuid, &mAccess, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_HII_PACKAGE_LIST_HEADER *List = NULL;
  Status = gBS->HandleProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid, (VOID **) &List);
  if (!EFI_ERROR (Status)) {
    Status = gHiiDatabase->NewPackageList(gHiiDatabase, List, Driver, &mHii);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  RegisterGalleryHotKeys();

  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_GUID FormSet = GALLERY;
  Status = Browser->SendForm(Browser, &mHii, 1, &FormSet, 0, NULL, &Request);
  DebugMessage(DEBUG_INFO, "FormGallery: SendForm %r, request %u\n", Status, (UINT32) Request);
  DebugMessage(DEBUG_INFO, "FormGallery: enabled %u delay %u count %u mode %u colour %u order %u,%u,%u signed %d\n",
         mConfig.Enabled, mConfig.Delay, mConfig.Count, mConfig.Mode, mConfig.Colour, mConfig.Order[0],
         mConfig.Order[1], mConfig.Order[2], (INT32) mConfig.Signed);
  DebugMessage(DEBUG_INFO, "FormGallery: name %s date %u-%u-%u password %a\n", mConfig.Name, mConfig.Date.Year,
         mConfig.Date.Month, mConfig.Date.Day, mPasswordSet ? "set" : "unset");
  HiiRemovePackageList(mHii);
  ZeroMem(mPassword, sizeof (mPassword));
  return Status;
}

// The front-page application (frontdesk): switches the consoles to the setup mode, connects the
// devices, refreshes the boot options and shows the front page (banner, language, the form sets
// of the front-page class, "Continue", "Reset"); after it the reset prompt when a change needs a
// reset, and the consoles back in the boot mode.
#include "FrontPage.h"

#include <Guid/QorModuleHii.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/SetupConsoleModeLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/BootLogo.h>
#include <Protocol/FormBrowser2.h>

namespace {

constexpr UINTN kContextSignature = SIGNATURE_32('F', 'P', 'C', 'B');
constexpr EFI_GUID kFrontPageDevicePathGuid = {0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}};
constexpr EFI_GUID kFrontPageClassGuid = {0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};
constexpr UINTN kPromptBufferSize = 400;

struct FRONT_PAGE_CONTEXT {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE OwnerHandle;
  EFI_STRING_ID *NameIds;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
};

FRONT_PAGE_CONTEXT gFrontPagePrivate;
HII_VENDOR_DEVICE_PATH mFrontPageDevicePath;
SETUP_CONSOLE_MODE_RECORD mFrontPageConsoleMode;
EFI_GUID mFrontPageFormSetGuid = FRONT_PAGE_FORMSET;
BOOLEAN mResetRequired = FALSE;

// Banner string Id through the hook, back into every language of the page.
VOID UpdateBannerLine(EFI_STRING_ID Id, UINTN Line, BOOLEAN Left, CHAR16 *Text) {
  if (Text == NULL) {
    Text = HiiGetString(gFrontPagePrivate.HiiHandle, Id, NULL);
  }
  FrontPageCustomizeBannerLine(Line, Left, &Text);
  if (Text != NULL) {
    HiiSetString(gFrontPagePrivate.HiiHandle, Id, Text, NULL);
    FreePoolBuffer(Text);
  }
}

VOID FrontPageFillBanner(VOID) {
  UpdateBannerLine(STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, TRUE, NULL);
  UpdateBannerLine(STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, FALSE, NULL);
  UpdateBannerLine(STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, TRUE, NULL);
  UpdateBannerLine(STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, FALSE, NULL);
  EFI_SMBIOS_PROTOCOL *Smbios = NULL;
  FRONT_PAGE_BANNER_TEXTS Texts = {};
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios)) && Smbios != NULL) {
    FrontPageBannerFromSmbios(Smbios, &Texts);
  }
  // Each text goes to its line (a line no record gave keeps the package's string).
  UpdateBannerLine(STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE, Texts.ProductName);
  UpdateBannerLine(STR_FRONT_PAGE_CPU_MODEL, 2, TRUE, Texts.ProcessorName);
  UpdateBannerLine(STR_FRONT_PAGE_CPU_SPEED, 2, FALSE, Texts.ProcessorSpeed);
  UpdateBannerLine(STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE, Texts.FirmwareVersion);
  UpdateBannerLine(STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE, Texts.MemorySize);
}

VOID FrontPageFillMenu(VOID) {
  VOID *Start = HiiAllocateOpCodeHandle();
  VOID *End = HiiAllocateOpCodeHandle();
  ASSERT(Start != NULL && End != NULL);
  if (Start == NULL || End == NULL) {
    return;
  }
  HiiCreateLabelOpCode(Start, LABEL_FRONTPAGE_INFORMATION);
  HiiCreateLabelOpCode(End, LABEL_END);
  EFI_HII_HANDLE Page = gFrontPagePrivate.HiiHandle;
  FrontPageAddLanguageQuestion(Page, Start);
  HiiCreateSubTitleOpCode(Start, STR_NULL_STRING, 0, 0, 0);
  FrontPageAddClassFormSets(Page, Start, &kFrontPageClassGuid);
  HiiCreateSubTitleOpCode(Start, STR_NULL_STRING, 0, 0, 0);
  HiiCreateActionOpCode(Start, FRONT_PAGE_KEY_CONTINUE, STR_CONTINUE_PROMPT, STR_CONTINUE_PROMPT, EFI_IFR_FLAG_CALLBACK, 0);
  HiiCreateActionOpCode(Start, FRONT_PAGE_KEY_RESET, STR_RESET_STRING, STR_RESET_STRING, EFI_IFR_FLAG_CALLBACK, 0);
  HiiUpdateForm(Page, &mFrontPageFormSetGuid, FRONT_PAGE_FORM, Start, End);
  HiiFreeOpCodeHandle(Start);
  HiiFreeOpCodeHandle(End);
}

EFI_STATUS EFIAPI FrontPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
  return HiiExtractConfigWithoutStorage(Request, Progress, Results);
}

// Nothing to route; Progress stays as it is.
EFI_STATUS EFIAPI FrontPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress) {
  if (Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FrontPageFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Each time the page opens (again, after a page reached from it) the consoles go to the setup
  // mode as it is now: a text mode chosen in the boot maintenance manager since is taken, by this
  // page and by the pages opened from it. With nothing changed the switch changes nothing.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN && QuestionId == FRONT_PAGE_KEY_LANGUAGE) {
    FrontPageSetConsoleMode(TRUE);
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (!FrontPageHandleQuestion(gFrontPagePrivate.HiiHandle, Action, QuestionId, Type, Value, ActionRequest, &Status)) {
    return EFI_UNSUPPORTED;
  }
  return Status;
}

EFI_STATUS FrontPageSetUp(VOID) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FRONT_PAGE_CONTEXT &Private = gFrontPagePrivate;
  Private.Signature = kContextSignature;
  Private.Access.ExtractConfig = FrontPageExtractConfig;
  Private.Access.RouteConfig = FrontPageRouteConfig;
  Private.Access.Callback = FrontPageFormCallback;
  Private.HiiHandle = HiiRegisterPage(&mFrontPageFormSetGuid, &kFrontPageDevicePathGuid, &mFrontPageDevicePath,
                                      &Private.Access, &Private.OwnerHandle, FrontPageForms, FrontPageStrings);
  if (Private.HiiHandle == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FrontPageFillBanner();
  FrontPageFillMenu();
  return EFI_SUCCESS;
}

VOID FrontPageShow(VOID) {
  ReportStatusCodeSimple(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_INPUT_WAIT);
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser))) {
    return;
  }
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Browser->SendForm(Browser, &gFrontPagePrivate.HiiHandle, 1, &mFrontPageFormSetGuid, 0, NULL, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) {
    mResetRequired = TRUE;
  }
}

VOID FrontPageTearDown(VOID) {
  FRONT_PAGE_CONTEXT &Private = gFrontPagePrivate;
  HiiUnregisterPage(&mFrontPageDevicePath, &Private.Access, &Private.OwnerHandle, &Private.HiiHandle);
  if (Private.NameIds != NULL) {
    FreePoolBuffer(Private.NameIds);
    Private.NameIds = NULL;
  }
}

// After a change that needs a reset: the prompt until Enter, then a cold reset.
VOID FrontPageResetPrompt(VOID) {
  if (!mResetRequired) {
    return;
  }
  auto *First = (CHAR16 *)AllocateZeroedPool(kPromptBufferSize);
  auto *Second = (CHAR16 *)AllocateZeroedPool(kPromptBufferSize);
  ASSERT(First != NULL && Second != NULL);
  if (First != NULL && Second != NULL) {
    StrCopyS(First, kPromptBufferSize / sizeof(CHAR16), u"Configuration changed. Reset to apply it Now.");
    StrCopyS(Second, kPromptBufferSize / sizeof(CHAR16), u"Press ENTER to reset");
    EFI_INPUT_KEY Key = {};
    do {
      ShowPopUp(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, First, Second, NULL);
    } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  }
  if (First != NULL) {
    FreePoolBuffer(First);
  }
  if (Second != NULL) {
    FreePoolBuffer(Second);
  }
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
}

VOID FrontPageVisit(BOOLEAN ConnectedAll) {
  ReportStatusCodeSimple(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_USER_SETUP);
  if (!ConnectedAll) {
    EfiBootManagerConnectAll();
  }
  EfiBootManagerRefreshAllBootOptions();
  BOOT_LOGO_PROTOCOL *BootLogo = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gBootLogoProtocolGuid, NULL, (VOID **)&BootLogo)) && BootLogo != NULL) {
    BootLogo->SetBootLogo(BootLogo, NULL, 0, 0, 0, 0);
  }
  // Without a form browser the page cannot be shown: the visit ends (the consoles go back to the
  // boot mode in the main function).
  if (EFI_ERROR(FrontPageSetUp())) {
    return;
  }
  FrontPageShow();
  FrontPageTearDown();
  FrontPageResetPrompt();
}

}  // namespace

EFI_STATUS EFIAPI FrontPageSetConsoleMode(BOOLEAN IsSetupMode) {
  return SetupConsoleModeSwitch(&mFrontPageConsoleMode, IsSetupMode);
}

EFI_STATUS EFIAPI FrontPageAppMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SetupConsoleModeRecord(&mFrontPageConsoleMode);
  gBS->SetWatchdogTimer(0, 0, 0, NULL);
  gST->ConOut->ClearScreen(gST->ConOut);
  EFI_HII_HANDLE Font = FrontPageRegisterFont(ImageHandle);
  ASSERT(Font != NULL);
  FrontPageLoadStrings(ImageHandle);
  ASSERT(gStringPackHandle != NULL);
  FrontPageSetConsoleMode(TRUE);
  FrontPageVisit(FALSE);
  FrontPageSetConsoleMode(FALSE);
  if (gStringPackHandle != NULL) {
    HiiRemovePackageList(gStringPackHandle);
    gStringPackHandle = NULL;
  }
  if (Font != NULL) {
    HiiRemovePackageList(Font);
  }
  FrontPageFreeLanguages();
  return EFI_SUCCESS;
}

// The form display engine's driver: entry and unload, the two protocol instances, the engine's
// strings and the top-level operations FormDisplay and ExitDisplay (ConfirmDataChange is the
// display-customisation library's question).
#include "FormDisplay.h"

#include <Guid/QorModuleHii.h>

// Installs the display engine's protocols on one handle at entry and takes them away at unload. In
// between, FormDisplay serves one form per call: it draws the page frame, divides the statement
// area into columns, builds the menu options, runs the display loop and frees the options again.
// The globals below carry that call's state to the engine's other parts, while gOldFormEntry and
// the highlight memory outlast it. The engine's strings are loaded once from its package list, and
// EngineString lends them out.
FORM_DISPLAY_DRIVER_PRIVATE_DATA mPrivateData;
EFI_HII_HANDLE gHiiHandle;

// Both pointers are borrowed from the caller of FormDisplay and are set anew on each call.
FORM_PAINTER_FORM *gFormData;
USER_INPUT *gUserInput;
EFI_SCREEN_DESCRIPTOR gStatementDimensions;
UINT16 gOptionBlockWidth;
UINT16 gPromptBlockWidth;
UINT16 gHelpBlockWidth;
UINTN gModalSkipColumn;
BOOLEAN gMisMatch;
UINT16 gDirection;
FORM_DISPLAY_LAST_FORM gOldFormEntry;

namespace {

// The engine's package list (list GUID E38C1029-E38F-45B9-8F0D-E2E60BC9B262).
EFI_GUID mDisplayEngineGuid = {0xe38c1029, 0xe38f, 0x45b9, {0x8f, 0x0d, 0xe2, 0xe6, 0x0b, 0xc9, 0xb2, 0x62}};

// Every engine string from id 2, loaded once at entry.
constexpr EFI_STRING_ID kFirstString = STR_BAD_STRING;
#if QOR_RELEASE_OLDER
constexpr EFI_STRING_ID kLastString = STR_DATE_TIME_FAILED;
#else
constexpr EFI_STRING_ID kLastString = STR_INFO_TITLE;
#endif
// Indexed by Id - kFirstString; each non-NULL entry is a pool buffer owned by this table.
CHAR16 *mEngineStrings[kLastString - kFirstString + 1];

// A pool copy rather than the literal, so that it can be freed like a string from HiiGetString. It
// is NULL when the allocation fails.
CHAR16 *CopyOfBang() { return static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"!"), u"!")); }

VOID LoadEngineStrings() {
  for (EFI_STRING_ID Id = kFirstString; Id <= kLastString; Id++) {
    CHAR16 *Text = gHiiHandle != NULL ? HiiGetString(gHiiHandle, Id, NULL) : NULL;
    mEngineStrings[Id - kFirstString] = Text != NULL ? Text : CopyOfBang();
  }
}

// Clearing each slot makes a second call harmless and lets EngineString fall back to its literal
// afterwards.
VOID FreeEngineStrings() {
  for (CHAR16 *&Text : mEngineStrings) {
    if (Text != NULL) {
      FreePoolBuffer(Text);
      Text = NULL;
    }
  }
}

// Registers F10 (submit) and F9 (defaults) with the browser's extension, when there is one.
VOID RegisterHotKeys() {
  // The extension is optional: without it the engine works on with no hot keys registered here.
  FORM_BROWSER_EXTENSION2_PROTOCOL *Extension = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gFormBrowserExtension2ProtocolGuid, NULL, (VOID **) &Extension)) ||
      Extension == NULL) {
    return;
  }
  struct {
    UINT16 ScanCode;
    UINT32 Action;
    EFI_STRING_ID Help;
  } const HotKeys[] = {{SCAN_F10, BROWSER_ACTION_SUBMIT, STR_F10_HELP}, {SCAN_F9, BROWSER_ACTION_DEFAULT, STR_F9_HELP}};
  for (const auto &HotKey : HotKeys) {
    EFI_INPUT_KEY Key = {HotKey.ScanCode, CHAR_NULL};
    CONST CHAR16 *Help = EngineString(HotKey.Help);
    // The help text passes to the browser.
    CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Help), Help));
    if (Copy != NULL) {
      Extension->RegisterHotKey(&Key, HotKey.Action, 0, Copy);
    }
  }
}

}  // namespace

// The result stays owned by the table and must not be freed. An id outside the range, or an empty
// slot, gives a literal instead.
CONST CHAR16 *EngineString(EFI_STRING_ID Id) {
  if (Id < kFirstString || Id > kLastString || mEngineStrings[Id - kFirstString] == NULL) {
    return u"!";
  }
  return mEngineStrings[Id - kFirstString];
}

// The caller frees the result, whether it is the form's text or the substitute.
CHAR16 *GetToken(EFI_STRING_ID Id, EFI_HII_HANDLE HiiHandle) {
  CHAR16 *Text = HiiHandle != NULL && Id != 0 ? HiiGetString(HiiHandle, Id, NULL) : NULL;
  return Text != NULL ? Text : CopyOfBang();
}

EFI_STATUS EFIAPI InitializeDisplayEngine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mPrivateData.Signature = FORM_DISPLAY_DRIVER_SIGNATURE;
  // A NULL handle makes the first installation create a new one; the pop-up protocol then goes
  // onto the same handle.
  mPrivateData.Handle = NULL;
  mPrivateData.FormDisplayProtocol.FormDisplay = FormDisplay;
  mPrivateData.FormDisplayProtocol.ExitDisplay = ExitDisplay;
  mPrivateData.FormDisplayProtocol.ConfirmDataChange = ConfirmDataChange;
  mPrivateData.PopupProtocol.Revision = EFI_HII_POPUP_PROTOCOL_REVISION;
#if !QOR_RELEASE_OLDER
  mPrivateData.PopupProtocol.CreatePopup = CreatePopup;
#endif

  gHiiHandle = HiiAddPackageList(&mDisplayEngineGuid, ImageHandle, formpainterStrings, NULL);
  ASSERT(gHiiHandle != NULL);

  EFI_STATUS Status = gBS->InstallProtocolInterface(&mPrivateData.Handle, &gFormPainterProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &mPrivateData.FormDisplayProtocol);
  ASSERT_EFI_ERROR(Status);
#if !QOR_RELEASE_OLDER
  // The older release offers no pop-up service.
  Status = gBS->InstallProtocolInterface(&mPrivateData.Handle, &gEfiHiiPopupProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &mPrivateData.PopupProtocol);
  ASSERT_EFI_ERROR(Status);
#endif

  // The order matters: the strings come from the package list added above, and RegisterHotKeys
  // copies its help texts from them. Registered earlier, the hot keys would get "!" as help.
  LoadEngineStrings();
  ZeroMem(&gHighligthMenuInfo, sizeof(gHighligthMenuInfo));
  ZeroMem(&gOldFormEntry, sizeof(gOldFormEntry));
  gMisMatch = FALSE;
  gDirection = 0;
  InitListHead(&gMenuOption);

  RegisterHotKeys();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnloadDisplayEngine(EFI_HANDLE ImageHandle) {
  // The protocols go too, so that no browser calls into an unloaded image.
  if (mPrivateData.Handle != NULL) {
    gBS->UninstallProtocolInterface(mPrivateData.Handle, &gFormPainterProtocolGuid, &mPrivateData.FormDisplayProtocol);
#if !QOR_RELEASE_OLDER
    gBS->UninstallProtocolInterface(mPrivateData.Handle, &gEfiHiiPopupProtocolGuid, &mPrivateData.PopupProtocol);
#endif
    // Marks the protocols as gone, so another unload skips their removal.
    mPrivateData.Handle = NULL;
  }
  if (gHiiHandle != NULL) {
    HiiRemovePackageList(gHiiHandle);
    gHiiHandle = NULL;
  }
  FreeEngineStrings();
  FreeHighlightMemory();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FormDisplay(FORM_PAINTER_FORM *FormData, USER_INPUT *UserInputData) {
  if (FormData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  gFormData = FormData;
  gUserInput = UserInputData;

  // A browser status is answered by a dialog alone; no frame is drawn and no menu options are
  // built.
  if (FormData->BrowserStatus != BROWSER_SUCCESS) {
    ShowBrowserStatus();
    return EFI_SUCCESS;
  }

  EFI_STATUS Status = DisplayPageFrame(FormData, &gStatementDimensions);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Column widths of the statement area; none falls below 1 on a narrow area.
  UINTN Width = gStatementDimensions.RightColumn - gStatementDimensions.LeftColumn;
  // For a width of 80, Third is 26: the option column gets 27, the help column 23 and the prompt
  // column 80 - 1 - 52 = 27. The remaining 3 columns are the indent the display loop puts before
  // the prompt.
  UINTN Third = Width / 3;
  gOptionBlockWidth = (UINT16) (Third + 1);
  gHelpBlockWidth = (UINT16) (Third > 3 ? Third - 3 : 1);
  UINTN Prompt = Width > 1 + 2 * Third ? Width - 1 - 2 * Third : 1;
  gPromptBlockWidth = (UINT16) Prompt;

  BuildMenuOptions();
  Status = RunDisplayLoop();

  // Stored after the loop, because the loop compares the new form with the previous one to decide
  // whether to clear the area.
  gOldFormEntry.HiiHandle = FormData->HiiHandle;
  CopyMem(&gOldFormEntry.FormSetGuid, &FormData->FormSetGuid, sizeof(EFI_GUID));
  gOldFormEntry.FormId = FormData->FormId;
  FreeMenuOptions();
  return Status;
}

VOID EFIAPI ExitDisplay(VOID) { ClearDisplayPage(); }

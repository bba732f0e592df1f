// The platform settings driver: at entry the stored resolution becomes the configuration values
// the console drivers read; the setup form shows the stored preference and offers the modes of
// the first graphics output device with modes as the choice for the next boot.
#include <Guid/QorModuleHii.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <PlatformPcdTokens.h>
#include <Protocol/DevicePath.h>
#include <Protocol/GraphicsOutput.h>

#include "Platform.h"
#include "PlatformForms.h"
#include "PlatformStrings.h"

// Applies a stored screen resolution when the driver loads and serves a setup form for changing
// it. PlatformInit applies the record, then installs the protocols, publishes the form and arms a
// graphics output notification; GopInstalled copies a device's modes into mGopModes and adds them
// to the form as a choice list. ExtractConfig and RouteConfig both start from
// PlatformConfigToFormState and translate between the form's block, the mode table and the record.
// After a successful entry, a non-null mGopEvent means no device is taken yet, a null one that the
// table is filled; PlatformUnload depends on this.
static_assert(FORM_STATE_SIZE == sizeof(MAIN_FORM_STATE) &&
                  FORM_STATE_CURRENT_RESOLUTION_OFFSET == OFFSET_OF(MAIN_FORM_STATE, CurrentResolution) &&
                  FORM_STATE_NEXT_RESOLUTION_OFFSET == OFFSET_OF(MAIN_FORM_STATE, NextResolution),
              "the form's store is the form state");

namespace {

// The one-of the driver inserts after the label.
constexpr EFI_QUESTION_ID QUESTION_RES_NEXT = 2;

// The position in mGopModes is the mode number, the option value in the form and the meaning of
// NextResolution, so the order must not change.
struct GOP_MODE {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};

// The modes of the graphics output device in use; the notification until one is taken.
GOP_MODE *mGopModes = nullptr;
// Outside QueryGopModes this is 0 whenever mGopModes is null, so searches find nothing and
// RouteConfig refuses every index.
UINTN mGopModeCount = 0;
EFI_EVENT mGopEvent = nullptr;
// Each LocateProtocol call with this key moves on to the next interface not yet delivered, which
// is what lets the loop in GopInstalled come to an end.
VOID *mGopRegistration = nullptr;
// Set until the notification has run once: the entry's own signal, which also looks at the
// devices installed before the registration (the registration hands out only later ones).
BOOLEAN mGopFirstSignal = FALSE;
EFI_HII_HANDLE mPackageListHandle = nullptr;

#pragma pack(push, 1)
// A device path is a run of bytes walked by node length, so the end node must follow the vendor
// node without padding.
struct PLATFORM_SETTINGS_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
// The initializer below gives each node length as a low and a high byte; 20 fits the low one and
// leaves the high one 0.
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "hardware vendor node");

// Configuration routing finds a driver by the device path in the request's header, so the image
// handle needs a path of its own.
PLATFORM_SETTINGS_PATH mPackageListPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, PLATFORM_SETTINGS_FILE_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// The form state from the stored record: its text ("Unset" without one) and the index of the
// first mode that equals it (0 when none does).
EFI_STATUS PlatformConfigToFormState(MAIN_FORM_STATE *MainFormState) {
  // Leaves NextResolution at 0 for every path without a match, and keeps stack leftovers out of
  // the text's tail, which is exported with the block.
  ZeroMem(MainFormState, sizeof(*MainFormState));
  PLATFORM_CONFIG PlatformConfig;
  UINT64 OptionalElements = 0;
  EFI_STATUS Status = LoadPlatformConfig(&PlatformConfig, &OptionalElements);
  // A short record loads with success but without the flag: the bytes 20 03 00 00 alone would read
  // as 800x0, so they count as no preference.
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR(Status) && (OptionalElements & CONFIG_HAS_RESOLUTION) == 0)) {
    StrCopyS(MainFormState->CurrentResolution, ARRAY_SIZE(MainFormState->CurrentResolution), u"Unset");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Widening to INT64 matches %Ld and keeps values from 0x80000000 up positive. The size passed is
  // in bytes, 32 here, not in characters.
  PrintToUnicodeBufferAsciiFormat(MainFormState->CurrentResolution, sizeof(MainFormState->CurrentResolution),
                                  "%Ldx%Ld", (INT64)PlatformConfig.HorizontalResolution,
                                  (INT64)PlatformConfig.VerticalResolution);
  // With 640x480, 800x600 and 1024x768 in the table, a stored 1024x768 gives index 2. Before a
  // device is taken the loop does not run.
  for (UINTN Index = 0; Index < mGopModeCount; Index++) {
    if (mGopModes[Index].HorizontalResolution == PlatformConfig.HorizontalResolution &&
        mGopModes[Index].VerticalResolution == PlatformConfig.VerticalResolution) {
      MainFormState->NextResolution = (UINT32)Index;
      break;
    }
  }
  return EFI_SUCCESS;
}

// Rebuilds the state from the variable on each request, so a saved choice shows up without any
// cached copy to refresh.
EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  DEBUG((DEBUG_VERBOSE, "%a: Request=\"%s\"\n", __func__, Request));
  MAIN_FORM_STATE MainFormState;
  EFI_STATUS Status = PlatformConfigToFormState(&MainFormState);
  // Progress at the start of the string tells the caller that no element was processed.
  if (EFI_ERROR(Status)) {
    *Progress = Request;
    return Status;
  }
  // Results is allocated by the routing protocol and passes to the caller, who frees it.
  Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request, (UINT8 *)&MainFormState,
                                            sizeof(MainFormState), Results, Progress);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", __func__, Status,
           Status == EFI_DEVICE_ERROR ? nullptr : *Progress));
  } else {
    DEBUG((DEBUG_VERBOSE, "%a: Results=\"%s\"\n", __func__, *Results));
  }
  return Status;
}

// Overlays the submitted elements on the stored state and saves the mode the resulting index
// names: with the three modes above, index 1 stores 800x600. A submitted CurrentResolution has no
// effect.
EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  DEBUG((DEBUG_VERBOSE, "%a: Configuration=\"%s\"\n", __func__, Configuration));
  // The fields the browser did not submit keep the values the stored record gives.
  MAIN_FORM_STATE MainFormState;
  EFI_STATUS Status = PlatformConfigToFormState(&MainFormState);
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
    return Status;
  }
  // In and out: ConfigToBlock bounds its writes by this size and then overwrites it.
  UINTN BlockSize = sizeof(MainFormState);
  Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, (UINT8 *)&MainFormState, &BlockSize,
                                            Progress);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", __func__, Status,
           Status == EFI_BUFFER_TOO_SMALL ? nullptr : *Progress));
    // Progress stays where ConfigToBlock put it, at the element that failed, unlike the other
    // failures here.
    return Status;
  }
  // Only the choice of the next boot's mode is written; it takes effect at the next boot.
  if (MainFormState.NextResolution >= mGopModeCount) {
    *Progress = Configuration;
    // Without a device the count is 0, so even index 0 stops here, before the table is read
    // through a null pointer.
    return EFI_INVALID_PARAMETER;
  }
  PLATFORM_CONFIG PlatformConfig;
  ZeroMem(&PlatformConfig, sizeof(PlatformConfig));
  PlatformConfig.HorizontalResolution = mGopModes[MainFormState.NextResolution].HorizontalResolution;
  PlatformConfig.VerticalResolution = mGopModes[MainFormState.NextResolution].VerticalResolution;
  Status = SavePlatformConfig(&PlatformConfig);
  // On success Progress keeps the position from ConfigToBlock; a failed save marks the whole
  // string as unprocessed.
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
  }
  return Status;
}

// Saves nothing itself: the request it sets makes the browser submit the form, which then arrives
// in RouteConfig, or discard it.
EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  DEBUG((DEBUG_VERBOSE, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", __func__, (UINT64)Action, QuestionId, Type));
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  switch (QuestionId) {
    case QUESTION_SAVE_EXIT:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case QUESTION_DISCARD_EXIT:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    // Other questions succeed with *ActionRequest as the caller set it.
    default:
      break;
  }
  return EFI_SUCCESS;
}

// The mode list of the form: label 1, then the one-of with one option per mode.
EFI_STATUS CreateResolutionOptions(VOID *OpCodeBuffer) {
  // The options are built apart because HiiCreateOneOfOpCode copies them into the scope of the
  // question it creates.
  VOID *OptionsBuffer = HiiAllocateOpCodeHandle();
  if (OptionsBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < mGopModeCount && !EFI_ERROR(Status); Index++) {
    // Two 10-digit numbers, the x and the terminator need 22 characters.
    CHAR16 Description[64];
    PrintToUnicodeBufferAsciiFormat(Description, sizeof(Description), "%Ldx%Ld",
                                    (INT64)mGopModes[Index].HorizontalResolution,
                                    (INT64)mGopModes[Index].VerticalResolution);
    // String id 0 asks for a new string; a return of 0 means failure.
    EFI_STRING_ID NewString = HiiSetString(mPackageListHandle, 0, Description, nullptr);
    if (NewString == 0 ||
        HiiCreateOneOfOptionOpCode(OptionsBuffer, NewString, 0, EFI_IFR_TYPE_NUM_SIZE_32, Index) == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  // The question's 4-byte size must agree with both the option type and the NextResolution field
  // it is bound to by offset.
  if (!EFI_ERROR(Status) &&
      HiiCreateOneOfOpCode(OpCodeBuffer, QUESTION_RES_NEXT, FORM_STATE_ID, FORM_STATE_NEXT_RESOLUTION_OFFSET,
                           STR_RES_NEXT, STR_RES_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, OptionsBuffer,
                           nullptr) == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  HiiFreeOpCodeHandle(OptionsBuffer);
  return Status;
}

// The label opcode tells HiiUpdateForm where in the published form the opcodes that follow it
// belong.
EFI_STATUS PopulateForm() {
  VOID *OpCodeBuffer = HiiAllocateOpCodeHandle();
  if (OpCodeBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  EFI_IFR_GUID_LABEL *Anchor = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(OpCodeBuffer, &gIfrExtensionGuid, nullptr,
                                                                         sizeof(EFI_IFR_GUID_LABEL));
  if (Anchor != nullptr) {
    // The label is completed before more opcodes are added, since a growing buffer may move and
    // leave Anchor dangling.
    Anchor->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Anchor->Number = LABEL_RES_NEXT;
    Status = CreateResolutionOptions(OpCodeBuffer);
    if (!EFI_ERROR(Status)) {
      Status = HiiUpdateForm(mPackageListHandle, &gPlatformConfigGuid, MAIN_FORM, OpCodeBuffer, nullptr);
    }
  }
  HiiFreeOpCodeHandle(OpCodeBuffer);
  return Status;
}

// Reads the modes of Gop; FALSE (nothing kept) when it has none or a query fails.
BOOLEAN QueryGopModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  UINT32 MaxMode = Gop->Mode->MaxMode;
  if (MaxMode == 0) {
    return FALSE;
  }
  mGopModes = (GOP_MODE *)AllocatePoolBuffer(MaxMode * sizeof(*mGopModes));
  if (mGopModes == nullptr) {
    return FALSE;
  }
  mGopModeCount = MaxMode;
  for (UINT32 ModeNumber = 0; ModeNumber < MaxMode; ModeNumber++) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (EFI_ERROR(Gop->QueryMode(Gop, ModeNumber, &SizeOfInfo, &Info))) {
      // A single failed query drops the whole device, and pointer and count are reset together.
      FreePoolBuffer(mGopModes);
      mGopModes = nullptr;
      mGopModeCount = 0;
      return FALSE;
    }
    mGopModes[ModeNumber].HorizontalResolution = Info->HorizontalResolution;
    mGopModes[ModeNumber].VerticalResolution = Info->VerticalResolution;
    // QueryMode allocates Info for each call and leaves freeing it to the caller.
    FreePoolBuffer(Info);
  }
  return TRUE;
}

// Takes the first newly installed graphics output device that has modes and fills the form with
// them; later devices are ignored. At the entry's signal, when no device was installed since the
// registration, the first device installed before it is tried.
VOID EFIAPI GopInstalled(EFI_EVENT Event, VOID *Context) {
  ASSERT(Event == mGopEvent);
  BOOLEAN TryInstalledBefore = mGopFirstSignal;
  // Cleared on the first run, so later signals consider new devices alone.
  mGopFirstSignal = FALSE;
  // Each continue asks for the next device, so one signal can work through several arrivals.
  for (;;) {
    mGopModeCount = 0;
    mGopModes = nullptr;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, mGopRegistration, (VOID **)&Gop))) {
      if (!TryInstalledBefore) {
        return;
      }
      // Cleared before the lookup because a search without the registration returns the same first
      // device each time; a device without modes would otherwise be retried forever.
      TryInstalledBefore = FALSE;
      if (EFI_ERROR(gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, (VOID **)&Gop))) {
        return;
      }
    }
    if (!QueryGopModes(Gop)) {
      continue;
    }
    if (EFI_ERROR(PopulateForm())) {
      FreePoolBuffer(mGopModes);
      mGopModes = nullptr;
      mGopModeCount = 0;
      continue;
    }
    // Closing the event is what makes later devices ignored; the null pointer then records that
    // one was taken.
    EFI_STATUS Status = gBS->CloseEvent(mGopEvent);
    ASSERT_EFI_ERROR(Status);
    mGopEvent = nullptr;
    mGopRegistration = nullptr;
    return;
  }
}

// The stored resolution becomes the configuration values of this boot.
VOID ExecutePlatformConfig() {
  PLATFORM_CONFIG PlatformConfig;
  UINT64 OptionalElements = 0;
  EFI_STATUS Status = LoadPlatformConfig(&PlatformConfig, &OptionalElements);
  // An absent record is the normal state before the first save, so it is logged as verbose rather
  // than as an error.
  if (EFI_ERROR(Status)) {
    DEBUG((Status == EFI_NOT_FOUND ? DEBUG_VERBOSE : DEBUG_ERROR, "%a: failed to load platform config: %r\n",
           __func__, Status));
    return;
  }
  if ((OptionalElements & CONFIG_HAS_RESOLUTION) != 0) {
#if QOR_RELEASE_OLDER
    // The older release sets them without looking at the outcome.
    LibPcdSet32(PcdToken(PcdVideoHorizontalResolution), PlatformConfig.HorizontalResolution);
    LibPcdSet32(PcdToken(PcdVideoVerticalResolution), PlatformConfig.VerticalResolution);
#else
    RETURN_STATUS PcdStatus = LibPcdSet32(PcdToken(PcdVideoHorizontalResolution), PlatformConfig.HorizontalResolution);
    ASSERT(!RETURN_ERROR (PcdStatus));
    PcdStatus = LibPcdSet32(PcdToken(PcdVideoVerticalResolution), PlatformConfig.VerticalResolution);
    ASSERT(!RETURN_ERROR (PcdStatus));
    (void)PcdStatus;
#endif
  }
}

}  // namespace

EFI_HII_CONFIG_ACCESS_PROTOCOL gPlatformConfigAccess = {ExtractConfig, RouteConfig, Callback};

// The stored values are applied first, and a failure there does not stop the form from being
// published. Later failures undo the earlier steps in reverse.
EFI_STATUS EFIAPI PlatformInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ExecutePlatformConfig();
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiDevicePathProtocolGuid,
                                                             &mPackageListPath, &gEfiHiiConfigAccessProtocolGuid,
                                                             &gPlatformConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Comes after the protocols because the package list is tied to the image handle and its device
  // path.
  mPackageListHandle = HiiAddPackageList(&gPlatformSettingsFileGuid, ImageHandle, PlatformForms, PlatformStrings,
                                         nullptr);
  if (mPackageListHandle == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GopInstalled, nullptr, &mGopEvent);
    if (!EFI_ERROR(Status)) {
      // Registering before the signal leaves no gap in which an arriving device could be missed.
      Status = gBS->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, mGopEvent, &mGopRegistration);
      if (!EFI_ERROR(Status)) {
        // Devices present already are found at once.
        mGopFirstSignal = TRUE;
        Status = gBS->SignalEvent(mGopEvent);
        ASSERT_EFI_ERROR(Status);
        return EFI_SUCCESS;
      }
      gBS->CloseEvent(mGopEvent);
      mGopEvent = nullptr;
    }
    HiiRemovePackageList(mPackageListHandle);
    mPackageListHandle = nullptr;
  }
  gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDevicePathProtocolGuid, &mPackageListPath,
                                           &gEfiHiiConfigAccessProtocolGuid, &gPlatformConfigAccess, nullptr);
  return Status;
}

EFI_STATUS EFIAPI PlatformUnload(EFI_HANDLE ImageHandle) {
  if (mGopEvent == nullptr) {
    ASSERT(mGopModes != nullptr);
    FreePoolBuffer(mGopModes);
    mGopModes = nullptr;
    mGopModeCount = 0;
  } else {
    ASSERT(mGopModes == nullptr);
    // Closed before the package list is removed, so GopInstalled cannot run with a stale form
    // handle.
    gBS->CloseEvent(mGopEvent);
    mGopEvent = nullptr;
    mGopRegistration = nullptr;
    mGopFirstSignal = FALSE;
  }
  HiiRemovePackageList(mPackageListHandle);
  mPackageListHandle = nullptr;
  gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDevicePathProtocolGuid, &mPackageListPath,
                                           &gEfiHiiConfigAccessProtocolGuid, &gPlatformConfigAccess, nullptr);
  return EFI_SUCCESS;
}

// The driver-health manager: the full list of health reports (platform-setup class) and the view
// of the reports that need configuration, built between two labels when their form set opens;
// acting on a report (repair, reconnect, reboot) and building the full list again; the strings
// added for a page dropped when its form set closes.
#include <Guid/GlobalVariable.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/QorModuleHii.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/HiiDatabase.h>

#include "DriverHealthConfigureForms.h"
#include "DriverHealthListForms.h"
#include "repairdesk.h"
#include "repairdeskStrings.h"

namespace {

// The records behind the page now on screen. UpdateForm replaces the array and its count together,
// and Callback turns a question id back into an index into this same array, so the two must not be
// changed separately.
BOOT_MANAGER_DRIVER_HEALTH_INFO *mDriverHealthManagerHealthInfo = nullptr;
UINTN mDriverHealthManagerHealthInfoCount = 0;
// The package list that holds both form sets and the strings. UpdateForm adds strings and opcodes
// to it, and CleanDynamicString resets its strings; it is set once, at the end of initialization.
EFI_HII_HANDLE mDriverHealthManagerHiiHandle = nullptr;
// Set before the configuration access protocol is installed, because Callback reaches UpdateForm
// and CleanDynamicString, and both use it without a check.
EFI_HII_DATABASE_PROTOCOL *mDriverHealthManagerDatabase = nullptr;

#pragma pack(push, 1)
// Packed so that the end node follows the vendor node directly. Code that walks a device path
// steps by each node's length, so padding between the two would be read as a node.
struct FORM_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Each length is stored as two bytes, low then high. The vendor node is 20 bytes (a 4-byte header
// and a 16-byte GUID), giving {20, 0}, and the end node is the 4-byte header alone, giving {4, 0}.
FORM_DEVICE_PATH mDriverHealthManagerFormPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, DRIVER_HEALTH_MANAGER_FILE_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// The page's lines are built in one buffer of this many characters; longer text is cut.
constexpr UINTN kLineCharacters = 512;
// A driver or controller that has neither a name nor a device-path text.
constexpr CONST CHAR16 *kUnnamed = u"Unnamed";

// The text of a device path (not for display only, shortcuts allowed); NULL without one.
CHAR16 *DevicePathText(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  // The text protocol may be absent, so NULL also means that the path could not be converted.
  // Callers have to handle it even for a handle that does have a device path.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, (VOID **)&ToText))) {
    return nullptr;
  }
  // The text comes from pool and belongs to the caller, who frees it.
  return ToText->ConvertDevicePathToText(DevicePath, FALSE, TRUE);
}

// The language of the supported list that best matches "PlatformLang" ("Lang" for the older
// three-letter form), falling back to "en-US" ("eng").
CHAR8 *SelectLanguage(CONST CHAR8 *SupportedLanguages, BOOLEAN Iso639Language) {
  CHAR8 *LanguageVariable = nullptr;
  UINTN Size = 0;
  ReadGlobalVariableAlloc(Iso639Language ? u"Lang" : u"PlatformLang", (VOID **)&LanguageVariable, &Size);
  // The candidates are tried in the order given: the user's language first, then English. An unset
  // variable is passed as an empty string, because a NULL argument ends the list and would cut off
  // the fallback after it.
  CHAR8 *Language = PickBestLanguage(SupportedLanguages, Iso639Language,
                                     LanguageVariable != nullptr ? LanguageVariable : "",
                                     Iso639Language ? "eng" : "en-US", nullptr);
  if (LanguageVariable != nullptr) {
    FreePoolBuffer(LanguageVariable);
  }
  // NULL when none of the candidates is supported; otherwise a pool copy that the caller frees.
  return Language;
}

// The name a component-name protocol of the driver-health handle gives: the driver's (no
// controller) or the controller's; a new copy, or NULL.
CHAR16 *NameFromProtocol(EFI_HANDLE DriverHealthHandle, EFI_GUID *Protocol, BOOLEAN Iso639Language,
                         BOOLEAN Controller, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle) {
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;  // both protocols have this layout
  // GET_PROTOCOL only looks the interface up and does not record this code as a user of it, so
  // there is no matching CloseProtocol on the paths below.
  if (EFI_ERROR(gBS->OpenProtocol(DriverHealthHandle, Protocol, (VOID **)&ComponentName, nullptr, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  CHAR8 *Language = SelectLanguage(ComponentName->SupportedLanguages, Iso639Language);
  if (Language == nullptr) {
    return nullptr;
  }
  CHAR16 *Name = nullptr;
  // The returned name belongs to the driver that produced it and must not be freed here. Language
  // is only an input, so it can be released as soon as the call returns.
  EFI_STATUS Status = Controller ? ComponentName->GetControllerName(ComponentName, ControllerHandle, ChildHandle,
                                                                    Language, &Name)
                                 : ComponentName->GetDriverName(ComponentName, Language, &Name);
  FreePoolBuffer(Language);
  if (EFI_ERROR(Status) || Name == nullptr) {
    return nullptr;
  }
  // Copying gives the caller a buffer of its own, so that names from a protocol and texts from
  // DevicePathText can be freed in the same way.
  return (CHAR16 *)AllocateCopyPool(StrSize(Name), Name);
}

// Tries three sources in order and stops at the first that answers: the newer name protocol, the
// older one with three-letter language codes, then the text of the handle's device path. May still
// return NULL; otherwise the caller frees the result.
CHAR16 *GetDriverName(EFI_HANDLE DriverHealthHandle) {
  CHAR16 *Name = NameFromProtocol(DriverHealthHandle, &gEfiComponentName2ProtocolGuid, FALSE, FALSE, nullptr, nullptr);
  if (Name == nullptr) {
    Name = NameFromProtocol(DriverHealthHandle, &gEfiComponentNameProtocolGuid, TRUE, FALSE, nullptr, nullptr);
  }
  if (Name == nullptr) {
    Name = DevicePathText(DevicePathFromHandle(DriverHealthHandle));
  }
  return Name;
}

// Same order of sources as GetDriverName, but asking about a controller. The name protocols are
// still looked up on the driver's handle, since it is the driver that names the devices it
// manages.
CHAR16 *GetControllerName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle) {
  CHAR16 *Name = NameFromProtocol(DriverHealthHandle, &gEfiComponentName2ProtocolGuid, FALSE, TRUE, ControllerHandle,
                                  ChildHandle);
  if (Name == nullptr) {
    Name = NameFromProtocol(DriverHealthHandle, &gEfiComponentNameProtocolGuid, TRUE, TRUE, ControllerHandle,
                            ChildHandle);
  }
  if (Name == nullptr) {
    // The child is the more specific device, so its path is preferred; the controller's path is
    // used when the report names no child.
    Name = DevicePathText(DevicePathFromHandle(ChildHandle != nullptr ? ChildHandle : ControllerHandle));
  }
  return Name;
}

// The form set of the driver-health class in the driver's package list; EFI_NOT_FOUND without
// one.
EFI_STATUS GetFormsetGuidFromHiiHandle(EFI_HII_HANDLE Handle, EFI_GUID *FormsetGuid) {
  UINTN BufferSize = 0;
  // A first call with a size of zero only asks for the size needed. EFI_BUFFER_TOO_SMALL is
  // therefore the expected answer, and any other status means there is nothing to export.
  EFI_STATUS Status = mDriverHealthManagerDatabase->ExportPackageLists(mDriverHealthManagerDatabase, Handle,
                                                                       &BufferSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  UINT8 *HiiPackageList = (UINT8 *)AllocatePoolBuffer(BufferSize);
  ASSERT(HiiPackageList != NULL);
  if (HiiPackageList == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = mDriverHealthManagerDatabase->ExportPackageLists(mDriverHealthManagerDatabase, Handle, &BufferSize,
                                                            (EFI_HII_PACKAGE_LIST_HEADER *)HiiPackageList);
  // The exported bytes are searched only if the second export succeeded. The result is kept in
  // Found so that the buffer is freed on both paths before returning.
  EFI_STATUS Found = EFI_ERROR(Status) ? EFI_NOT_FOUND
                                       : FindDriverHealthFormset(HiiPackageList, BufferSize, FormsetGuid);
  FreePoolBuffer(HiiPackageList);
  return Found;
}

// Maps a health state to the string shown first in the help text. Healthy has no case of its own
// and takes the default.
EFI_STRING_ID StateString(EFI_DRIVER_HEALTH_STATUS HealthStatus) {
  switch (HealthStatus) {
    case EfiDriverHealthStatusRepairRequired: return STR_REPAIR_REQUIRED;
    case EfiDriverHealthStatusConfigurationRequired: return STR_CONFIGURATION_REQUIRED;
    case EfiDriverHealthStatusFailed: return STR_FAILED;
    case EfiDriverHealthStatusReconnectRequired: return STR_RECONNECT_REQUIRED;
    case EfiDriverHealthStatusRebootRequired: return STR_REBOOT_REQUIRED;
    default: return STR_OPERATION_SUCCEEDED;
  }
}

// The page of one form set between its labels: one entry per report (only those that need
// configuration in the configuration view; question ids follow the array index either way).
VOID UpdateForm(BOOLEAN ConfigureOnly) {
  // The old records are released before new ones are fetched, so a pointer into the array does not
  // survive a call to this function. Callback finishes with its record before it calls here.
  EfiBootManagerFreeDriverHealthInfo(mDriverHealthManagerHealthInfo, mDriverHealthManagerHealthInfoCount);
  mDriverHealthManagerHealthInfo = EfiBootManagerGetDriverHealthInfo(&mDriverHealthManagerHealthInfoCount);

  VOID *StartOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(StartOpCodeHandle != NULL);
  VOID *EndOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(EndOpCodeHandle != NULL);
  if (StartOpCodeHandle == nullptr || EndOpCodeHandle == nullptr) {
    HiiFreeOpCodeHandle(StartOpCodeHandle);
    HiiFreeOpCodeHandle(EndOpCodeHandle);
    return;
  }
  // Each opcode buffer starts with a label. HiiUpdateForm finds the same two label numbers in the
  // form and replaces what lies between them, so building the page again replaces the old entries
  // instead of adding to them.
  EFI_IFR_GUID_LABEL *StartLabel = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(StartOpCodeHandle, &gIfrExtensionGuid,
                                                                             nullptr, sizeof(EFI_IFR_GUID_LABEL));
  EFI_IFR_GUID_LABEL *EndLabel = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode(EndOpCodeHandle, &gIfrExtensionGuid,
                                                                           nullptr, sizeof(EFI_IFR_GUID_LABEL));
  if (StartLabel != nullptr && EndLabel != nullptr) {
    StartLabel->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    StartLabel->Number = LABEL_DRIVER_HEALTH;
    EndLabel->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    EndLabel->Number = LABEL_DRIVER_HEALTH_END;
  }

  // One buffer serves both the prompt and the help text of each report. The prompt must be stored
  // with HiiSetString before the help text overwrites it.
  CHAR16 String[kLineCharacters];
  for (UINTN Index = 0; Index < mDriverHealthManagerHealthInfoCount; Index++) {
    BOOT_MANAGER_DRIVER_HEALTH_INFO &Info = mDriverHealthManagerHealthInfo[Index];
    if (ConfigureOnly && Info.HealthStatus != EfiDriverHealthStatusConfigurationRequired) {
      continue;
    }
    // The name line: the driver, and its controller when the report is one's.
    // Without a name or a device-path text a placeholder stands in.
    CHAR16 *DriverName = GetDriverName(Info.DriverHealthHandle);
    // Stays NULL for a report on the driver as a whole, so the free further down is skipped.
    CHAR16 *ControllerName = nullptr;
    if (Info.ControllerHandle == nullptr) {
      // The driver as a whole: the boot-manager library lists it only when it is not healthy.
      PrintToUnicodeBufferAsciiFormat(String, sizeof(String), "%s", DriverName != nullptr ? DriverName : kUnnamed);
    } else {
      ControllerName = GetControllerName(Info.DriverHealthHandle, Info.ControllerHandle, Info.ChildHandle);
      PrintToUnicodeBufferAsciiFormat(String, sizeof(String), "%s    %s", DriverName != nullptr ? DriverName : kUnnamed,
                                      ControllerName != nullptr ? ControllerName : kUnnamed);
    }
    if (DriverName != nullptr) {
      FreePoolBuffer(DriverName);
    }
    if (ControllerName != nullptr) {
      FreePoolBuffer(ControllerName);
    }
    // String id 0 asks for a new string rather than replacing an existing one, so each build of
    // the page adds strings. They pile up until CleanDynamicString runs when the form set closes.
    EFI_STRING_ID Prompt = HiiSetString(mDriverHealthManagerHiiHandle, 0, String, nullptr);

    // The state line, then each message of the driver's.
    CHAR16 *State = HiiGetString(mDriverHealthManagerHiiHandle, StateString(Info.HealthStatus), nullptr);
    // The line break here and the one before each message leave an empty line between the state
    // and the first message.
    PrintToUnicodeBufferAsciiFormat(String, sizeof(String), "%s\n", State != nullptr ? State : u"");
    if (State != nullptr) {
      FreePoolBuffer(State);
    }
    // Counts characters, not bytes, and marks where the next message is appended.
    UINTN Length = StrLen(String);
    // The list has no count: it ends at the first entry whose HiiHandle is NULL. A NULL list means
    // that the driver sent no messages.
    for (EFI_DRIVER_HEALTH_HII_MESSAGE *Message = Info.MessageList;
         Message != nullptr && Message->HiiHandle != nullptr; Message++) {
      CHAR16 *Text = HiiGetString(Message->HiiHandle, Message->StringId, nullptr);
      if (Text != nullptr) {
        // The space left is given in bytes. With Length at 10, it is 1024 - 20 = 1004 bytes, or
        // 502 characters. At 511, 2 bytes remain, enough for the terminator alone, so further
        // messages add nothing.
        Length += PrintToUnicodeBufferAsciiFormat(String + Length, sizeof(String) - Length * sizeof(CHAR16), "\n%s",
                                                  Text);
        FreePoolBuffer(Text);
      }
    }
    EFI_STRING_ID Help = HiiSetString(mDriverHealthManagerHiiHandle, 0, String, nullptr);

    switch (Info.HealthStatus) {
      case EfiDriverHealthStatusRepairRequired:
      case EfiDriverHealthStatusReconnectRequired:
      case EfiDriverHealthStatusRebootRequired:
        // The callback flag sends a selection to Callback, and the question id carries the array
        // index: the report at index 2 gets QUESTION_ID_DRIVER_HEALTH_BASE + 2, and Callback
        // subtracts the base again.
        HiiCreateActionOpCode(StartOpCodeHandle, (EFI_QUESTION_ID)(Index + QUESTION_ID_DRIVER_HEALTH_BASE), Prompt,
                              Help, EFI_IFR_FLAG_CALLBACK, 0);
        break;
      // Configuration happens in the driver's own form set, so the entry is a link rather than an
      // action. The link needs both the form set's GUID and the device path of the handle that
      // owns the package list.
      case EfiDriverHealthStatusConfigurationRequired: {
        EFI_HANDLE DriverHandle = nullptr;
        EFI_STATUS Status = mDriverHealthManagerDatabase->GetPackageListHandle(mDriverHealthManagerDatabase,
                                                                               Info.HiiHandle, &DriverHandle);
        EFI_GUID FormsetGuid;
        EFI_STATUS Found = EFI_ERROR(Status) ? Status : GetFormsetGuidFromHiiHandle(Info.HiiHandle, &FormsetGuid);
        // FormsetGuid is filled in only when Found is a success. A failure leaves PathText NULL,
        // which keeps the branch that reads the GUID from running.
        CHAR16 *PathText = EFI_ERROR(Found) ? nullptr : DevicePathText(DevicePathFromHandle(DriverHandle));
        if (PathText != nullptr) {
          EFI_STRING_ID DevicePath = HiiSetString(mDriverHealthManagerHiiHandle, 0, PathText, nullptr);
          FreePoolBuffer(PathText);
          // The form and question ids are zero, so the link leads to the form set as a whole and
          // the browser opens its first form. No callback flag is set, so choosing it does not
          // reach Callback's repair path.
          HiiCreateGotoExOpCode(StartOpCodeHandle, 0, Prompt, Help, 0, 0, 0, &FormsetGuid, DevicePath);
        } else {
          // Without a form set to reach the report shows as text.
          HiiCreateTextOpCode(StartOpCodeHandle, Prompt, Help, 0);
        }
        break;
      }
      default:
        // These states leave the user nothing to do, so the report is plain text. The assertion
        // catches a state that was added without a case above.
        ASSERT(Info.HealthStatus == EfiDriverHealthStatusHealthy || Info.HealthStatus == EfiDriverHealthStatusFailed);
        HiiCreateTextOpCode(StartOpCodeHandle, Prompt, Help, 0);
        break;
    }
  }

  // Both form sets use the same form id and labels, so the GUID alone decides which page is
  // filled.
  EFI_STATUS Status = HiiUpdateForm(mDriverHealthManagerHiiHandle,
                                    ConfigureOnly ? &gDriverHealthConfigureFormsetGuid : &gDriverHealthListFormsetGuid,
                                    DRIVER_HEALTH_FORM, StartOpCodeHandle, EndOpCodeHandle);
  ASSERT_EFI_ERROR(Status);
  HiiFreeOpCodeHandle(StartOpCodeHandle);
  HiiFreeOpCodeHandle(EndOpCodeHandle);
}

// Drops every string a page added: the package list gets back the string package the image
// carries.
VOID CleanDynamicString() {
  // The string array starts with a 4-byte length that counts itself. If it reads 1004, the package
  // data is 1000 bytes, and Size becomes 20 for the list header + 1000 + 4 for the end package =
  // 1024.
  UINT32 StringsSize = ReadUnaligned32((UINT32 *)repairdeskStrings) - sizeof(UINT32);
  UINTN Size = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + StringsSize + sizeof(EFI_HII_PACKAGE_HEADER);
  UINT8 *HiiPackageList = (UINT8 *)AllocateZeroedPool(Size);
  ASSERT(HiiPackageList != NULL);
  if (HiiPackageList == nullptr) {
    return;
  }
  EFI_HII_PACKAGE_LIST_HEADER *Header = (EFI_HII_PACKAGE_LIST_HEADER *)HiiPackageList;
  CopyGuid(&Header->PackageListGuid, &gDriverHealthManagerFileGuid);
  Header->PackageLength = (UINT32)Size;
  // Skips the length word, which is not part of the package format; the data has to follow the
  // list header directly.
  CopyMem(HiiPackageList + sizeof(*Header), repairdeskStrings + sizeof(UINT32), StringsSize);
  EFI_HII_PACKAGE_HEADER *End = (EFI_HII_PACKAGE_HEADER *)(HiiPackageList + sizeof(*Header) + StringsSize);
  // A package list must finish with an end package, and PackageLength counts it too.
  End->Type = EFI_HII_PACKAGE_END;
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  // An update replaces only the package types present in the new list. This one holds just
  // strings, so the form packages stay while the strings added at run time disappear.
  EFI_STATUS Status = mDriverHealthManagerDatabase->UpdatePackageList(mDriverHealthManagerDatabase,
                                                                      mDriverHealthManagerHiiHandle, Header);
  ASSERT_EFI_ERROR(Status);
  FreePoolBuffer(HiiPackageList);
}

// What a report asks for: a repair, a reconnect (a failed disconnect resets the machine) or a
// reboot.
VOID ProcessSingleControllerHealth(BOOT_MANAGER_DRIVER_HEALTH_INFO *Info) {
  switch (Info->HealthStatus) {
    case EfiDriverHealthStatusRepairRequired:
      // The repair covers the controller and child named in the report, and the driver can report
      // its progress through the notify function.
      Info->DriverHealth->Repair(Info->DriverHealth, Info->ControllerHandle, Info->ChildHandle,
                                 DriverHealthManagerRepairNotify);
      break;
    case EfiDriverHealthStatusReconnectRequired:
      if (EFI_ERROR(gBS->DisconnectController(Info->ControllerHandle, nullptr, nullptr))) {
        gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      } else {
        // The last argument makes the connect recursive, so devices below the controller are
        // connected again as well.
        gBS->ConnectController(Info->ControllerHandle, nullptr, nullptr, TRUE);
      }
      break;
    case EfiDriverHealthStatusRebootRequired:
      gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      break;
    default:
      // A report that needs configuration is shown as a link or as text, never as an action, so it
      // should not arrive here.
      ASSERT(Info->HealthStatus != EfiDriverHealthStatusConfigurationRequired);
      break;
  }
}

EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  // The forms have no storage behind them, so the library helper answers the request without any
  // settings to read.
  return HiiExtractConfigWithoutStorage(Request, Progress, Results);
}

EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // There is no storage to route a setting to, so valid arguments still end in EFI_NOT_FOUND.
  return EFI_NOT_FOUND;
}

// Handles two kinds of question: the form set ones, whose open and close events build and clean up
// a page, and the per-report ones, where a change runs the action and builds the list again.
EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Tested before the check for a changed value, because open and close arrive as other actions
  // and would be turned away there. Other actions on these two questions are accepted and ignored.
  if (QuestionId == QUESTION_ID_DRIVER_HEALTH_FORMSET || QuestionId == QUESTION_ID_DRIVER_HEALTH_CONFIGURE_FORMSET) {
    if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
      UpdateForm((BOOLEAN)(QuestionId == QUESTION_ID_DRIVER_HEALTH_CONFIGURE_FORMSET));
    } else if (Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
      CleanDynamicString();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_ERROR, "QuestionId = %x\n", QuestionId));
  // A question beyond the records (a page older than the records) does nothing.
  UINTN Index = QuestionId >= QUESTION_ID_DRIVER_HEALTH_BASE ? QuestionId - QUESTION_ID_DRIVER_HEALTH_BASE : MAX_UINTN;
  // An id below the base was turned into MAX_UINTN, which no count can exceed, so this one
  // comparison rejects ids on both sides of the range.
  if (Index < mDriverHealthManagerHealthInfoCount) {
    ProcessSingleControllerHealth(&mDriverHealthManagerHealthInfo[Index]);
  }
  // The action may have changed the health of any driver, so the records are fetched again. The
  // full list is the right page to build: the configuration view holds only links and text, so
  // actions come from the list.
  UpdateForm(FALSE);
  return EFI_SUCCESS;
}

}  // namespace

// The browser calls these three functions through this structure, which is installed on the same
// handle as the form device path.
EFI_HII_CONFIG_ACCESS_PROTOCOL gDriverHealthManagerConfigAccess = {ExtractConfig, RouteConfig, Callback};

EFI_HII_HANDLE DriverHealthManagerHiiHandle(VOID) { return mDriverHealthManagerHiiHandle; }

// Only logs the progress. Returning success lets the repair carry on.
EFI_STATUS EFIAPI DriverHealthManagerRepairNotify(UINTN Value, UINTN Limit) {
  DEBUG((DEBUG_INFO, "[DriverHealthManagement]RepairNotify: %d/%d\n", Value, Limit));
  return EFI_SUCCESS;
}

// The order matters: the database comes first, then the handle with its protocols, then the
// package list, which is tied to that handle so that the browser can find the callbacks for its
// forms.
EFI_STATUS EFIAPI InitializeDriverHealthManager(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&mDriverHealthManagerDatabase);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Starting from NULL makes the install create a new handle instead of adding to an existing one.
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, &mDriverHealthManagerFormPath,
                                                  &gEfiHiiConfigAccessProtocolGuid, &gDriverHealthManagerConfigAccess,
                                                  nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // With no records and a count of zero, Callback's index check rejects every report question
  // until a page has been built.
  mDriverHealthManagerHealthInfo = nullptr;
  mDriverHealthManagerHealthInfoCount = 0;
  // Both form sets and the strings go into one package list, so a single HII handle serves both
  // pages. The final NULL ends the argument list.
  mDriverHealthManagerHiiHandle = HiiAddPackageList(&gDriverHealthManagerFileGuid, Handle, DriverHealthListForms,
                                                    DriverHealthConfigureForms, repairdeskStrings, nullptr);
  ASSERT(mDriverHealthManagerHiiHandle != NULL);
  return mDriverHealthManagerHiiHandle != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

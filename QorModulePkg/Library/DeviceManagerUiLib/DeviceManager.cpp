// The device manager page: the platform-setup form sets of the drivers, one entry each, except
// those of network devices, which are gathered under "Network Device List" (one entry per MAC
// text, each leading to that device's form sets).
#include "DeviceManagerInternal.h"

#include <Guid/QorModuleHii.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/PciIo.h>

#include "DeviceManagerForms.h"
#include "DeviceManagerStrings.h"

namespace {

constexpr UINTN kContextSignature = SIGNATURE_32('D', 'M', 'C', 'B');
// The callback tells questions apart by number alone: 0x2000 to 0x2FFF are network devices, 0x3FFF
// is the entry of the network device list, and form-set entries start at 0x4000.
constexpr EFI_QUESTION_ID kNetworkListQuestion = 0x3FFF;
constexpr EFI_QUESTION_ID kNetworkDeviceQuestionBase = 0x2000;
constexpr EFI_QUESTION_ID kFormSetQuestionBase = 0x4000;
constexpr UINTN kListGrowth = 10;

// The context lives in a global because the address of Access is handed out at registration and
// must stay valid until the destructor withdraws it.
struct DEVICE_MANAGER_PAGE_CONTEXT {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE OwnerHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
};

// The MAC text itself is not kept here: NameId names it in the page's own string package, and
// comparing or selecting a device reads it back from there.
struct NETWORK_DEVICE_ENTRY {
  EFI_STRING_ID NameId;
  EFI_QUESTION_ID QuestionId;
};

// Count is the used part of Entries and Capacity the allocated part. Rebuilding the list page
// resets only Count and reuses the buffer.
struct NETWORK_DEVICE_LIST {
  NETWORK_DEVICE_ENTRY *Entries;
  UINTN Count;
  UINTN Capacity;
};

DEVICE_MANAGER_PAGE_CONTEXT gDeviceManagerPrivate;
NETWORK_DEVICE_LIST mNetworkDevices;
// The MAC text of the device chosen last, NULL before the first choice. It is owned here: a new
// choice and the destructor free it.
CHAR16 *mSelectedMacText = NULL;
HII_VENDOR_DEVICE_PATH mDeviceManagerDevicePath;
EFI_GUID mDeviceManagerFormSetGuid = DEVICE_MANAGER;
constexpr EFI_GUID kDeviceManagerDevicePathGuid = {
    0x102579A0, 0x3686, 0x466E, {0xAC, 0xD8, 0x80, 0xC0, 0x87, 0x04, 0x4F, 0x4A}};

// The driver handle that registered a package list.
EFI_HANDLE PackageListDriver(EFI_HII_HANDLE Handle) {
  EFI_HANDLE Driver = NULL;
  if (gHiiDatabase == NULL || EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &Driver))) {
    return NULL;
  }
  return Driver;
}

// Gives NULL when the package list has no driver handle or the driver no device path. Otherwise
// the caller frees the text.
CHAR16 *DeviceManagerDevicePathText(EFI_HII_HANDLE Handle) {
  EFI_HANDLE Driver = PackageListDriver(Handle);
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (Driver == NULL || EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, (VOID **)&Path))) {
    return NULL;
  }
  return DevicePathToText(Path, FALSE, FALSE);
}

// Adds a MAC text to the network device list; FALSE when it is listed already.
BOOLEAN DeviceManagerAddMacEntry(CONST CHAR16 *MacText) {
  for (UINTN Index = 0; Index < mNetworkDevices.Count; Index++) {
    CHAR16 *Listed = HiiGetString(gDeviceManagerPrivate.HiiHandle, mNetworkDevices.Entries[Index].NameId, NULL);
    // A listed name that cannot be read back ends the search with nothing added.
    if (Listed == NULL) {
      return FALSE;
    }
    BOOLEAN Same = StrCompare(Listed, MacText) == 0;
    FreePoolBuffer(Listed);
    if (Same) {
      return FALSE;
    }
  }
  // The buffer grows while one slot is still free: the first entry makes room for 10, and the
  // tenth, at Count 9, enlarges it to 20.
  if (mNetworkDevices.Count + 1 >= mNetworkDevices.Capacity) {
    UINTN Capacity = mNetworkDevices.Capacity + kListGrowth;
    auto *Larger = (NETWORK_DEVICE_ENTRY *)ReallocatePoolBuffer(mNetworkDevices.Capacity * sizeof(NETWORK_DEVICE_ENTRY),
                                                                 Capacity * sizeof(NETWORK_DEVICE_ENTRY),
                                                                 mNetworkDevices.Entries);
    // The list fields change only after the larger buffer is there, so a failure leaves the count
    // and capacity as they were.
    if (Larger == NULL) {
      return FALSE;
    }
    mNetworkDevices.Entries = Larger;
    mNetworkDevices.Capacity = Capacity;
  }
  NETWORK_DEVICE_ENTRY &Entry = mNetworkDevices.Entries[mNetworkDevices.Count];
  // String id 0 asks for a new string instead of replacing one.
  Entry.NameId = HiiSetString(gDeviceManagerPrivate.HiiHandle, 0, MacText, NULL);
  // The question id follows the position: the third device gets 0x2002. The callback finds the
  // device again by this number.
  Entry.QuestionId = (EFI_QUESTION_ID)(kNetworkDeviceQuestionBase + mNetworkDevices.Count);
  mNetworkDevices.Count++;
  return TRUE;
}

// Examines one device path for the form being built; TRUE when it has a MAC node.
BOOLEAN DeviceManagerAddNetworkDevice(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_FORM_ID FormId, BOOLEAN *Add) {
  *Add = FALSE;
  // The first MAC node that matters for the form decides. The return value tells that there is
  // one, and Add tells whether it counts on this form.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MESSAGING_DEVICE_PATH || DevicePathSubType(Node) != MSG_MAC_ADDR_DP) {
      continue;
    }
    // For the main page the presence of a MAC node is enough, so no text is made.
    if (FormId == FORM_DEVICE_LIST) {
      *Add = TRUE;
      return TRUE;
    }
    if (FormId != FORM_NETWORK_DEVICE_LIST && FormId != FORM_NETWORK_DEVICE) {
      continue;
    }
    CHAR16 *MacText = NULL;
    if (!DeviceManagerMacString(Node, &MacText)) {
      return TRUE;  // a MAC node without its text
    }
    if (FormId == FORM_NETWORK_DEVICE_LIST) {
      *Add = DeviceManagerAddMacEntry(MacText);
    } else {
      *Add = mSelectedMacText != NULL && StrCompare(MacText, mSelectedMacText) == 0;
    }
    FreePoolBuffer(MacText);
    return TRUE;
  }
  return FALSE;
}

// Whether a package list belongs to a network device; on the network device list, how many
// devices it added.
BOOLEAN DeviceManagerCollectNetworkDevices(EFI_HII_HANDLE Handle, EFI_FORM_ID FormId, UINTN *Added) {
  *Added = 0;
  EFI_HANDLE Driver = PackageListDriver(Handle);
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (Driver == NULL || EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, (VOID **)&Path))) {
    return FALSE;
  }
  BOOLEAN Add = FALSE;
  // If the driver's own path has a MAC node, the controller search below is skipped. On the list
  // page a MAC already listed gives FALSE here, so a second form set of the same device makes no
  // second entry.
  if (DeviceManagerAddNetworkDevice(Path, FormId, &Add)) {
    if (FormId == FORM_NETWORK_DEVICE_LIST && Add) {
      *Added = 1;
    }
    return Add;
  }
  // A controller: its children by PCI I/O.
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Controller = NULL;
  // LocateDevicePath moves Rest past the part it matched. Anything left over means that the handle
  // found belongs to a parent and not to this very device.
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Rest, &Controller)) || !IsDevicePathEnd(Rest)) {
    return FALSE;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Openers = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Openers, &Count))) {
    return FALSE;
  }
  BOOLEAN Decision = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Only these openers name a child in ControllerHandle; the others are drivers using the
    // controller itself.
    if ((Openers[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *ChildPath = NULL;
    if (EFI_ERROR(gBS->OpenProtocol(Openers[Index].ControllerHandle, &gEfiDevicePathProtocolGuid, (VOID **)&ChildPath,
                                    NULL, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    BOOLEAN HasMac = DeviceManagerAddNetworkDevice(ChildPath, FormId, &Add);
    // On the network device list the loop goes on after a hit, because one controller can have
    // several children with a MAC each. Added counts the new ones.
    if (FormId == FORM_NETWORK_DEVICE_LIST) {
      if (HasMac) {
        *Added += Add ? 1 : 0;
        Decision = Add;
      }
    } else if (HasMac) {
      Decision = Add;
      break;
    }
  }
  // The array from OpenProtocolInformation belongs to the caller, so it is freed once the children
  // are examined.
  FreePoolBuffer(Openers);
  return Decision;
}

// A string of a package list in the page's package ("Missing String" when it has none).
EFI_STRING_ID CopyString(EFI_HII_HANDLE From, EFI_STRING_ID Id) {
  CHAR16 *Text = HiiGetString(From, Id, NULL);
  if (Text == NULL) {
    Text = HiiGetString(gDeviceManagerPrivate.HiiHandle, STR_MISSING_STRING, NULL);
    ASSERT(Text != NULL);
    if (Text == NULL) {
      return 0;
    }
  }
  EFI_STRING_ID Copy = HiiSetString(gDeviceManagerPrivate.HiiHandle, 0, Text, NULL);
  FreePoolBuffer(Text);
  return Copy;
}

// Rebuilds the dynamic part of one of the three forms. Every form set on the system is passed
// through the network check, and its result together with FormId decides whether it becomes an
// entry, contributes device entries or is left out.
VOID DeviceManagerCreatePage(EFI_FORM_ID FormId) {
  EFI_HII_HANDLE Page = gDeviceManagerPrivate.HiiHandle;
  if (FormId == FORM_NETWORK_DEVICE_LIST) {
    // Entries are numbered from zero again; the buffer is kept for reuse.
    mNetworkDevices.Count = 0;
  }
  if (FormId == FORM_NETWORK_DEVICE) {
    CHAR16 *Head = HiiGetString(Page, STR_FORM_NETWORK_DEVICE_TITLE_HEAD, NULL);
    if (Head == NULL) {
      return;
    }
    CONST CHAR16 *Mac = mSelectedMacText != NULL ? mSelectedMacText : u"";
    // The two extra characters are the space and the terminator: a head of 5 and a MAC text of 17
    // need 24 characters, 48 bytes.
    UINTN Size = (StrLen(Head) + StrLen(Mac) + 2) * sizeof(CHAR16);
    auto *Title = (CHAR16 *)AllocateZeroedPool(Size);
    if (Title != NULL) {
      PrintToUnicodeBuffer(Title, Size, u"%s %s", Head, Mac);
      // Passing the existing id replaces the title's text, so the form's title need not be changed
      // itself.
      HiiSetString(Page, STR_FORM_NETWORK_DEVICE_TITLE, Title, NULL);
      FreePoolBuffer(Title);
    }
    FreePoolBuffer(Head);
  }
  VOID *Start = HiiAllocateOpCodeHandle();
  VOID *End = HiiAllocateOpCodeHandle();
  ASSERT(Start != NULL && End != NULL);
  if (Start == NULL || End == NULL) {
    return;
  }
  // The labels mark the stretch of the form that HiiUpdateForm replaces. They must match the
  // labels in the form itself: form id + 0x100 at the start and 0xFFFF at the end.
  HiiCreateLabelOpCode(Start, (UINT16)(FormId + 0x100));
  HiiCreateLabelOpCode(End, 0xFFFF);

  EFI_HII_HANDLE *Handles = HiiGetHandles(NULL);
  ASSERT(Handles != NULL);
  BOOLEAN NetworkEntryMade = FALSE;
  // The handle array ends with a NULL entry.
  for (UINTN H = 0; Handles != NULL && Handles[H] != NULL; H++) {
    EFI_IFR_FORM_SET *FormSets = NULL;
    UINTN Size = 0;
    if (EFI_ERROR(HiiGetFormSetsOfHandle(Handles[H], &FormSets, &Size))) {
      continue;
    }
    UINTN Offset = 0;
    // Offset carries the position from one call to the next, so a package list with several form
    // sets gives each in turn until NULL.
    for (CONST EFI_IFR_FORM_SET *FormSet; (FormSet = DeviceManagerPlatformSetupFormSetInBuffer(
                                               (CONST UINT8 *)FormSets, Size, &Offset)) != NULL;) {
      EFI_STRING_ID Title = CopyString(Handles[H], FormSet->FormSetTitle);
      EFI_STRING_ID Help = CopyString(Handles[H], FormSet->Help);
      UINTN Added = 0;
      BOOLEAN Network = DeviceManagerCollectNetworkDevices(Handles[H], FormId, &Added);
      BOOLEAN Listed = FALSE;
      if (Network && FormId == FORM_DEVICE_LIST) {
        // All network devices share one entry on the main page, made when the first of them turns
        // up.
        if (!NetworkEntryMade) {
          NetworkEntryMade = TRUE;
          HiiCreateGotoOpCode(Start, FORM_NETWORK_DEVICE_LIST, STR_FORM_NETWORK_DEVICE_LIST_TITLE,
                              STR_FORM_NETWORK_DEVICE_LIST_HELP, EFI_IFR_FLAG_CALLBACK, kNetworkListQuestion);
        }
      } else if (Network && FormId == FORM_NETWORK_DEVICE_LIST) {
        // New devices are appended, so they are the last Added entries: with Count 5 and Added 2
        // these are 3 and 4.
        for (UINTN Index = mNetworkDevices.Count - Added; Index < mNetworkDevices.Count; Index++) {
          HiiCreateGotoOpCode(Start, FORM_NETWORK_DEVICE, mNetworkDevices.Entries[Index].NameId,
                              STR_FORM_NETWORK_DEVICE_HELP, EFI_IFR_FLAG_CALLBACK,
                              mNetworkDevices.Entries[Index].QuestionId);
        }
      } else if ((Network && FormId == FORM_NETWORK_DEVICE) || (!Network && FormId == FORM_DEVICE_LIST)) {
        Listed = TRUE;
      }
      if (Listed) {
        CHAR16 *PathText = DeviceManagerDevicePathText(Handles[H]);
        // PathId 0 stands for a form set whose driver has no device path text.
        EFI_STRING_ID PathId = PathText != NULL ? HiiSetString(Page, 0, PathText, NULL) : 0;
        if (PathText != NULL) {
          FreePoolBuffer(PathText);
        }
        // Form id and target question are 0, so the target is named by the form-set GUID and the
        // device path. The question id comes from the handle's index: handle 3 gives 0x4003.
        HiiCreateGotoExOpCode(Start, 0, Title, Help, 0, (EFI_QUESTION_ID)(kFormSetQuestionBase + H), 0,
                              &FormSet->Guid, PathId);
      }
    }
    // Freed only after the loop, as FormSet and the GUID passed to the opcode point into this
    // buffer.
    FreePoolBuffer(FormSets);
  }
  // The update needs both opcode buffers, so they are released only after it.
  HiiUpdateForm(Page, &mDeviceManagerFormSetGuid, FormId, Start, End);
  HiiFreeOpCodeHandle(Start);
  HiiFreeOpCodeHandle(End);
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
}

// The page keeps no settings, so this and DeviceManagerRouteConfig hand over to the helpers for
// forms without storage.
EFI_STATUS EFIAPI DeviceManagerExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                             EFI_STRING *Progress, EFI_STRING *Results) {
  return HiiExtractConfigWithoutStorage(Request, Progress, Results);
}

EFI_STATUS EFIAPI DeviceManagerRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                           CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  return HiiRouteConfigWithoutStorage(Configuration, Progress);
}

// Prepares the target page when an entry is chosen. Only the changing action is taken; form-set
// entries match neither range and return success without any rebuild.
EFI_STATUS EFIAPI DeviceManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING) {
    return EFI_UNSUPPORTED;
  }
  if (Value == NULL || ActionRequest == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (QuestionId >= kNetworkDeviceQuestionBase && QuestionId <= 0x2FFF) {
    // Question ids are unique within the list, so at most one entry matches. The former MAC text
    // is freed before the new one replaces it.
    for (UINTN Index = 0; Index < mNetworkDevices.Count; Index++) {
      if (mNetworkDevices.Entries[Index].QuestionId != QuestionId) {
        continue;
      }
      if (mSelectedMacText != NULL) {
        FreePoolBuffer(mSelectedMacText);
      }
      mSelectedMacText = HiiGetString(gDeviceManagerPrivate.HiiHandle, mNetworkDevices.Entries[Index].NameId, NULL);
    }
    // DeviceManagerCreatePage reads mSelectedMacText for both the title and the filter, so the
    // choice has to be stored first.
    DeviceManagerCreatePage(FORM_NETWORK_DEVICE);
  } else if (QuestionId == kNetworkListQuestion) {
    DeviceManagerCreatePage(FORM_NETWORK_DEVICE_LIST);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI DeviceManagerUiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEVICE_MANAGER_PAGE_CONTEXT &Private = gDeviceManagerPrivate;
  Private.Signature = kContextSignature;
  // The functions are set before the registration below, because from then on the browser can call
  // them through Access.
  Private.Access.ExtractConfig = DeviceManagerExtractConfig;
  Private.Access.RouteConfig = DeviceManagerRouteConfig;
  Private.Access.Callback = DeviceManagerCallback;
  Private.HiiHandle = HiiRegisterPage(&mDeviceManagerFormSetGuid, &kDeviceManagerDevicePathGuid, &mDeviceManagerDevicePath,
                                      &Private.Access, &Private.OwnerHandle, DeviceManagerForms, DeviceManagerStrings);
  // Without a registered page there is nothing to fill, and the constructor still reports success.
  // The two network pages are built later, by the callback.
  if (Private.HiiHandle != NULL) {
    DeviceManagerCreatePage(FORM_DEVICE_LIST);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DeviceManagerUiLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEVICE_MANAGER_PAGE_CONTEXT &Private = gDeviceManagerPrivate;
  // The page is withdrawn before its data is freed, so that no callback can reach the device list
  // or the MAC text afterwards.
  HiiUnregisterPage(&mDeviceManagerDevicePath, &Private.Access, &Private.OwnerHandle, &Private.HiiHandle);
  if (mNetworkDevices.Entries != NULL) {
    FreePoolBuffer(mNetworkDevices.Entries);
    // Clearing the whole list also resets Capacity, which must not outlive the buffer it
    // describes.
    mNetworkDevices = {};
  }
  if (mSelectedMacText != NULL) {
    FreePoolBuffer(mSelectedMacText);
    mSelectedMacText = NULL;
  }
  return EFI_SUCCESS;
}

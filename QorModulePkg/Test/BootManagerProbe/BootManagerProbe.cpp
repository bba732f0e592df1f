// Boot manager probe: writes the boot options its arguments name ("hidden", "legacy"; none
// without), with "reset" first shows its own settings form set (a check box whose change needs a
// reset), with "beyond" first chooses, through the page's callback, the question one past the
// options ("BootManagerProbe: question <id> <status>"), then shows the boot manager's form set through SendForm and writes
// "BootManagerProbe: SendForm <status>" and "BootManagerProbe: BootOrder ####..." to the debug
// log.
#include <Uefi.h>

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>

#include "BootManagerProbeStrings.h"
#include "ProbeSettingsForms.h"

namespace {

constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;


// A BBS node of DeviceType with its description string, then the end node.
VOID BbsPath(UINT16 DeviceType, UINT8 *Out) {
  UINT8 Node[] = {BBS_DEVICE_PATH, BBS_BBS_DP, 9, 0, (UINT8)DeviceType, (UINT8)(DeviceType >> 8), 0, 0, 0,
                  END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  CopyMem(Out, Node, sizeof(Node));
}

// A firmware-volume file no volume holds (booting it fails), numbered by Tag, then the end node.
VOID MissingFilePath(UINT8 Tag, UINT8 *Out) {
  UINT8 Node[] = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0, Tag, 0x5C, 0x1E, 0xA0, 0x0B, 0x6A, 0x4C, 0x4E,
                  0x8F, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  CopyMem(Out, Node, sizeof(Node));
}

// The file \hello.efi on whichever file system holds it (a short form the boot manager expands).
VOID HelloFilePath(UINT8 *Out) {
  CONST CHAR16 Name[] = u"\\hello.efi";
  UINT16 Length = (UINT16)(4 + sizeof(Name));
  Out[0] = MEDIA_DEVICE_PATH;
  Out[1] = MEDIA_FILEPATH_DP;
  Out[2] = (UINT8)Length;
  Out[3] = (UINT8)(Length >> 8);
  CopyMem(Out + 4, Name, sizeof(Name));
  UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  CopyMem(Out + Length, End, sizeof(End));
}

// An option; Data (a string) becomes its optional data, the booted image's load options.
VOID WriteOption(UINT16 Number, CONST CHAR16 *Description, UINT32 Attributes, UINT8 *Path, CONST CHAR16 *Data = NULL) {
  BOOT_MANAGER_LOAD_OPTION Option = {};
  if (!EFI_ERROR(EfiBootManagerInitLoadOption(&Option, Number, LoadOptionTypeBoot, Attributes, (CHAR16 *)Description,
                                              (EFI_DEVICE_PATH_PROTOCOL *)Path, (UINT8 *)Data,
                                              Data != NULL ? (UINT32)StrSize(Data) : 0))) {
    EfiBootManagerWriteLoadOptionVariable(&Option);
    EfiBootManagerFreeLoadOption(&Option);
  }
}

VOID WriteOrder(CONST UINT16 *Numbers, UINTN Count) {
  gRT->SetVariable((CHAR16 *)EFI_BOOT_ORDER_VARIABLE_NAME, &gEfiGlobalVariableGuid, kAttributes, Count * sizeof(UINT16),
                   (VOID *)Numbers);
}

// The options of the setup the arguments name.
VOID WriteOptions(CONST CHAR16 *Arguments) {
  UINT8 Path[48];
  if (StrStr(Arguments, u" hidden") != NULL) {
    MissingFilePath(1, Path);
    WriteOption(1, u"Hidden Option", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, Path);
    HelloFilePath(Path);
    WriteOption(2, u"Second Option", LOAD_OPTION_ACTIVE, Path, u"hello.efi from the page");
    MissingFilePath(3, Path);
    WriteOption(3, u"Third Option", LOAD_OPTION_ACTIVE, Path);
    CONST UINT16 Order[] = {3, 1, 2};
    WriteOrder(Order, ARRAY_SIZE(Order));
  } else if (StrStr(Arguments, u" legacy") != NULL) {
    BbsPath(2, Path);
    WriteOption(1, u"Legacy Disk One", LOAD_OPTION_ACTIVE, Path);
    MissingFilePath(2, Path);
    WriteOption(2, u"UEFI Option", LOAD_OPTION_ACTIVE, Path);
    BbsPath(2, Path);
    WriteOption(3, u"Legacy Disk Two", LOAD_OPTION_ACTIVE, Path);
    BbsPath(3, Path);
    WriteOption(4, u"Legacy CD", LOAD_OPTION_ACTIVE, Path);
    BbsPath(0x80, Path);
    WriteOption(5, u"Legacy Network Boot", LOAD_OPTION_ACTIVE, Path);
    BbsPath(0xFF, Path);
    WriteOption(6, u"Legacy Other", LOAD_OPTION_ACTIVE, Path);
    CONST UINT16 Order[] = {1, 2, 3, 4, 5, 6};
    WriteOrder(Order, ARRAY_SIZE(Order));
  }
}

VOID LogBootOrder(VOID) {
  UINT16 *Order = NULL;
  UINTN Size = 0;
  ReadGlobalVariableAlloc(EFI_BOOT_ORDER_VARIABLE_NAME, (VOID **)&Order, &Size);
  DebugMessage(DEBUG_INFO, "BootManagerProbe: BootOrder");
  for (UINTN Index = 0; Index < Size / sizeof(UINT16); Index++) {
    DebugMessage(DEBUG_INFO, " %04x", Order[Index]);
  }
  DebugMessage(DEBUG_INFO, "\n");
  if (Order != NULL) {
    FreePoolBuffer(Order);
  }
}

// Chooses the question one past the boot options on the boot manager page (package list
// BootManager) through its callback, as the browser does for a line of a list that has since
// shrunk, and logs the callback's status.
VOID ChooseBeyondTheList(EFI_GUID *BootManager) {
  EFI_HII_HANDLE *Handles = HiiGetHandles(BootManager);
  EFI_HANDLE Driver = NULL;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = NULL;
  if (Handles == NULL || EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handles[0], &Driver)) ||
      EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&Access))) {
    DebugMessage(DEBUG_INFO, "BootManagerProbe: no boot manager page\n");
  } else {
    UINTN Count = 0;
    BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
    EfiBootManagerFreeLoadOptions(Options, Count);
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, (EFI_QUESTION_ID)(Count + 1),
                                         EFI_IFR_TYPE_ACTION, &Value, &Request);
    DebugMessage(DEBUG_INFO, "BootManagerProbe: question %u %r\n", (UINT32)(Count + 1), Status);
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
}

EFI_STATUS Show(EFI_FORM_BROWSER2_PROTOCOL *Browser, EFI_HII_HANDLE Handle, EFI_GUID *FormSet) {
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  return Browser->SendForm(Browser, &Handle, 1, FormSet, 0, NULL, &Request);
}

}  // namespace


EFI_STATUS EFIAPI BootManagerProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  CONST CHAR16 *Arguments = u"";
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) &&
      Loaded->LoadOptions != NULL) {
    Arguments = (CONST CHAR16 *)Loaded->LoadOptions;
  }
  WriteOptions(Arguments);
  BOOLEAN Reset = StrStr(Arguments, u" reset") != NULL;
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  if (!EFI_ERROR(Status) && Reset) {
    EFI_GUID Settings = PROBE_SETTINGS;
    EFI_HII_HANDLE Handle = HiiAddPackageList(&Settings, ImageHandle, ProbeSettingsForms, BootManagerProbeStrings, NULL);
    Status = Show(Browser, Handle, &Settings);
    DebugMessage(DEBUG_INFO, "BootManagerProbe: settings %r\n", Status);
  }
  EFI_GUID BootManager = {0x847BC3FE, 0xB974, 0x446D, {0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B}};
  if (StrStr(Arguments, u" beyond") != NULL) {
    ChooseBeyondTheList(&BootManager);
  }
  if (!EFI_ERROR(Status)) {
    EFI_HII_HANDLE *Handles = HiiGetHandles(NULL);
    UINTN Count = 0;
    while (Handles != NULL && Handles[Count] != NULL) {
      Count++;
    }
    Status = Browser->SendForm(Browser, Handles, Count, &BootManager, 0, NULL, NULL);
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
  }
  DebugMessage(DEBUG_INFO, "BootManagerProbe: SendForm %r\n", Status);
  LogBootOrder();
  return EFI_SUCCESS;
}

// The boot manager page: every active, visible boot option as an action (its help the option's
// device path), legacy options gathered under their device type's name; choosing one boots it in
// the boot-time console mode and comes back to the page in the setup mode.
#include "BootManagerInternal.h"

#include <Guid/GlobalVariable.h>
#include <Guid/QorModuleHii.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupConsoleModeLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormPainter.h>
#include <Protocol/HiiConfigAccess.h>

#include "BootManagerForms.h"
#include "BootManagerStrings.h"

namespace {

// Turns the firmware's boot options into form questions and boots the one picked. The constructor
// registers the form with its config-access functions and records the console mode; from then on
// the browser's events arrive in BootManagerCallback. Opening the form regroups BootOrder and
// rebuilds the actions, while a changed question leads to a boot attempt. The two paths share no
// option list: each reads its own, and they agree only because a question id is the option's index
// plus one.
constexpr UINTN kContextSignature = SIGNATURE_32('B', 'M', 'C', 'B');
constexpr UINTN kLegacyGroupCount = 8;
constexpr UINT32 kBootOrderAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct BOOT_MANAGER_PAGE_CONTEXT {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE OwnerHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
};

BOOT_MANAGER_PAGE_CONTEXT gBootManagerPrivate;
HII_VENDOR_DEVICE_PATH mBootManagerDevicePath;
SETUP_CONSOLE_MODE_RECORD mBootManagerConsoleMode;
EFI_GUID mBootManagerFormSetGuid = BOOT_MANAGER_FORMSET;
constexpr EFI_GUID kBootManagerDevicePathGuid = {
    0x1DDDBE15, 0x481D, 0x4D2B, {0x82, 0x77, 0xB1, 0x91, 0xEA, 0xF6, 0x65, 0x25}};

// Indexed by the result of BootManagerDeviceTypeIndex, so the order of the names must follow that
// function's numbering, with the catch-all group in slot 7.
constexpr const CHAR16 *kLegacyGroupNames[kLegacyGroupCount] = {
    u"Legacy BEV",       u"Legacy Floppy", u"Legacy Hard Drive",       u"Legacy CD ROM",
    u"Legacy PCMCIA",    u"Legacy USB",    u"Legacy Embedded Network", u"Legacy Unknown Device",
};

// "Device Path : " and the option's path as text (shortcuts on).
CHAR16 *BootManagerHelpText(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 *PathText = DevicePathToText(Path, FALSE, TRUE);
  ASSERT(PathText != NULL);
  if (PathText == NULL) {
    return NULL;
  }
  CONST CHAR16 *Head = u"Device Path : ";
  // Both sizes are in bytes and include a terminator. The head's 14 characters give 30 bytes and a
  // 20-character path gives 42, so the buffer has 72 bytes, or 36 characters, where 35 are needed.
  // The string functions take their limit in characters, hence the division by sizeof(CHAR16).
  UINTN Size = StrSize(Head) + StrSize(PathText);
  auto *Help = (CHAR16 *)AllocateZeroedPool(Size);
  if (Help != NULL) {
    StrCopyS(Help, Size / sizeof(CHAR16), Head);
    StrAppendS(Help, Size / sizeof(CHAR16), PathText);
  }
  FreePoolBuffer(PathText);
  return Help;
}

VOID BootManagerCreatePage(VOID) {
  // The order of these steps matters: refreshing can add or remove options, grouping then rewrites
  // BootOrder, and only a list read after both shows the grouped order.
  EfiBootManagerRefreshAllBootOptions();
  BootManagerGroupLegacyOptions();
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
  VOID *Start = HiiAllocateOpCodeHandle();
  VOID *End = HiiAllocateOpCodeHandle();
  ASSERT(Start != NULL && End != NULL);
  if (Start == NULL || End == NULL) {
    EfiBootManagerFreeLoadOptions(Options, Count);
    return;
  }
  // HiiUpdateForm locates the region to replace by these two labels, so each must be the first
  // opcode in its buffer. What stood between them is replaced, so opening the page again does not
  // list the options twice.
  HiiCreateLabelOpCode(Start, LABEL_BOOT_OPTION);
  HiiCreateLabelOpCode(End, LABEL_BOOT_OPTION_END);
  EFI_HII_HANDLE Page = gBootManagerPrivate.HiiHandle;
  BOOLEAN GroupOpen = FALSE;
  UINT16 GroupType = 0;
  EFI_QUESTION_ID Question = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOT_MANAGER_LOAD_OPTION &Option = Options[Index];
    // Counted before the filter, so a skipped option still uses up an id. If the second of three
    // options is hidden, the page holds questions 1 and 3, and the callback finds the third option
    // at index 3 - 1 = 2.
    Question++;
    if ((Option.Attributes & LOAD_OPTION_ACTIVE) == 0 || (Option.Attributes & LOAD_OPTION_HIDDEN) != 0) {
      continue;
    }
    UINT16 DeviceType = 0;
    BOOLEAN Legacy = BootManagerLegacyDeviceType(Option.FilePath, &DeviceType);
    // A UEFI option ends the open legacy group first, otherwise it would be nested under the
    // legacy heading.
    if (!Legacy && GroupOpen) {
      HiiCreateEndOpCode(Start);
      GroupOpen = FALSE;
    }
    if (Legacy && (!GroupOpen || DeviceType != GroupType)) {
      if (GroupOpen) {
        HiiCreateEndOpCode(Start);
      }
      EFI_STRING_ID Name = HiiSetString(Page, 0, kLegacyGroupNames[BootManagerDeviceTypeIndex(DeviceType)], NULL);
      // The last argument opens a scope: the actions that follow belong to this subtitle until an
      // end opcode closes it. GroupOpen tracks whether that end is still owed.
      HiiCreateSubTitleOpCode(Start, Name, 0, 0, 1);
      GroupOpen = TRUE;
      GroupType = DeviceType;
    }
    ASSERT(Option.Description != NULL);
    EFI_STRING_ID Prompt = HiiSetString(Page, 0, Option.Description != NULL ? Option.Description : u"", NULL);
    CHAR16 *Help = BootManagerHelpText(Option.FilePath);
    EFI_STRING_ID HelpId = HiiSetString(Page, 0, Help != NULL ? Help : u"", NULL);
    if (Help != NULL) {
      FreePoolBuffer(Help);
    }
    // The callback flag is what makes the browser report the selection to BootManagerCallback; the
    // question has no storage of its own.
    HiiCreateActionOpCode(Start, Question, Prompt, HelpId, EFI_IFR_FLAG_CALLBACK, 0);
  }
  // When the last listed option was a legacy one, its group is still open here and must be closed
  // to keep the opcodes balanced.
  if (GroupOpen) {
    HiiCreateEndOpCode(Start);
  }
  HiiUpdateForm(Page, &mBootManagerFormSetGuid, BOOT_MANAGER_FORM, Start, End);
  HiiFreeOpCodeHandle(Start);
  HiiFreeOpCodeHandle(End);
  EfiBootManagerFreeLoadOptions(Options, Count);
}

// When a changed setting needs a reset: the prompt until Enter, then a cold reset.
VOID BootManagerAskReset(VOID) {
  FORM_BROWSER_EXTENSION2_PROTOCOL *Extension = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gFormBrowserExtension2ProtocolGuid, NULL, (VOID **)&Extension)) ||
      Extension == NULL || !Extension->IsResetRequired()) {
    return;
  }
  EFI_INPUT_KEY Key = {};
  // Any key other than Enter shows the popup again, so the only way out of the loop is the reset.
  do {
    ShowPopUp(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, u"Configuration changed. Reset to apply it Now.",
              u"Press ENTER to reset", NULL);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
}

// Waits for a key and then reads it, so that the key press is consumed here and does not reach the
// browser as input to the page.
VOID BootManagerWaitForKey(VOID) {
  UINTN Index = 0;
  EFI_INPUT_KEY Key = {};
  gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
}

EFI_STATUS EFIAPI BootManagerExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                           EFI_STRING *Progress, EFI_STRING *Results) {
  return HiiExtractConfigWithoutStorage(Request, Progress, Results);
}

EFI_STATUS EFIAPI BootManagerRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                         EFI_STRING *Progress) {
  return HiiRouteConfigWithoutStorage(Configuration, Progress);
}

EFI_STATUS EFIAPI BootManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Tested before the pointer checks, so a form-open event is accepted even with a null Value or
  // ActionRequest. Only one question id triggers the rebuild; the others just succeed.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (QuestionId == BOOT_MANAGER_OPEN_QUESTION) {
      BootManagerCreatePage();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == NULL || ActionRequest == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, LoadOptionTypeBoot);
  // The list may have changed since the page was built (an image booted from it wrote options):
  // a question beyond it boots nothing.
  if (QuestionId == 0 || QuestionId > Count) {
    EfiBootManagerFreeLoadOptions(Options, Count);
    return EFI_SUCCESS;
  }
  // Ids start at 1, so the check above has to refuse 0 as well, which would otherwise wrap to a
  // huge index.
  BOOT_MANAGER_LOAD_OPTION *Option = &Options[QuestionId - 1];
  gST->ConOut->SetAttribute(gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  gST->ConOut->ClearScreen(gST->ConOut);
  BootManagerAskReset();
  // The two switches bracket the boot attempt. The setup mode has to be back before the failure
  // message is printed and before the browser draws the page again.
  SetupConsoleModeSwitch(&mBootManagerConsoleMode, FALSE);
  EfiBootManagerBoot(Option);
  SetupConsoleModeSwitch(&mBootManagerConsoleMode, TRUE);
  // Reached only if the boot attempt returned. After a failure the message is held until a key is
  // pressed; after a success the user goes straight back to the page.
  if (EFI_ERROR(Option->BootStatus)) {
    CHAR16 *Text = HiiGetString(gBootManagerPrivate.HiiHandle, STR_ANY_KEY_CONTINUE, NULL);
    if (Text != NULL) {
      gST->ConOut->OutputString(gST->ConOut, Text);
      FreePoolBuffer(Text);
    }
    BootManagerWaitForKey();
  }
  EfiBootManagerFreeLoadOptions(Options, Count);
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN BootManagerLegacyDeviceType(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 *DeviceType) {
  // The type field starts at byte 4 and takes two bytes, so a node of 6 bytes is enough and one of
  // 5 is refused. On FALSE, DeviceType is left untouched.
  if (Path == NULL || DevicePathType(Path) != BBS_DEVICE_PATH || DevicePathSubType(Path) != BBS_BBS_DP ||
      DevicePathNodeLength(Path) < OFFSET_OF(BBS_BBS_DEVICE_PATH, DeviceType) + sizeof(UINT16)) {
    return FALSE;
  }
  *DeviceType = ReadUnaligned16(&((CONST BBS_BBS_DEVICE_PATH *)Path)->DeviceType);
  return TRUE;
}

UINTN BootManagerDeviceTypeIndex(UINT16 DeviceType) {
  // 0x82 gives 2 and 0x85 gives 5, while 0xFF gives 15 and so becomes 7. The result therefore
  // always fits arrays of kLegacyGroupCount entries.
  UINTN Index = DeviceType & 0xF;
  return Index > 6 ? 7 : Index;
}

VOID BootManagerGroupLegacyOptions(VOID) {
  UINT16 *BootOrder = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(EFI_BOOT_ORDER_VARIABLE_NAME, (VOID **)&BootOrder, &Size)) || BootOrder == NULL) {
    return;
  }
  UINTN Next[kLegacyGroupCount] = {};  // the position the group's next option goes to, + 1; 0: none yet
  // The division drops an odd trailing byte from the count, but Size itself is passed to
  // SetVariable, so that byte is written back.
  UINTN Count = Size / sizeof(UINT16);
  for (UINTN Position = 0; Position < Count; Position++) {
    CHAR16 Name[sizeof("Boot####")];
    PrintToUnicodeBuffer(Name, sizeof(Name), u"Boot%04x", BootOrder[Position]);
    BOOT_MANAGER_LOAD_OPTION Option = {};
    if (EFI_ERROR(EfiBootManagerReadLoadOptionFromVariable(Name, &Option))) {
      continue;  // an option that cannot be read stays where it is
    }
    UINT16 DeviceType = 0;
    if (BootManagerLegacyDeviceType(Option.FilePath, &DeviceType)) {
      DEBUG((DEBUG_INFO, "[BootManagerDxe] ==== Find Legacy Boot Option  0x%x! ==== \n", Position));
      UINTN Group = BootManagerDeviceTypeIndex(DeviceType);
      if (Next[Group] == 0) {
        Next[Group] = Position + 1;
      } else {
        UINTN Target = Next[Group];
        UINT16 Moved = BootOrder[Position];
        // Shifts the entries between the group's end and this option one place right, then drops
        // the option into the gap. With order 1, 2, 3, 4, where 1 and 3 are hard drives, position
        // 2 has Target 1: entry 2 moves to position 2 and 3 lands at position 1, giving 1, 3, 2,
        // 4. CopyMem copes with the overlap, and a length of 0 means the option was already in
        // place.
        CopyMem(&BootOrder[Target + 1], &BootOrder[Target], (Position - Target) * sizeof(UINT16));
        BootOrder[Target] = Moved;
        // Entries from Target on have moved right by one, so the insert positions behind them move
        // too. The option's own group is included, since its next member goes after this one.
        for (UINTN Other = 0; Other < kLegacyGroupCount; Other++) {
          if (Next[Other] != 0 && Next[Other] >= Target) {
            Next[Other]++;
          }
        }
      }
    }
    EfiBootManagerFreeLoadOption(&Option);
  }
  gRT->SetVariable((CHAR16 *)EFI_BOOT_ORDER_VARIABLE_NAME, &gEfiGlobalVariableGuid, kBootOrderAttributes, Size, BootOrder);
  FreePoolBuffer(BootOrder);
}

EFI_STATUS EFIAPI BootManagerUiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BOOT_MANAGER_PAGE_CONTEXT &Private = gBootManagerPrivate;
  Private.Signature = kContextSignature;
  Private.Access.ExtractConfig = BootManagerExtractConfig;
  Private.Access.RouteConfig = BootManagerRouteConfig;
  Private.Access.Callback = BootManagerCallback;
  // The Access functions are filled in before this call, because it is handed the structure the
  // browser will call through. The returned handle is needed later to add strings and update the
  // form.
  Private.HiiHandle = HiiRegisterPage(&mBootManagerFormSetGuid, &kBootManagerDevicePathGuid, &mBootManagerDevicePath,
                                      &Private.Access, &Private.OwnerHandle, BootManagerForms, BootManagerStrings);
  mBootManagerConsoleMode = {};
  SetupConsoleModeRecord(&mBootManagerConsoleMode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootManagerUiLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BOOT_MANAGER_PAGE_CONTEXT &Private = gBootManagerPrivate;
  HiiUnregisterPage(&mBootManagerDevicePath, &Private.Access, &Private.OwnerHandle, &Private.HiiHandle);
  return EFI_SUCCESS;
}

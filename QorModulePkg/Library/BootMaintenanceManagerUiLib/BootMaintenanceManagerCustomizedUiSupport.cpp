// The boot maintenance manager's main page: the gotos to the option and console pages, "Boot From
// File", the form sets of the boot-maintenance class, "Boot Next Value" and the time-out. Built
// at the first opening of the main form; "Boot Next Value" is made again whenever the boot-option
// menu is rebuilt, from the form sets listed then.
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/HiiDatabase.h>

namespace {

// The form sets of the boot-maintenance class on the page (this file's own list: the front
// page keeps another); an entry whose PromptId is 0 ends it.
BMM_FORMSET_ENTRY *gHiiDriverList = NULL;
// At least one zeroed slot must remain after the last entry. With 8 slots, filling slot 7 makes
// the count 8, so the list grows to 16 slots and slot 8 ends it.
constexpr UINTN kDriverListGrowth = 8;
// Until this is TRUE, BmmRefreshBootNextOneOf updates only the form data and leaves the form
// alone.
BOOLEAN mMainPageBuilt = FALSE;

// A string of another package list as a new string of the boot-maintenance package ("Missing
// String" when it is absent); the hook may replace the text.
EFI_STRING_ID CopyString(EFI_HII_HANDLE BmmHandle, EFI_HII_HANDLE Source, EFI_STRING_ID Id,
                         BMM_FORMSET_LINE_HOOK LineHook, BOOLEAN *EmptyLineAfter) {
  CHAR16 *Text = HiiGetString(Source, Id, NULL);
  if (Text == NULL) {
    Text = HiiGetString(BmmHandle, STR_MISSING_STRING, NULL);
    ASSERT(Text != NULL);
    if (Text == NULL) {
      return 0;
    }
  }
  // Only titles go through the hook, as the help text is copied with a NULL hook. The hook gets
  // the address of Text, and whatever pointer it leaves there is freed below, so a replacement
  // must be a pool buffer too.
  if (LineHook != NULL && EmptyLineAfter != NULL) {
    LineHook(Source, &Text, EmptyLineAfter);
  }
  // String id 0 asks for a new string. A result of 0 means failure, and for a title this makes the
  // caller reuse the slot.
  EFI_STRING_ID NewId = HiiSetString(BmmHandle, 0, Text, NULL);
  BmmFreePool(Text);
  return NewId;
}

VOID EmitFormSetEntries(VOID *StartOpCodeHandle) {
  for (UINTN Index = 0; gHiiDriverList != NULL && gHiiDriverList[Index].PromptId != 0; Index++) {
    BMM_FORMSET_ENTRY &Entry = gHiiDriverList[Index];
    // Form id and question id 0 name no particular form, so the goto finds its target by form set
    // GUID and device path string. DevicePathId is 0 when the driver has no path text.
    HiiCreateGotoExOpCode(StartOpCodeHandle, 0, Entry.PromptId, Entry.HelpId, 0, 0, 0, &Entry.FormSetGuid,
                          Entry.DevicePathId);
    if (Entry.EmptyLineAfter) {
      HiiCreateSubTitleOpCode(StartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
    }
  }
}

// Installs the page between the main form's labels, the form sets from gHiiDriverList.
VOID InstallMainPage(EFI_HII_HANDLE HiiHandle) {
  VOID *Start = HiiAllocateOpCodeHandle();
  VOID *End = HiiAllocateOpCodeHandle();
  ASSERT(Start != NULL && End != NULL);
  if (Start == NULL || End == NULL) {
    // One allocation may succeed while the other fails, so each handle is checked before it is
    // freed.
    if (Start != NULL) HiiFreeOpCodeHandle(Start);
    if (End != NULL) HiiFreeOpCodeHandle(End);
    return;
  }
  // HiiUpdateForm finds the range to replace by these labels, so each must be the first opcode in
  // its handle and must also exist in the main form.
  HiiCreateLabelOpCode(Start, LABEL_MAIN_START);
  HiiCreateLabelOpCode(End, LABEL_MAIN_END);
  BmmCreateBootOptionsGoto(HiiHandle, Start);
  BmmCreateDriverOptionsGoto(HiiHandle, Start);
  BmmCreateConsoleOptionsGoto(HiiHandle, Start);
  BmmCreateBootFromFileGoto(HiiHandle, Start);
  EmitFormSetEntries(Start);
  BmmCreateEmptyLine(HiiHandle, Start);
  BmmCreateBootNextOneOf(HiiHandle, Start);
  BmmCreateTimeOutNumeric(HiiHandle, Start);
  // Whatever stood between the two labels is replaced, so the page can be installed again and
  // again without doubling its lines.
  HiiUpdateForm(HiiHandle, &mBootMaintenanceGuid, FORM_MAIN, Start, End);
  HiiFreeOpCodeHandle(Start);
  HiiFreeOpCodeHandle(End);
}

// Puts the value together bytewise because opcodes can start at odd addresses in the packed
// buffer; bytes 0x34 0x12 give 0x1234.
UINT16 Le16(CONST UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }

}  // namespace

VOID BmmInitializeMainForm(VOID) {
  EFI_HII_HANDLE HiiHandle = mBmmCallbackInfo->BmmHiiHandle;
  // Receives the gotos that BmmCreateDriverFormSetEntries emits while it fills gHiiDriverList.
  // They are thrown away, since InstallMainPage emits them again from the list.
  VOID *Scratch = HiiAllocateOpCodeHandle();
  ASSERT(Scratch != NULL);
  if (Scratch == NULL) {
    return;
  }
  // Lists the form sets of the class once; the page is then made from that list.
  BmmCreateDriverFormSetEntries(HiiHandle, &mBootMaintenanceClassGuid, NULL, Scratch);
  HiiFreeOpCodeHandle(Scratch);
  mMainPageBuilt = TRUE;
  InstallMainPage(HiiHandle);
}

// Writes the same lines as InstallMainPage into the caller's handle, without labels or a form
// update. It also searches the form sets anew, which replaces gHiiDriverList and adds new strings
// to the package.
VOID BmmCreateMainPageContent(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  BmmCreateBootOptionsGoto(HiiHandle, StartOpCodeHandle);
  BmmCreateDriverOptionsGoto(HiiHandle, StartOpCodeHandle);
  BmmCreateConsoleOptionsGoto(HiiHandle, StartOpCodeHandle);
  BmmCreateBootFromFileGoto(HiiHandle, StartOpCodeHandle);
  BmmCreateDriverFormSetEntries(HiiHandle, &mBootMaintenanceClassGuid, NULL, StartOpCodeHandle);
  BmmCreateEmptyLine(HiiHandle, StartOpCodeHandle);
  BmmCreateBootNextOneOf(HiiHandle, StartOpCodeHandle);
  BmmCreateTimeOutNumeric(HiiHandle, StartOpCodeHandle);
}

// Call this after BootOptionMenu has been rebuilt, since both the stored index and the option
// values count positions in that list. If the third entry is the marked one, the index becomes 2;
// with no marked entry it stays BMM_BOOT_NEXT_NONE.
VOID BmmRefreshBootNextOneOf(VOID) {
  BMM_CALLBACK_DATA *Private = mBmmCallbackInfo;
  // The one-of's values are menu positions: the form data follows the entry "BootNext" names.
  UINT32 Index = BMM_BOOT_NEXT_NONE;
  UINT32 Position = 0;
  for (LIST_LINK *Link = GetFirstNode(&BootOptionMenu.Head); !IsHeadNode(&BootOptionMenu.Head, Link);
       Link = GetNextNode(&BootOptionMenu.Head, Link), Position++) {
    if (static_cast<BMM_LOAD_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext)->IsBootNext) {
      Index = Position;
      break;
    }
  }
  // Current and saved data get the same index, so the refresh itself does not leave them different
  // in this field.
  Private->BmmFakeNvData.BootNextIndex = Index;
  Private->SavedNvData.BootNextIndex = Index;
  if (mMainPageBuilt) {
    InstallMainPage(Private->BmmHiiHandle);
  }
}

// Clearing the pointer and the flag together returns to the state before the first build: a later
// refresh touches only the form data until BmmInitializeMainForm runs again.
VOID BmmFreeMainPageData(VOID) {
  BmmFreePool(gHiiDriverList);
  gHiiDriverList = NULL;
  mMainPageBuilt = FALSE;
}

// The form id serves as the question id too, so the callback can tell from the id which page was
// chosen. The driver and console gotos follow the same pattern.
VOID BmmCreateBootOptionsGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  HiiCreateGotoOpCode(StartOpCodeHandle, FORM_BOOT_SETUP, STR_FORM_BOOT_SETUP_TITLE, STR_FORM_BOOT_SETUP_HELP,
                      EFI_IFR_FLAG_CALLBACK, FORM_BOOT_SETUP);
}

VOID BmmCreateDriverOptionsGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  HiiCreateGotoOpCode(StartOpCodeHandle, FORM_DRIVER_SETUP, STR_FORM_DRV_SETUP_TITLE, STR_FORM_DRV_SETUP_HELP,
                      EFI_IFR_FLAG_CALLBACK, FORM_DRIVER_SETUP);
}

VOID BmmCreateConsoleOptionsGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  HiiCreateGotoOpCode(StartOpCodeHandle, FORM_CON_MAIN, STR_FORM_CON_MAIN_TITLE, STR_FORM_CON_MAIN_HELP,
                      EFI_IFR_FLAG_CALLBACK, FORM_CON_MAIN);
}

// The target is the main form itself, so the choice is recognised by its question id in the
// callback, not by a change of form.
VOID BmmCreateBootFromFileGoto(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  HiiCreateGotoOpCode(StartOpCodeHandle, FORM_MAIN, STR_BOOT_FROM_FILE, STR_BOOT_FROM_FILE_HELP,
                      EFI_IFR_FLAG_CALLBACK, KEY_VALUE_BOOT_FROM_FILE);
}

VOID BmmCreateEmptyLine(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  HiiCreateSubTitleOpCode(StartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
}

VOID BmmCreateBootNextOneOf(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  // With an empty menu the question is left out altogether, not shown with "none" as its single
  // choice.
  if (BootOptionMenu.MenuNumber == 0) {
    return;
  }
  VOID *Options = HiiAllocateOpCodeHandle();
  ASSERT(Options != NULL);
  if (Options == NULL) {
    return;
  }
  BOOLEAN AnyBootNext = FALSE;
  UINT32 Position = 0;
  for (LIST_LINK *Link = GetFirstNode(&BootOptionMenu.Head); !IsHeadNode(&BootOptionMenu.Head, Link);
       Link = GetNextNode(&BootOptionMenu.Head, Link), Position++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    BOOLEAN IsBootNext = static_cast<BMM_LOAD_CONTEXT *>(Entry->VariableContext)->IsBootNext;
    AnyBootNext = AnyBootNext || IsBootNext;
    // The value is the entry's position, counted from 0 in the same list order as in
    // BmmRefreshBootNextOneOf. Both loops must count alike, or the stored index would select
    // another entry. The 32-bit type matches the question's 4-byte storage.
    HiiCreateOneOfOptionOpCode(Options, Entry->DisplayStringToken, IsBootNext ? EFI_IFR_OPTION_DEFAULT : 0,
                               EFI_IFR_TYPE_NUM_SIZE_32, Position);
  }
  // "None" comes last and is the default only if the loop met no marked entry.
  HiiCreateOneOfOptionOpCode(Options, STR_NONE, AnyBootNext ? 0 : EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_32,
                             BMM_BOOT_NEXT_NONE);
  HiiCreateOneOfOpCode(StartOpCodeHandle, BOOT_NEXT_QUESTION_ID, BMM_DATA_ID, BMM_DATA_BootNextIndex_OFFSET,
                       STR_BOOT_NEXT, STR_BOOT_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, Options, NULL);
  // The options were copied into the caller's handle with the one-of, so their own handle can go.
  HiiFreeOpCodeHandle(Options);
}

// The range 0 to 65535 is all that the 2-byte storage can hold.
VOID BmmCreateTimeOutNumeric(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle) {
  HiiCreateNumericOpCode(StartOpCodeHandle, FORM_TIME_OUT_ID, BMM_DATA_ID, BMM_DATA_TimeoutSeconds_OFFSET,
                         STR_NUM_AUTO_BOOT, STR_HLP_AUTO_BOOT, EFI_IFR_FLAG_CALLBACK,
                         EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 65535, 0, NULL);
}

// Rebuilds gHiiDriverList from all registered package lists, then emits one goto per entry. The
// old list is dropped first, so an early return leaves no list and emits nothing.
VOID BmmCreateDriverFormSetEntries(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, BMM_FORMSET_LINE_HOOK LineHook,
                                   VOID *StartOpCodeHandle) {
  BmmFreePool(gHiiDriverList);
  gHiiDriverList = NULL;
  EFI_HII_HANDLE *Handles = HiiGetHandles(NULL);
  ASSERT(Handles != NULL);
  if (Handles == NULL) {
    return;
  }
  UINTN Capacity = kDriverListGrowth;
  gHiiDriverList = static_cast<BMM_FORMSET_ENTRY *>(AllocateZeroedPool(Capacity * sizeof(BMM_FORMSET_ENTRY)));
  ASSERT(gHiiDriverList != NULL);
  if (gHiiDriverList == NULL) {
    FreePoolBuffer(Handles);
    return;
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Handles[Index] != NULL; Index++) {
    EFI_STRING_ID Title = 0, Help = 0;
    EFI_GUID FormSetGuid;
    if (!BmmFindClassFormSet(Handles[Index], ClassGuid, &Title, &Help, &FormSetGuid)) {
      continue;
    }
    // Count is below Capacity here, and the slot counts as an entry only once its PromptId proves
    // nonzero. Otherwise the next match overwrites it.
    BMM_FORMSET_ENTRY &Entry = gHiiDriverList[Count];
    CopyMem(&Entry.FormSetGuid, &FormSetGuid, sizeof(EFI_GUID));
    Entry.PromptId = CopyString(HiiHandle, Handles[Index], Title, LineHook, &Entry.EmptyLineAfter);
    Entry.HelpId = CopyString(HiiHandle, Handles[Index], Help, NULL, NULL);
    CHAR16 *PathText = BmmDriverDevicePathText(Handles[Index]);
    Entry.DevicePathId = PathText != NULL ? HiiSetString(HiiHandle, 0, PathText, NULL) : 0;
    BmmFreePool(PathText);
    if (Entry.PromptId == 0) {
      continue;  // no text for it: the slot stays the list's end
    }
    Count++;
    if (Count == Capacity) {
      // Growing may move the list, so Entry must not be used after this point.
      auto *Larger = static_cast<BMM_FORMSET_ENTRY *>(ReallocatePoolBuffer(
          Capacity * sizeof(BMM_FORMSET_ENTRY), (Capacity + kDriverListGrowth) * sizeof(BMM_FORMSET_ENTRY), gHiiDriverList));
      ASSERT(Larger != NULL);
      if (Larger == NULL) {
        // Without room for an end marker the newest entry is given up: with 8 slots full, slot 7
        // is zeroed and the list ends after 7 entries.
        Count--;
        ZeroMem(&gHiiDriverList[Count], sizeof(BMM_FORMSET_ENTRY));
        break;
      }
      // Only the added slots are cleared; the first of them is the new end of the list.
      ZeroMem(Larger + Capacity, kDriverListGrowth * sizeof(BMM_FORMSET_ENTRY));
      gHiiDriverList = Larger;
      Capacity += kDriverListGrowth;
    }
  }
  FreePoolBuffer(Handles);
  EmitFormSetEntries(StartOpCodeHandle);
}

// Walks the packed opcodes by their lengths and compares each class GUID. The outputs are written
// only on a match, and the walk goes on afterwards, so with several matches the last one stays.
BOOLEAN BmmFindClassFormSetInOpCodes(CONST UINT8 *OpCodes, UINTN Size, CONST EFI_GUID *ClassGuid,
                                     EFI_STRING_ID *FormSetTitle, EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid) {
  constexpr UINTN kClassGuidsAt = OFFSET_OF(EFI_IFR_FORM_SET, Flags) + sizeof(UINT8);
  static_assert(kClassGuidsAt == 23, "class GUIDs follow the form set's flags");
  BOOLEAN Found = FALSE;
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_IFR_OP_HEADER) <= Size) {
    // The low 7 bits of the second header byte are the length; the top bit is the scope flag.
    UINTN Length = OpCodes[Offset + 1] & 0x7F;
    // An opcode under 2 bytes or past the buffer ends the walk.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - Offset) {
      break;
    }
    CONST UINT8 *OpCode = OpCodes + Offset;
    if (Length > 22) {
      // The low two bits of the flags give the number of class GUIDs, 0 to 3. The loop also checks
      // each against the opcode's length: at length 39 one GUID fits (23 + 16 = 39), and a second
      // would need 55.
      UINTN Count = OpCode[22] & 0x3;
      for (UINTN Index = 0; Index < Count && kClassGuidsAt + (Index + 1) * sizeof(EFI_GUID) <= Length; Index++) {
        if (CompareMem(OpCode + kClassGuidsAt + Index * sizeof(EFI_GUID), ClassGuid, sizeof(EFI_GUID)) == 0) {
          *FormSetTitle = Le16(OpCode + 18);
          *FormSetHelp = Le16(OpCode + 20);
          CopyMem(FormSetGuid, OpCode + 2, sizeof(EFI_GUID));
          Found = TRUE;
        }
      }
    }
    Offset += Length;
  }
  return Found;
}

BOOLEAN BmmFindClassFormSet(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                            EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid) {
  EFI_IFR_FORM_SET *Buffer = NULL;
  UINTN BufferSize = 0;
  if (EFI_ERROR(HiiGetFormSetsOfHandle(HiiHandle, &Buffer, &BufferSize)) || Buffer == NULL) {
    return FALSE;
  }
  BOOLEAN Found = BmmFindClassFormSetInOpCodes(reinterpret_cast<CONST UINT8 *>(Buffer), BufferSize, ClassGuid,
                                               FormSetTitle, FormSetHelp, FormSetGuid);
  // The buffer can be freed because the ids and the GUID were copied out by value.
  FreePoolBuffer(Buffer);
  return Found;
}

// Returns a pool string that the caller must free, or NULL if the driver handle or its device path
// cannot be found.
CHAR16 *BmmDriverDevicePathText(EFI_HII_HANDLE HiiHandle) {
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return NULL;
  }
  EFI_HANDLE Driver = NULL;
  if (gHiiDatabase == NULL || EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, HiiHandle, &Driver))) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Driver);
  if (Path == NULL) {
    return NULL;
  }
  // Both flags FALSE ask for the full, parseable text, not a shortened display form, so it can be
  // converted back into a path.
  return DevicePathToText(Path, FALSE, FALSE);
}

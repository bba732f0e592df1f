// The boot maintenance manager's variable writers: what a commit of the form data writes. Every
// variable is a global one with attributes non-volatile, boot-service and runtime access, except
// deletions (size 0, attributes 0).
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupConsoleModeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The attributes must match those of a variable that already exists, since SetVariable refuses to
// overwrite one with different attributes.
constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Size is in bytes. SetVariable takes a size of 0 as a deletion, so the console and driver order
// writers test for an empty list before they come here.
EFI_STATUS WriteGlobal(CONST CHAR16 *Name, UINTN Size, CONST VOID *Data) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, kVariableAttributes, Size,
                          const_cast<VOID *>(Data));
}

// A form-data string field as a terminated string of at most its field's characters.
template <UINTN N>
VOID TerminatedCopy(CHAR16 (&Out)[N + 1], CONST CHAR16 (&Field)[N]) {
  // A full field has no terminator, so the length is capped at N. Out has one place more than
  // Field, which leaves room for the terminator even at N characters.
  UINTN Length = StrnLenS(Field, N);
  CopyMem(Out, Field, Length * sizeof(CHAR16));
  Out[Length] = u'\0';
}

// The console path of a terminal: its serial path with the terminal-type node appended.
EFI_DEVICE_PATH_PROTOCOL *TerminalConsolePath(BMM_TERMINAL_CONTEXT *Terminal) {
  // The node is a vendor messaging node whose GUID names the terminal type. TerminalType is used
  // as an index without a check here, so the caller must have compared it with
  // BMM_TERMINAL_TYPE_COUNT.
  VENDOR_DEVICE_PATH Node = {};
  Node.Header.Type = MESSAGING_DEVICE_PATH;
  Node.Header.SubType = MSG_VENDOR_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(VENDOR_DEVICE_PATH));
  CopyMem(&Node.Guid, &TerminalTypeGuid[Terminal->TerminalType], sizeof(EFI_GUID));
  // Returns a new allocation and leaves the terminal's own path as it is. The caller frees the
  // result, which is NULL when memory runs out.
  return AppendDevicePathNode(Terminal->DevicePath, &Node.Header);
}

// Valid only for entries of the boot and driver option menus; other menus keep a different context
// type behind the same pointer.
BMM_LOAD_CONTEXT *LoadContext(BMM_MENU_ENTRY *Entry) { return static_cast<BMM_LOAD_CONTEXT *>(Entry->VariableContext); }

// Fills a menu entry from a new option and appends it to the menu.
VOID AppendOptionEntry(BMM_MENU_OPTION *Menu, BMM_MENU_ENTRY *Entry, CONST BOOT_MANAGER_LOAD_OPTION *Option,
                       EFI_HII_HANDLE HiiHandle) {
  BMM_LOAD_CONTEXT *Load = LoadContext(Entry);
  Load->Deleted = FALSE;
  Load->Attributes = Option->Attributes;
  // The length field is 16 bits wide, so a longer path would have its size cut.
  Load->FilePathListLength = (UINT16)GetDevicePathSize(Option->FilePath);
  // Description, path and optional data are copied, because AddOption frees Option as soon as the
  // entry has been appended.
  Load->Description = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Option->Description), Option->Description));
  Load->FilePathList = DuplicateDevicePath(Option->FilePath);
  if (Option->OptionalDataSize > 0) {
    Load->OptionalData = static_cast<UINT8 *>(AllocateCopyPool(Option->OptionalDataSize, Option->OptionalData));
  }
  Entry->OptionNumber = Option->OptionNumber;
  // The entry and its load context share this one buffer, so it must not be freed through both.
  Entry->DisplayString = Load->Description;
  Entry->HelpString = BmmDevicePathText(Load->FilePathList);
  // A failed allocation leaves the string NULL; a single blank stands in for it, so the entry
  // still gets a token to show.
  Entry->DisplayStringToken = HiiSetString(HiiHandle, 0, Entry->DisplayString != NULL ? Entry->DisplayString : u" ", NULL);
  Entry->HelpStringToken = HiiSetString(HiiHandle, 0, Entry->HelpString != NULL ? Entry->HelpString : u" ", NULL);
  // The tail of the list matches the option's place at the end of the order variable. The link and
  // the count change together, as other code uses MenuNumber as the limit for positions.
  InsertAtListTail(&Menu->Head, &Entry->Link);
  Menu->MenuNumber++;
}

// Writes a new boot or driver option from the pending path: its number, its variable and its
// place at the end of the order variable.
EFI_STATUS AddOption(BMM_CALLBACK_DATA *CallbackData, LOAD_OPTION_TYPE Type, EFI_HII_HANDLE HiiHandle,
                     CHAR16 *Description, UINTN DescriptionMax, CONST CHAR16 *OptionalText, UINT32 Attributes) {
  BOOLEAN Boot = Type == LoadOptionTypeBoot;
  UINT16 Number = 0;
  // The number is found first because the default description below is made from it. Nothing is
  // reserved by this: the number is taken once the variable has been written.
  if (!BmmGetFreeOptionNumber(Boot ? u"Boot" : u"Driver", &Number)) {
    return EFI_OUT_OF_RESOURCES;  // all 0x10000 numbers are taken
  }
  if (Description[0] == u'\0') {
    // Writes into the caller's buffer, which is how BmmAddBootOption learns the generated name.
    // Boot number 10 gives "Boot000a".
    PrintToUnicodeBuffer(Description, DescriptionMax * sizeof(CHAR16), Boot ? u"Boot%04x" : u"Driver%04x", Number);
  }
  CONST UINT8 *OptionalData = NULL;
  UINT32 OptionalDataSize = 0;
  // The optional data is the text with its terminator, in bytes: "ab" makes 6. An empty text is
  // passed as no data at all and not as a lone terminator.
  if (OptionalText[0] != u'\0') {
    OptionalData = reinterpret_cast<CONST UINT8 *>(OptionalText);
    OptionalDataSize = (UINT32)StrSize(OptionalText);
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = CallbackData->PendingLoadContext->FilePathList;
  if (Path == NULL) {
    return EFI_NOT_FOUND;  // no file was chosen
  }
  // The menu entry is allocated before the variable is written, so running out of memory here
  // leaves no option stored without an entry in the menu.
  BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_LOAD_CONTEXT_SELECT);
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOT_MANAGER_LOAD_OPTION Option;
  EFI_STATUS Status =
      EfiBootManagerInitLoadOption(&Option, Number, Type, Attributes, Description, Path, OptionalData, OptionalDataSize);
  if (EFI_ERROR(Status)) {
    BmmDestroyMenuEntry(Entry);
    return Status;
  }
  // The position (UINTN)-1 means the end of the order. On failure both the option and the unused
  // entry are released, and the menu has not been touched yet.
  Status = EfiBootManagerAddLoadOptionVariable(&Option, (UINTN)-1);
  if (EFI_ERROR(Status)) {
    EfiBootManagerFreeLoadOption(&Option);
    BmmDestroyMenuEntry(Entry);
    return Status;
  }
  // Appended only after the variable was written, so the menu does not show an option that failed
  // to be stored.
  AppendOptionEntry(Boot ? &BootOptionMenu : &DriverOptionMenu, Entry, &Option, HiiHandle);
  EfiBootManagerFreeLoadOption(&Option);
  return EFI_SUCCESS;
}

// Deletes the options of a menu marked Deleted; "BootNext" too when it names one of them.
EFI_STATUS DeleteOptions(BMM_MENU_OPTION *Menu, LOAD_OPTION_TYPE Type) {
  // The count is fixed before the loop, and MenuNumber keeps its old value until the loop is done.
  // Deleted holds the difference in the meantime.
  UINTN Count = Menu->MenuNumber;
  UINTN Deleted = 0;
  for (UINTN Position = 0; Position < Count; Position++) {
    // Removing an entry moves the later ones down by one, so the number of deletions is
    // subtracted. With A, B, C and B marked, position 2 becomes index 1, which is where C stands
    // after B has gone.
    UINTN Index = Position - Deleted;
    if (Index >= Menu->MenuNumber - Deleted) {
      return EFI_NOT_FOUND;
    }
    LIST_LINK *Link = GetFirstNode(&Menu->Head);
    for (UINTN Step = 0; Step < Index && !IsHeadNode(&Menu->Head, Link); Step++) {
      Link = GetNextNode(&Menu->Head, Link);
    }
    if (IsHeadNode(&Menu->Head, Link)) {
      return EFI_NOT_FOUND;
    }
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    BMM_LOAD_CONTEXT *Load = LoadContext(Entry);
    // The flag comes from the menu entry's context, so the marks must have been carried over from
    // the form's check boxes before this call.
    if (!Load->Deleted) {
      continue;
    }
    EFI_STATUS Status = EfiBootManagerDeleteLoadOptionVariable(Entry->OptionNumber, Type);
    if (EFI_ERROR(Status)) {
      // The entries removed so far are really gone, so the count is corrected before leaving. The
      // entry that failed stays in the list with its mark, as do marked ones after it.
      Menu->MenuNumber -= Deleted;
      return Status;
    }
    // Has to be read before the entry is destroyed below. Without this step "BootNext" would go on
    // naming an option that no longer exists.
    if (Type == LoadOptionTypeBoot && Load->IsBootNext) {
      BmmDeleteVariable(u"BootNext", &gEfiGlobalVariableGuid);
    }
    // Unlinked before it is destroyed, so the list never points to freed memory.
    RemoveListEntry(&Entry->Link);
    BmmDestroyMenuEntry(Entry);
    Deleted++;
  }
  Menu->MenuNumber -= Deleted;
  return EFI_SUCCESS;
}

}  // namespace

// Attributes and size of 0 ask for deletion. The status is dropped, so callers can't tell whether
// there was a variable to delete.
VOID BmmDeleteVariable(CONST CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  gRT->SetVariable(const_cast<CHAR16 *>(VariableName), VendorGuid, 0, 0, NULL);
}

// Builds one multi-instance device path from the active devices of ConsoleMenu and the terminals
// that belong to the page, then stores it under ConsoleName. UpdatePageId picks the terminal flag
// and must match both name and menu. If a step fails on the way, the stored variable keeps its old
// value.
EFI_STATUS BmmUpdateConsoleVariable(CONST CHAR16 *ConsoleName, BMM_MENU_OPTION *ConsoleMenu, UINT16 UpdatePageId) {
  EFI_DEVICE_PATH_PROTOCOL *Console = NULL;
  for (LIST_LINK *Link = GetFirstNode(&ConsoleMenu->Head); !IsHeadNode(&ConsoleMenu->Head, Link);
       Link = GetNextNode(&ConsoleMenu->Head, Link)) {
    auto *Context = static_cast<BMM_CONSOLE_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext);
    if (!Context->IsActive) {
      continue;
    }
    // The result is a new buffer, and a NULL Console simply yields a copy of the first path. That
    // is why the old list is freed on each round, whether or not the append worked.
    EFI_DEVICE_PATH_PROTOCOL *Longer = AppendDevicePathInstance(Console, Context->DevicePath);
    BmmFreePool(Console);
    Console = Longer;
    if (Console == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head); !IsHeadNode(&TerminalMenu.Head, Link);
       Link = GetNextNode(&TerminalMenu.Head, Link)) {
    auto *Terminal = static_cast<BMM_TERMINAL_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext);
    BOOLEAN Belongs = (UpdatePageId == FORM_CON_IN && Terminal->IsConIn) ||
                      (UpdatePageId == FORM_CON_OUT && Terminal->IsConOut) ||
                      (UpdatePageId == FORM_CON_ERR && Terminal->IsStdErr);
    if (!Belongs) {
      continue;
    }
    // Tested before TerminalConsolePath, which uses the type as an index into TerminalTypeGuid.
    if (Terminal->TerminalType >= BMM_TERMINAL_TYPE_COUNT) {
      BmmFreePool(Console);
      return EFI_INVALID_PARAMETER;  // no such terminal type: nothing is written
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = TerminalConsolePath(Terminal);
    if (Path == NULL) {
      BmmFreePool(Console);
      return EFI_OUT_OF_RESOURCES;
    }
    // Path is a separate copy made for this list, so this call does not work on the path kept in
    // the terminal's context.
    BmmChangeTerminalDevicePath(Path, TRUE);
    EFI_DEVICE_PATH_PROTOCOL *Longer = AppendDevicePathInstance(Console, Path);
    FreePoolBuffer(Path);
    BmmFreePool(Console);
    Console = Longer;
    if (Console == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // The new list replaces the old in one write; only an empty list deletes the variable.
  if (Console == NULL) {
    BmmDeleteVariable(ConsoleName, &gEfiGlobalVariableGuid);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = WriteGlobal(ConsoleName, GetDevicePathSize(Console), Console);
  // SetVariable has stored its own copy by now, so the list is freed whether or not the write
  // succeeded.
  FreePoolBuffer(Console);
  return Status;
}

EFI_STATUS BmmUpdateConInVariable(VOID) { return BmmUpdateConsoleVariable(u"ConIn", &ConsoleInpMenu, FORM_CON_IN); }

EFI_STATUS BmmUpdateConOutVariable(VOID) { return BmmUpdateConsoleVariable(u"ConOut", &ConsoleOutMenu, FORM_CON_OUT); }

EFI_STATUS BmmUpdateErrOutVariable(VOID) { return BmmUpdateConsoleVariable(u"ErrOut", &ConsoleErrMenu, FORM_CON_ERR); }

// Takes the name and data from the form and the file path from PendingLoadContext, which must have
// been filled by choosing a file. The new option is marked active.
EFI_STATUS BmmAddBootOption(BMM_CALLBACK_DATA *CallbackData) {
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  // One character more than the field, for the terminator TerminatedCopy adds; the field itself
  // may be full.
  CHAR16 Description[ARRAY_SIZE(Data->NewBootDescription) + 1];
  CHAR16 OptionalData[ARRAY_SIZE(Data->NewBootOptionalData) + 1];
  TerminatedCopy(Description, Data->NewBootDescription);
  TerminatedCopy(OptionalData, Data->NewBootOptionalData);
  EFI_STATUS Status = AddOption(CallbackData, LoadOptionTypeBoot, CallbackData->BmmHiiHandle, Description,
                                ARRAY_SIZE(Description), OptionalData, LOAD_OPTION_ACTIVE);
  if (!EFI_ERROR(Status) && Data->NewBootDescription[0] == u'\0') {
    // The name given to an empty description is what the form shows from now on.
    StrnCopyS(Data->NewBootDescription, ARRAY_SIZE(Data->NewBootDescription), Description,
              ARRAY_SIZE(Data->NewBootDescription) - 1);
  }
  return Status;
}

// Does the same for a driver option, but with the strings passed in by the caller, as they may
// come from different forms. Longer strings are cut to the size of the form fields.
EFI_STATUS BmmAddDriverOption(BMM_CALLBACK_DATA *CallbackData, EFI_HII_HANDLE HiiHandle, CONST CHAR16 *Description,
                              CONST CHAR16 *OptionalData, BOOLEAN ForceReconnect) {
  // The temporary object serves only to get the array length at compile time.
  constexpr UINTN DescriptionMax = ARRAY_SIZE(BMM_FAKE_NV_DATA{}.NewDriverDescription);
  constexpr UINTN OptionalMax = ARRAY_SIZE(BMM_FAKE_NV_DATA{}.NewDriverOptionalData);
  CHAR16 DescriptionCopy[DescriptionMax + 1];
  CHAR16 OptionalCopy[OptionalMax + 1];
  UINTN DescriptionLength = StrnLenS(Description, DescriptionMax);
  CopyMem(DescriptionCopy, Description, DescriptionLength * sizeof(CHAR16));
  DescriptionCopy[DescriptionLength] = u'\0';
  UINTN OptionalLength = StrnLenS(OptionalData, OptionalMax);
  CopyMem(OptionalCopy, OptionalData, OptionalLength * sizeof(CHAR16));
  OptionalCopy[OptionalLength] = u'\0';
  UINT32 Attributes = LOAD_OPTION_ACTIVE | (ForceReconnect ? LOAD_OPTION_FORCE_RECONNECT : 0);
  return AddOption(CallbackData, LoadOptionTypeDriver, HiiHandle, DescriptionCopy, ARRAY_SIZE(DescriptionCopy),
                   OptionalCopy, Attributes);
}

// The "BootNext" question is refreshed even when a deletion failed, because entries before the
// failing one may have been removed already.
EFI_STATUS BmmDeleteBootOptions(VOID) {
  EFI_STATUS Status = DeleteOptions(&BootOptionMenu, LoadOptionTypeBoot);
  BmmRefreshBootNextOneOf();  // the positions of the options after a deleted one moved
  return Status;
}

EFI_STATUS BmmDeleteDriverOptions(VOID) { return DeleteOptions(&DriverOptionMenu, LoadOptionTypeDriver); }

// BootNextIndex is a position in the boot menu, while the variable holds the option's number:
// position 2 with option 5 there writes 5.
EFI_STATUS BmmUpdateBootNext(BMM_CALLBACK_DATA *CallbackData) {
  for (LIST_LINK *Link = GetFirstNode(&BootOptionMenu.Head); !IsHeadNode(&BootOptionMenu.Head, Link);
       Link = GetNextNode(&BootOptionMenu.Head, Link)) {
    // Cleared on all entries first, so no earlier choice keeps its flag; DeleteOptions relies on
    // the flag to know when "BootNext" has to go too.
    LoadContext(BmmMenuEntryFromLink(Link))->IsBootNext = FALSE;
  }
  UINT32 Index = CallbackData->BmmFakeNvData.BootNextIndex;
  if (Index == BMM_BOOT_NEXT_NONE) {
    BmmDeleteVariable(u"BootNext", &gEfiGlobalVariableGuid);
    return EFI_SUCCESS;
  }
  if (Index >= BootOptionMenu.MenuNumber) {
    return EFI_NOT_FOUND;  // no option at that position
  }
  BMM_MENU_ENTRY *Entry = BmmGetMenuEntry(&BootOptionMenu, Index);
  UINT16 Number = (UINT16)Entry->OptionNumber;
  EFI_STATUS Status = WriteGlobal(u"BootNext", sizeof(Number), &Number);
  LoadContext(Entry)->IsBootNext = TRUE;
  CallbackData->SavedNvData.BootNextIndex = Index;
  return Status;
}

// Moves the options named by the form to the front of the existing "BootOrder" and leaves the rest
// behind them in their old order. The variable is read afresh, so numbers the form doesn't list
// are kept.
EFI_STATUS BmmUpdateBootOrder(BMM_CALLBACK_DATA *CallbackData) {
  UINT16 *Order = NULL;
  UINTN OrderSize = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(u"BootOrder", (VOID **)&Order, &OrderSize))) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = OrderSize / sizeof(UINT16);
  CONST UINT32 *Wanted = CallbackData->BmmFakeNvData.BootOptionOrder;
  // Stops at the first 0 in the form data or at whichever limit comes first: the menu, the form's
  // places or the stored order.
  for (UINTN Position = 0; Position < BootOptionMenu.MenuNumber && Position < BMM_MAX_MENU_ENTRIES &&
                           Position < Count && Wanted[Position] != 0;
       Position++) {
    // The form holds numbers plus one. The search starts at Position, so places already settled
    // are not moved again, and a repeated or unknown number changes nothing.
    UINT32 Number = Wanted[Position] - 1;
    for (UINTN At = Position; At < Count; At++) {
      if (Order[At] != Number) {
        continue;
      }
      if (At != Position) {
        UINT16 Moved = Order[At];
        // The entries between move up one place to make room. From 0, 1, 2, 3 with option 2 wanted
        // first comes 2, 0, 1, 3. The ranges overlap, which CopyMem allows.
        CopyMem(&Order[Position + 1], &Order[Position], (At - Position) * sizeof(UINT16));
        Order[Position] = Moved;
      }
      break;
    }
  }
  // The size is the one that was read, since entries only change places and none is added or
  // dropped.
  EFI_STATUS Status = WriteGlobal(u"BootOrder", OrderSize, Order);
  FreePoolBuffer(Order);
  BmmBuildBootOptionMenu(CallbackData);
  return Status;
}

// Builds "DriverOrder" anew from the form data and the menu, without reading the stored variable
// as the boot version does.
EFI_STATUS BmmUpdateDriverOrder(BMM_CALLBACK_DATA *CallbackData) {
  // Keeps Position inside both the menu's count and the form array.
  UINTN Limit = DriverOptionMenu.MenuNumber < BMM_MAX_MENU_ENTRIES ? DriverOptionMenu.MenuNumber : BMM_MAX_MENU_ENTRIES;
  // The extra place keeps the request above zero bytes when the menu is empty.
  auto *Order = static_cast<UINT16 *>(AllocateZeroedPool((DriverOptionMenu.MenuNumber + 1) * sizeof(UINT16)));
  if (Order == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Looks at the first Count places only. The rest are still 0 from the allocation and would make
  // driver 0 seem taken.
  auto Taken = [&](UINTN Count, UINTN Number) {
    for (UINTN At = 0; At < Count; At++) {
      if (Order[At] == Number) {
        return TRUE;
      }
    }
    return FALSE;
  };
  // Only numbers of the menu's entries, each once, up to the first 0.
  UINTN Count = 0;
  CONST UINT32 *Wanted = CallbackData->BmmFakeNvData.DriverOptionOrder;
  for (UINTN Position = 0; Position < Limit && Wanted[Position] != 0; Position++) {
    UINT32 Number = Wanted[Position] - 1;
    BOOLEAN InMenu = FALSE;
    for (LIST_LINK *Link = GetFirstNode(&DriverOptionMenu.Head); !IsHeadNode(&DriverOptionMenu.Head, Link) && !InMenu;
         Link = GetNextNode(&DriverOptionMenu.Head, Link)) {
      InMenu = BmmMenuEntryFromLink(Link)->OptionNumber == Number;
    }
    // Stale numbers fail the menu test and repeated ones the second test. A wanted value of 5
    // stands for driver 4 and goes in once.
    if (InMenu && !Taken(Count, Number)) {
      Order[Count++] = (UINT16)Number;
    }
  }
  // The entries past the form data's places, which the order page cannot show, keep their
  // menu order behind the listed ones rather than leaving "DriverOrder".
  UINTN Position = 0;
  for (LIST_LINK *Link = GetFirstNode(&DriverOptionMenu.Head); !IsHeadNode(&DriverOptionMenu.Head, Link);
       Link = GetNextNode(&DriverOptionMenu.Head, Link), Position++) {
    UINTN Number = BmmMenuEntryFromLink(Link)->OptionNumber;
    if (Position >= BMM_MAX_MENU_ENTRIES && Count < DriverOptionMenu.MenuNumber && !Taken(Count, Number)) {
      Order[Count++] = (UINT16)Number;
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // An empty order is removed outright and counts as success.
  if (Count == 0) {
    BmmDeleteVariable(u"DriverOrder", &gEfiGlobalVariableGuid);
  } else {
    Status = WriteGlobal(u"DriverOrder", Count * sizeof(UINT16), Order);
  }
  FreePoolBuffer(Order);
  // After a failed write the menu is left as it was; it is rebuilt only when the new order has
  // been stored or removed.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BmmBuildDriverOptionMenu(CallbackData);
  return EFI_SUCCESS;
}

// Turns the chosen mode number into columns and rows and keeps them as the setup text size. The
// console's mode is not switched here, and a mode the console refuses leaves the old size in
// place.
EFI_STATUS BmmSetConsoleOutMode(BMM_CALLBACK_DATA *CallbackData) {
  UINTN Columns = 0, Rows = 0;
  EFI_STATUS Status = gST->ConOut->QueryMode(gST->ConOut, CallbackData->BmmFakeNvData.TextModeIndex, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gSetupTextModeColumns = (UINT32)Columns;
  gSetupTextModeRows = (UINT32)Rows;
  return EFI_SUCCESS;
}

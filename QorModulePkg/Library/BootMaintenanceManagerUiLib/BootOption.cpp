// The boot maintenance manager's menus: entries with their texts and contexts, the boot-option,
// driver-option and driver-handle menus, free option numbers, the option orders of the form data,
// new options from a file and booting a file.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormPainter.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>

// The seven menus; their list heads point at themselves until entries are added.
#define BMM_EMPTY_MENU(Menu) {BMM_MENU_OPTION_SIGNATURE, {&Menu.Head, &Menu.Head}, 0}
// These globals are shared state: a builder empties one and refills it, and later code walks or
// changes its entries in place. MenuNumber has to equal the number of linked entries, because
// BmmGetMenuEntry checks positions against it and the console check arrays start their terminal
// marks at it.
BMM_MENU_OPTION BootOptionMenu = BMM_EMPTY_MENU(BootOptionMenu);
BMM_MENU_OPTION DriverOptionMenu = BMM_EMPTY_MENU(DriverOptionMenu);
BMM_MENU_OPTION DriverHandleMenu = BMM_EMPTY_MENU(DriverHandleMenu);
BMM_MENU_OPTION TerminalMenu = BMM_EMPTY_MENU(TerminalMenu);
BMM_MENU_OPTION ConsoleInpMenu = BMM_EMPTY_MENU(ConsoleInpMenu);
BMM_MENU_OPTION ConsoleOutMenu = BMM_EMPTY_MENU(ConsoleOutMenu);
BMM_MENU_OPTION ConsoleErrMenu = BMM_EMPTY_MENU(ConsoleErrMenu);
#undef BMM_EMPTY_MENU

// Accepts NULL so that cleanup code can release optional buffers, such as absent optional data or
// a text that could not be built, without testing them first.
VOID BmmFreePool(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

namespace {

// Zero stands for a kind without a context structure, and BmmCreateMenuEntry turns it into a
// refusal. A new kind needs a case here and, if its context owns buffers, another in
// BmmDestroyMenuEntry.
UINTN ContextSize(UINTN MenuType) {
  switch (MenuType) {
    case BMM_LOAD_CONTEXT_SELECT:
      return sizeof(BMM_LOAD_CONTEXT);
    case BMM_CONSOLE_CONTEXT_SELECT:
      return sizeof(BMM_CONSOLE_CONTEXT);
    case BMM_FILE_CONTEXT_SELECT:
      return sizeof(BMM_FILE_CONTEXT);
    case BMM_HANDLE_CONTEXT_SELECT:
      return sizeof(BMM_HANDLE_CONTEXT);
    case BMM_TERMINAL_CONTEXT_SELECT:
      return sizeof(BMM_TERMINAL_CONTEXT);
    default:
      return 0;
  }
}

}  // namespace

// Entry and context are zeroed, so their pointers start as NULL and a half-filled entry can go to
// BmmDestroyMenuEntry. The result is NULL for an unknown kind or when memory runs out. The caller
// fills the entry, links it and raises MenuNumber.
BMM_MENU_ENTRY *BmmCreateMenuEntry(UINTN MenuType) {
  UINTN Size = ContextSize(MenuType);
  if (Size == 0) {
    return NULL;
  }
  auto *Entry = static_cast<BMM_MENU_ENTRY *>(AllocateZeroedPool(sizeof(BMM_MENU_ENTRY)));
  if (Entry == NULL) {
    return NULL;
  }
  Entry->VariableContext = AllocateZeroedPool(Size);
  if (Entry->VariableContext == NULL) {
    FreePoolBuffer(Entry);
    return NULL;
  }
  Entry->Signature = BMM_MENU_ENTRY_SIGNATURE;
  // VariableContext is untyped, so this recorded kind is what later tells BmmDestroyMenuEntry
  // which cast to use and which buffers to release.
  Entry->ContextKind = MenuType;
  return Entry;
}

// Does not unlink the entry. A linked entry must be removed from its list first, as BmmFreeMenu
// does, or the list would keep pointing into released memory.
VOID BmmDestroyMenuEntry(BMM_MENU_ENTRY *MenuEntry) {
  if (MenuEntry == NULL) {
    return;
  }
  switch (MenuEntry->ContextKind) {
    case BMM_LOAD_CONTEXT_SELECT: {
      auto *Load = static_cast<BMM_LOAD_CONTEXT *>(MenuEntry->VariableContext);
      if (Load != NULL) {
        // Load->Description is left out on purpose: LoadOptionEntry makes it the same buffer as
        // DisplayString, which is released further down. Freeing it here as well would release it
        // twice.
        BmmFreePool(Load->FilePathList);
        BmmFreePool(Load->OptionalData);
      }
      break;
    }
    case BMM_CONSOLE_CONTEXT_SELECT: {
      auto *Console = static_cast<BMM_CONSOLE_CONTEXT *>(MenuEntry->VariableContext);
      if (Console != NULL) {
        BmmFreePool(Console->DevicePath);
      }
      break;
    }
    case BMM_TERMINAL_CONTEXT_SELECT: {
      auto *Terminal = static_cast<BMM_TERMINAL_CONTEXT *>(MenuEntry->VariableContext);
      if (Terminal != NULL) {
        BmmFreePool(Terminal->DevicePath);
      }
      break;
    }
    default:  // file and handle contexts own nothing
      break;
  }
  BmmFreePool(MenuEntry->VariableContext);
  BmmFreePool(MenuEntry->DisplayString);
  BmmFreePool(MenuEntry->HelpString);
  FreePoolBuffer(MenuEntry);
}

// Steps from the list head, so entry 2 of a three-entry menu takes two steps. Where ASSERT is
// compiled out, a number past the end stops at the head and gives NULL, as does an empty menu,
// whose first node is the head itself.
BMM_MENU_ENTRY *BmmGetMenuEntry(BMM_MENU_OPTION *MenuOption, UINTN MenuNumber) {
  ASSERT(MenuNumber < MenuOption->MenuNumber);
  LIST_LINK *Link = GetFirstNode(&MenuOption->Head);
  for (UINTN Index = 0; Index < MenuNumber && !IsHeadNode(&MenuOption->Head, Link); Index++) {
    Link = GetNextNode(&MenuOption->Head, Link);
  }
  if (IsHeadNode(&MenuOption->Head, Link)) {
    return NULL;
  }
  return BmmMenuEntryFromLink(Link);
}

VOID BmmFreeMenu(BMM_MENU_OPTION *MenuOption) {
  while (!IsListEmpty(&MenuOption->Head)) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(GetFirstNode(&MenuOption->Head));
    // The link lies inside the entry, so it has to leave the list before the entry's memory is
    // released.
    RemoveListEntry(&Entry->Link);
    BmmDestroyMenuEntry(Entry);
  }
  MenuOption->MenuNumber = 0;
}

namespace {

// Set by BmmInitAllMenus and cleared by BmmFreeAllMenus, so that freeing twice, or before the
// first build, does nothing.
BOOLEAN mBmmMenusBuilt = FALSE;

// The entry's number as four hexadecimal digits after the prefix: "Boot0001".
VOID OptionVariableName(CHAR16 *Name, UINTN NameSize, CONST CHAR16 *Prefix, UINTN Number) {
  // NameSize counts bytes, not characters, so callers pass sizeof(Name). Their arrays hold
  // sizeof("Driver####") = 11 characters: six for the longer prefix, four digits and the NUL.
  PrintToUnicodeBuffer(Name, NameSize, u"%s%04x", Prefix, Number);
}

// The device type of a legacy (BBS) option's first node; FALSE when the node is too short to
// hold it.
BOOLEAN LegacyDeviceType(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 *DeviceType) {
  // The node must reach to the end of DeviceType: a 4-byte header plus the 2-byte field, so a
  // length of 6 is enough and the rest of the node is not needed.
  if (DevicePathNodeLength(Path) < OFFSET_OF(BBS_BBS_DEVICE_PATH, DeviceType) + sizeof(UINT16)) {
    return FALSE;
  }
  CopyMem(DeviceType, reinterpret_cast<CONST UINT8 *>(Path) + OFFSET_OF(BBS_BBS_DEVICE_PATH, DeviceType),
          sizeof(UINT16));
  return TRUE;
}

// Looks at type and subtype alone, so a truncated node still counts as legacy. Reading its device
// type is a separate step with its own length check.
BOOLEAN IsLegacyPath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  return DevicePathType(Path) == BBS_DEVICE_PATH && DevicePathSubType(Path) == BBS_BBS_DP;
}

// An entry of kind 0 from a load option variable's bytes (checked whole first); NULL when the
// bytes are not a load option or memory runs out.
BMM_MENU_ENTRY *LoadOptionEntry(BMM_CALLBACK_DATA *CallbackData, UINTN OptionNumber, CONST UINT8 *Variable,
                                UINTN VariableSize) {
  if (!BmIsValidLoadOptionData(Variable, VariableSize)) {
    return NULL;
  }
  BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_LOAD_CONTEXT_SELECT);
  if (Entry == NULL) {
    return NULL;
  }
  auto *Load = static_cast<BMM_LOAD_CONTEXT *>(Entry->VariableContext);
  UINT32 Attributes;
  UINT16 PathLength;
  // The variable is packed: attributes at byte 0, path length at 4, description at 6. The fields
  // are copied out because the buffer has no alignment to rely on.
  CopyMem(&Attributes, Variable, sizeof(Attributes));
  CopyMem(&PathLength, Variable + sizeof(UINT32), sizeof(PathLength));
  CONST UINTN DescriptionOffset = sizeof(UINT32) + sizeof(UINT16);
  // The check above found the description's NUL and the path inside the variable.
  UINTN DescriptionSize = StrnSizeS(reinterpret_cast<CONST CHAR16 *>(Variable + DescriptionOffset),
                                    (VariableSize - DescriptionOffset) / sizeof(CHAR16));
  CONST UINT8 *Path = Variable + DescriptionOffset + DescriptionSize;
  Entry->OptionNumber = OptionNumber;
  Load->Attributes = Attributes;
  Load->FilePathListLength = PathLength;
  Load->IsLegacy = IsLegacyPath(reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Path));
  // Description, path and optional data are copied because BuildOptionMenu frees the variable's
  // buffer as soon as this function returns.
  Load->Description = static_cast<CHAR16 *>(AllocateCopyPool(DescriptionSize, Variable + DescriptionOffset));
  Load->FilePathList = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(PathLength, Path));
  // What remains after the path is optional data. With a 100-byte variable, the description
  // "Shell" (12 bytes with its NUL) and a 40-byte path, the path starts at 6 + 12 = 18 and 100 - 6
  // - 12 - 40 = 42 bytes are left.
  UINTN OptionalSize = VariableSize - DescriptionOffset - DescriptionSize - PathLength;
  if (OptionalSize > 0) {
    Load->OptionalData = static_cast<UINT8 *>(AllocateCopyPool(OptionalSize, Path + PathLength));
  }
  Entry->DisplayString = Load->Description;
  Entry->HelpString = BmmDevicePathText(Load->FilePathList);
  // The copies are checked together, after the shared DisplayString is set. A missing HelpString
  // is not a failure: the entry stays usable and its help token gets a single space instead.
  if (Load->Description == NULL || Load->FilePathList == NULL || (OptionalSize > 0 && Load->OptionalData == NULL)) {
    Entry->DisplayString = NULL;  // freed below as the description
    BmmFreePool(Load->Description);
    Load->Description = NULL;
    BmmDestroyMenuEntry(Entry);
    return NULL;
  }
  // String id 0 asks HiiSetString to add a new string, and the token it returns is what forms use
  // to show the entry.
  Entry->DisplayStringToken = HiiSetString(CallbackData->BmmHiiHandle, 0, Entry->DisplayString, NULL);
  Entry->HelpStringToken =
      HiiSetString(CallbackData->BmmHiiHandle, 0, Entry->HelpString != NULL ? Entry->HelpString : u" ", NULL);
  return Entry;
}

// Rebuilds a boot or driver option menu from its order variable.
EFI_STATUS BuildOptionMenu(BMM_CALLBACK_DATA *CallbackData, BMM_MENU_OPTION *Menu, LOAD_OPTION_TYPE Type) {
  BOOLEAN Boot = Type == LoadOptionTypeBoot;
  // The menu is emptied before the order variable is read, so a missing BootOrder or DriverOrder
  // leaves an empty menu together with EFI_NOT_FOUND, not the old entries.
  BmmFreeMenu(Menu);
  UINT16 *Order = NULL;
  UINTN OrderSize = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Boot ? u"BootOrder" : u"DriverOrder", (VOID **)&Order, &OrderSize))) {
    return EFI_NOT_FOUND;
  }
  UINT16 BootNext = 0;
  BOOLEAN HasBootNext = FALSE;
  if (Boot) {
    UINT16 *Next = NULL;
    UINTN NextSize = 0;
    if (!EFI_ERROR(ReadGlobalVariableAlloc(u"BootNext", (VOID **)&Next, &NextSize))) {
      // Zero is a valid option number (Boot0000), so a separate flag records whether BootNext
      // exists. A value of any size other than two bytes counts as absent.
      HasBootNext = NextSize == sizeof(UINT16);
      if (HasBootNext) {
        BootNext = *Next;
      }
      FreePoolBuffer(Next);
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Entries are appended in the sequence of the order variable, which FillOptionOrder later passes
  // on to the form data. The division ignores an odd byte at the end.
  for (UINTN Index = 0; Index < OrderSize / sizeof(UINT16); Index++) {
    CHAR16 Name[sizeof("Driver####")];
    OptionVariableName(Name, sizeof(Name), Boot ? u"Boot" : u"Driver", Order[Index]);
    UINT8 *Variable = NULL;
    UINTN VariableSize = 0;
    if (EFI_ERROR(ReadGlobalVariableAlloc(Name, (VOID **)&Variable, &VariableSize))) {
      continue;  // listed but absent
    }
    UINT32 Attributes = 0;
    if (VariableSize >= sizeof(Attributes)) {
      CopyMem(&Attributes, Variable, sizeof(Attributes));
    }
    // Inactive and hidden options are left out of the boot menu alone; driver options are listed
    // whatever their attributes. A boot variable shorter than four bytes keeps Attributes at 0 and
    // is therefore skipped as inactive.
    if (Boot && ((Attributes & LOAD_OPTION_ACTIVE) == 0 || (Attributes & LOAD_OPTION_HIDDEN) != 0)) {
      FreePoolBuffer(Variable);
      continue;
    }
    BMM_MENU_ENTRY *Entry = LoadOptionEntry(CallbackData, Order[Index], Variable, VariableSize);
    FreePoolBuffer(Variable);
    if (Entry == NULL) {
      continue;  // not a load option (or no memory for it): not listed
    }
    static_cast<BMM_LOAD_CONTEXT *>(Entry->VariableContext)->IsBootNext = HasBootNext && BootNext == Order[Index];
    InsertAtListTail(&Menu->Head, &Entry->Link);
    Menu->MenuNumber++;
  }
  FreePoolBuffer(Order);
  return Status;
}

// Fills an order array of the form data from a menu: option number + 1, at most 100 values,
// consecutive legacy options of one device type once.
VOID FillOptionOrder(BMM_MENU_OPTION *Menu, UINT32 *OptionOrder) {
  // Zero marks an unused slot, which is why numbers are stored plus one: Boot0000 becomes 1 and
  // Boot0003 becomes 4. Code that reads the array back has to subtract one.
  ZeroMem(OptionOrder, BMM_MAX_MENU_ENTRIES * sizeof(UINT32));
  UINTN Written = 0;
  BOOLEAN HaveLegacyType = FALSE;
  UINT16 LastLegacyType = 0;
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link) && Written < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&Menu->Head, Link)) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    auto *Load = static_cast<BMM_LOAD_CONTEXT *>(Entry->VariableContext);
    UINT16 DeviceType;
    if (Load->IsLegacy && LegacyDeviceType(Load->FilePathList, &DeviceType)) {
      // The comparison is with the last legacy type seen, and a non-legacy entry in between does
      // not reset it. Device types 2, non-legacy, 2, 3, 2 give four slots: the second 2 is
      // dropped, but the last is kept because 3 came before it.
      if (HaveLegacyType && DeviceType == LastLegacyType) {
        continue;
      }
      HaveLegacyType = TRUE;
      LastLegacyType = DeviceType;
    }
    OptionOrder[Written++] = (UINT32)(Entry->OptionNumber + 1);
  }
}

// Keeps the pending load context's own copy of the chosen path (the explorer frees its path
// when it returns).
BOOLEAN SetPendingPath(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  BMM_LOAD_CONTEXT *Pending = mBmmCallbackInfo->PendingLoadContext;
  // The earlier path is released before the new one is copied, so FilePath must not be the pending
  // context's own list. With NULL, or when the copy fails, the context ends up with no path and
  // the result is FALSE.
  BmmFreePool(Pending->FilePathList);
  Pending->FilePathList = FilePath != NULL ? DuplicateDevicePath(FilePath) : NULL;
  return Pending->FilePathList != NULL;
}

// A chosen file for a new boot (0x1002) or driver (0x100E) option: its name on the description
// form, which a nested browser shows.
BOOLEAN OnFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_FORM_ID FormId) {
  BMM_CALLBACK_DATA *CallbackData = mBmmCallbackInfo;
  // Without a stored path there is nothing to describe, so the form is not opened, yet the handler
  // returns the same TRUE as after a shown form.
  if (!SetPendingPath(FilePath)) {
    return TRUE;
  }
  // The description page is prepared before SendForm displays it, and it is given the pending
  // copy, which does not depend on the explorer's path.
  BmmUpdateOptionDescriptionPage(CallbackData, FormId, CallbackData->PendingLoadContext->FilePathList);
  CallbackData->FormBrowser->SendForm(CallbackData->FormBrowser, &CallbackData->BmmHiiHandle, 1,
                                      &mBootMaintenanceGuid, FormId, NULL, NULL);
  return TRUE;
}

}  // namespace

// The BootNext question is refreshed whatever the build returned, because a failed build also
// changes the menu by emptying it. The build's status is handed back afterwards.
EFI_STATUS BmmBuildBootOptionMenu(BMM_CALLBACK_DATA *CallbackData) {
  EFI_STATUS Status = BuildOptionMenu(CallbackData, &BootOptionMenu, LoadOptionTypeBoot);
  BmmRefreshBootNextOneOf();
  return Status;
}

EFI_STATUS BmmBuildDriverOptionMenu(BMM_CALLBACK_DATA *CallbackData) {
  return BuildOptionMenu(CallbackData, &DriverOptionMenu, LoadOptionTypeDriver);
}

// Lists handles that have a device path but neither a simple file system nor a load-file protocol.
// If an entry cannot be allocated, the handles collected so far stay in the menu and
// EFI_OUT_OF_RESOURCES is returned.
EFI_STATUS BmmBuildDriverHandleMenu(VOID) {
  BmmFreeMenu(&DriverHandleMenu);
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid, &Interface)) ||
        !EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiLoadFileProtocolGuid, &Interface))) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Path))) {
      continue;
    }
    BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_HANDLE_CONTEXT_SELECT);
    if (Entry == NULL) {
      FreePoolBuffer(Handles);
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Context = static_cast<BMM_HANDLE_CONTEXT *>(Entry->VariableContext);
    Context->Handle = Handles[Index];
    // This is the interface installed on the handle, not a copy, so the handle context does not
    // own it and BmmDestroyMenuEntry leaves it alone.
    Context->DevicePath = Path;
    Entry->DisplayString = BmmDevicePathText(Path);
    Entry->DisplayStringToken = HiiSetString(mBmmCallbackInfo->BmmHiiHandle, 0,
                                             Entry->DisplayString != NULL ? Entry->DisplayString : u" ", NULL);
    Entry->HelpStringToken = Entry->DisplayStringToken;
    // The option number is the entry's position, taken before the count goes up, so the first
    // listed handle gets 0 and skipped handles leave no gaps.
    Entry->OptionNumber = DriverHandleMenu.MenuNumber;
    InsertAtListTail(&DriverHandleMenu.Head, &Entry->Link);
    DriverHandleMenu.MenuNumber++;
  }
  FreePoolBuffer(Handles);
  return EFI_SUCCESS;
}

BOOLEAN BmmGetFreeOptionNumber(CONST CHAR16 *Prefix, UINT16 *OptionNumber) {
  // One bit per number the order variable lists, so that the search is one pass over the order
  // and one over the numbers. Without room for it no number can be given.
  auto *Listed = static_cast<UINT8 *>(AllocateZeroedPool((LOAD_OPTION_NUMBER_MAX + 1) / 8));
  // The bitmap takes (0xFFFF + 1) / 8 = 8192 bytes. A number counts as free if the order does not
  // list it and no variable bears its name: with 0, 1 and 3 listed and an unlisted Boot0002
  // present, the result is 4.
  if (Listed == NULL) {
    return FALSE;
  }
  CHAR16 OrderName[sizeof("DriverOrder")];
  PrintToUnicodeBuffer(OrderName, sizeof(OrderName), u"%sOrder", Prefix);
  UINT16 *Order = NULL;
  UINTN OrderSize = 0;
  // The status is not needed: without an order variable Order stays NULL, the loop below is
  // skipped and no number counts as listed.
  ReadGlobalVariableAlloc(OrderName, (VOID **)&Order, &OrderSize);
  for (UINTN Index = 0; Order != NULL && Index < OrderSize / sizeof(UINT16); Index++) {
    // Number 10, for example, is bit 2 of byte 1. A number listed twice just sets the same bit
    // again.
    Listed[Order[Index] / 8] |= (UINT8)(1u << (Order[Index] % 8));
  }
  BmmFreePool(Order);
  BOOLEAN Found = FALSE;
  for (UINTN Number = 0; Number <= LOAD_OPTION_NUMBER_MAX && !Found; Number++) {
    if ((Listed[Number / 8] & (1u << (Number % 8))) != 0) {
      continue;
    }
    CHAR16 Name[sizeof("Driver####")];
    OptionVariableName(Name, sizeof(Name), Prefix, Number);
    DebugMessage(DEBUG_ERROR, "Option = %s\n", Name);
    UINTN Size = 0;
    // A zero-sized query reads no data; an existing variable answers that the buffer is too small.
    // EFI_NOT_FOUND alone means the name is free, so any other error makes the search move on.
    if (gRT->GetVariable(Name, &gEfiGlobalVariableGuid, NULL, &Size, NULL) == EFI_NOT_FOUND) {
      *OptionNumber = (UINT16)Number;
      Found = TRUE;
    }
  }
  BmmFreePool(Listed);
  return Found;  // FALSE: every number up to 0xFFFF is taken
}

BOOLEAN BmmGetFreeBootOptionNumber(UINT16 *OptionNumber) { return BmmGetFreeOptionNumber(u"Boot", OptionNumber); }

BOOLEAN BmmGetFreeDriverOptionNumber(UINT16 *OptionNumber) { return BmmGetFreeOptionNumber(u"Driver", OptionNumber); }

VOID BmmFillBootOptionOrder(BMM_CALLBACK_DATA *CallbackData) {
  FillOptionOrder(&BootOptionMenu, CallbackData->BmmFakeNvData.BootOptionOrder);
}

VOID BmmFillDriverOptionOrder(BMM_CALLBACK_DATA *CallbackData) {
  FillOptionOrder(&DriverOptionMenu, CallbackData->BmmFakeNvData.DriverOptionOrder);
}

// Can be called again without BmmFreeAllMenus in between, since old entries are released on the
// way. The builders' statuses are dropped: a menu that cannot be built stays empty or partial and
// the others are still built.
EFI_STATUS BmmInitAllMenus(BMM_CALLBACK_DATA *CallbackData) {
  BmmFreeMenu(&BootOptionMenu);
  BmmFreeMenu(&DriverOptionMenu);
  BmmBuildBootOptionMenu(CallbackData);
  BmmBuildDriverOptionMenu(CallbackData);
  BmmBuildDriverHandleMenu();
  // BmmBuildConsoleMenu returns before touching its menu when the device list is absent, so the
  // console menus are emptied here; otherwise a second call could keep outdated entries.
  BmmFreeMenu(&TerminalMenu);
  BmmFreeMenu(&ConsoleInpMenu);
  BmmFreeMenu(&ConsoleOutMenu);
  BmmFreeMenu(&ConsoleErrMenu);
  BmmBuildTerminalMenu();
  BmmBuildAllConsoleMenus();
  mBmmMenusBuilt = TRUE;
  return EFI_SUCCESS;
}

VOID BmmFreeAllMenus(VOID) {
  if (!mBmmMenusBuilt) {
    return;
  }
  BmmFreeMenu(&BootOptionMenu);
  BmmFreeMenu(&DriverOptionMenu);
  BmmFreeMenu(&DriverHandleMenu);
  // Also releases the terminal menu, so these calls together cover the seven menus.
  BmmFreeAllConsoles();
  mBmmMenusBuilt = FALSE;
}

BOOLEAN EFIAPI BmmOnBootFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return OnFileChosen(FilePath, FORM_BOOT_ADD_DESCRIPTION); }

BOOLEAN EFIAPI BmmOnDriverFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return OnFileChosen(FilePath, FORM_DRV_ADD_FILE); }

BOOLEAN EFIAPI BmmBootFromFile(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  // The option's description is taken from the path's text, after the last backslash:
  // "\EFI\BOOT\BOOTX64.EFI" gives "BOOTX64.EFI". A text without a backslash, or one that ends in
  // it, names no file and nothing is booted.
  CHAR16 *Text = BmmDevicePathText(FilePath);
  if (Text == NULL) {
    return FALSE;
  }
  CHAR16 *Slash = NULL;
  for (CHAR16 *At = Text; *At != u'\0'; At++) {
    if (*At == u'\\') {
      Slash = At;
    }
  }
  if (Slash == NULL || Slash[1] == u'\0') {
    FreePoolBuffer(Text);
    return FALSE;
  }
  BOOT_MANAGER_LOAD_OPTION Option;
  EFI_STATUS Status = EfiBootManagerInitLoadOption(&Option, 0, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Slash + 1,
                                                   FilePath, NULL, 0);
  // Slash points into Text, so the text can be released only after the option has been initialised
  // from it.
  FreePoolBuffer(Text);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  gST->ConOut->ClearScreen(gST->ConOut);
  // Asked before booting, because settings that wait for a reset would not yet apply to the
  // started file. If the user is prompted here, the system resets and the boot below is not
  // reached.
  BmmAskReset();
  BmmSetConsoleMode(FALSE);
  EfiBootManagerBoot(&Option);
  // Runs after the booted file has returned, as the counterpart of the FALSE call before it; the
  // option is freed only now because the boot still needed it.
  BmmSetConsoleMode(TRUE);
  EfiBootManagerFreeLoadOption(&Option);
  return FALSE;
}

VOID BmmAskReset(VOID) {
  FORM_BROWSER_EXTENSION2_PROTOCOL *Extension = NULL;
  // The second test relies on the first: Extension is used only if the protocol was found. Without
  // the protocol there is no prompt and no reset.
  if (EFI_ERROR(gBS->LocateProtocol(&gFormBrowserExtension2ProtocolGuid, NULL, (VOID **)&Extension)) ||
      !Extension->IsResetRequired()) {
    return;
  }
  // Counted in characters, as StrCopyS expects, so each buffer takes 480 * 2 = 960 bytes.
  constexpr UINTN LineLength = 480;
  auto *Changed = static_cast<CHAR16 *>(AllocateZeroedPool(LineLength * sizeof(CHAR16)));
  auto *Press = static_cast<CHAR16 *>(AllocateZeroedPool(LineLength * sizeof(CHAR16)));
  ASSERT(Changed != NULL && Press != NULL);
  if (Changed == NULL || Press == NULL) {
    BmmFreePool(Changed);
    BmmFreePool(Press);
    return;
  }
  StrCopyS(Changed, LineLength, u"Configuration changed. Reset to apply it Now.");
  StrCopyS(Press, LineLength, u"Press ENTER to reset");
  EFI_INPUT_KEY Key = {};
  // Any key other than ENTER just shows the pop-up again; there is no way to decline once a reset
  // is required.
  do {
    ShowPopUp(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, Changed, Press, NULL);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  FreePoolBuffer(Changed);
  FreePoolBuffer(Press);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
}

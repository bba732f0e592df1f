// The boot maintenance manager's menus: entries with their texts and contexts, the boot-option,
// driver-option and driver-handle menus, free option numbers, the option orders of the form data,
// new options from a file and booting a file.
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

// The seven menus; their list heads point at themselves until entries are added.
#define BMM_EMPTY_MENU(Menu) {BMM_MENU_OPTION_SIGNATURE, {&Menu.Head, &Menu.Head}, 0}
BMM_MENU_OPTION BootOptionMenu = BMM_EMPTY_MENU(BootOptionMenu);
BMM_MENU_OPTION DriverOptionMenu = BMM_EMPTY_MENU(DriverOptionMenu);
BMM_MENU_OPTION DriverHandleMenu = BMM_EMPTY_MENU(DriverHandleMenu);
BMM_MENU_OPTION TerminalMenu = BMM_EMPTY_MENU(TerminalMenu);
BMM_MENU_OPTION ConsoleInpMenu = BMM_EMPTY_MENU(ConsoleInpMenu);
BMM_MENU_OPTION ConsoleOutMenu = BMM_EMPTY_MENU(ConsoleOutMenu);
BMM_MENU_OPTION ConsoleErrMenu = BMM_EMPTY_MENU(ConsoleErrMenu);
#undef BMM_EMPTY_MENU

VOID BmmFreePool(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

namespace {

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
  Entry->ContextKind = MenuType;
  return Entry;
}

VOID BmmDestroyMenuEntry(BMM_MENU_ENTRY *MenuEntry) {
  if (MenuEntry == NULL) {
    return;
  }
  switch (MenuEntry->ContextKind) {
    case BMM_LOAD_CONTEXT_SELECT: {
      auto *Load = static_cast<BMM_LOAD_CONTEXT *>(MenuEntry->VariableContext);
      if (Load != NULL) {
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
    RemoveListEntry(&Entry->Link);
    BmmDestroyMenuEntry(Entry);
  }
  MenuOption->MenuNumber = 0;
}

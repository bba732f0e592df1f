// The editors' commands by key: the function-key items (F1 is the first) and the Ctrl-key table.
#include "Debug1Commands.h"
#include "EditorBars.h"

namespace {

// Maps keys to editor commands through two tables. The function-key items are copied into pool and
// freed by MainMenuTeardown; the Ctrl-key table is only pointed to, so it must outlive its use.
EDITOR_MENU_ITEM *mMenuItems;
UINTN mMenuItemCount;
CONST EDITOR_COMMAND *mCtrlKeyCommands;

}  // namespace

EFI_STATUS MainMenuSetup(CONST EDITOR_MENU_ITEM *Items) {
  MainMenuTeardown();
  UINTN Count = 0;
  while (Items != NULL && Items[Count].Function != NULL) {
    Count++;
  }
  // The extra zeroed item keeps the end mark and makes an empty list a valid allocation.
  mMenuItems = static_cast<EDITOR_MENU_ITEM *>(AllocateZeroedPool((Count + 1) * sizeof(EDITOR_MENU_ITEM)));
  if (mMenuItems == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count > 0) {
    CopyMem(mMenuItems, Items, Count * sizeof(EDITOR_MENU_ITEM));
  }
  mMenuItemCount = Count;
  return EFI_SUCCESS;
}

VOID MainMenuTeardown(VOID) {
  if (mMenuItems != NULL) {
    FreePoolBuffer(mMenuItems);
    mMenuItems = NULL;
  }
  mMenuItemCount = 0;
}

VOID CtrlKeyTableSet(CONST EDITOR_COMMAND *Table) { mCtrlKeyCommands = Table; }

EFI_STATUS MainMenuRunFunctionKey(CONST EFI_INPUT_KEY *Key) {
  // For scan codes below F1 the subtraction wraps, hence the separate test; F3 gives index 2.
  UINTN Index = static_cast<UINTN>(Key->ScanCode) - SCAN_F1;
  if (Key->ScanCode >= SCAN_F1 && Index < mMenuItemCount) {
    return mMenuItems[Index].Function();
  }
  StatusBarSetText(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS MainMenuRunCtrlKey(CONST EFI_INPUT_KEY *Key) {
  if (mCtrlKeyCommands == NULL || Key->UnicodeChar >= kEditorCtrlKeyCount || mCtrlKeyCommands[Key->UnicodeChar] == NULL) {
    return EFI_NOT_FOUND;
  }
  // The command's own status is dropped: success means only that the key was bound.
  mCtrlKeyCommands[Key->UnicodeChar]();
  return EFI_SUCCESS;
}

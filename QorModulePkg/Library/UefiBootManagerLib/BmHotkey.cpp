// The boot-manager library's hot-key service: the key-notification callback that follows key
// sequences standing for boot options (or for "continue"), and stopping the service, which
// cancels every sequence's notifications. The front page registers no hot key itself; the list
// is filled by whoever registers sequences (InternalBm.h).
#include "InternalBm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Guid/GlobalVariable.h>

LIST_ENTRY mBmHotkeyList = INITIALIZE_LIST_HEAD_VARIABLE(mBmHotkeyList);
EFI_EVENT mBmHotkeyTriggered = NULL;
TPL_LOCK mBmHotkeyLock = TPL_LOCK_INIT(TPL_NOTIFY);
// The option a completed sequence chose; OptionNumber LOAD_OPTION_NUMBER_UNASSIGNED while none.
BOOT_MANAGER_LOAD_OPTION mBmHotkeyBootOption = {LOAD_OPTION_NUMBER_UNASSIGNED};

namespace {

BOOLEAN SameKey(CONST EFI_KEY_DATA *Pressed, CONST EFI_KEY_DATA *Expected) {
  if (Pressed->Key.ScanCode != Expected->Key.ScanCode || Pressed->Key.UnicodeChar != Expected->Key.UnicodeChar) {
    return FALSE;
  }
  // The shift state counts only when the pressed key reports one.
  if ((Pressed->KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
      Pressed->KeyState.KeyShiftState != Expected->KeyState.KeyShiftState) {
    return FALSE;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS EFIAPI BmHotkeyCallback(EFI_KEY_DATA *KeyData) {
  if (mBmHotkeyBootOption.OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "[Bds]BmHotkeyCallback: %04x:%04x\n", KeyData->Key.ScanCode, KeyData->Key.UnicodeChar));
  AcquireLock(&mBmHotkeyLock);
  for (LIST_ENTRY *Link = mBmHotkeyList.ForwardLink; Link != &mBmHotkeyList; Link = Link->ForwardLink) {
    BM_HOTKEY *Hotkey = BASE_CR(Link, BM_HOTKEY, Link);
    // A sequence never indexes beyond its three keys.
    UINT8 Count = Hotkey->CodeCount <= ARRAY_SIZE(Hotkey->KeyData) ? Hotkey->CodeCount : ARRAY_SIZE(Hotkey->KeyData);
    if (Count == 0 || Hotkey->WaitingKey >= Count) {
      Hotkey->WaitingKey = 0;
      continue;
    }
    if (!SameKey(KeyData, &Hotkey->KeyData[Hotkey->WaitingKey])) {
      Hotkey->WaitingKey = 0;
      continue;
    }
    Hotkey->WaitingKey++;
    if (Hotkey->WaitingKey < Count) {
      continue;
    }
    Hotkey->WaitingKey = 0;
    if (mBmHotkeyTriggered != NULL) {
      gBS->SignalEvent(mBmHotkeyTriggered);
    }
    if (Hotkey->IsContinue) {
      DEBUG((DEBUG_INFO, "[Bds]Continue key pressed!\n"));
      continue;
    }
    if (mBmHotkeyBootOption.OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) {
      // An earlier sequence of this press chose already.
      continue;
    }
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    PrintToUnicodeBuffer(Name, sizeof(Name), u"%s%04x", mBmLoadOptionName[LoadOptionTypeBoot], Hotkey->BootOption);
    EFI_STATUS Status = EfiBootManagerReadLoadOptionFromVariable(Name, &mBmHotkeyBootOption);
    DEBUG((DEBUG_INFO, "[Bds]Hotkey for %s pressed - %r\n", Name, Status));
    if (EFI_ERROR(Status)) {
      mBmHotkeyBootOption.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
    }
  }
  ReleaseLock(&mBmHotkeyLock);
  return EFI_SUCCESS;
}

EFI_HANDLE *EFIAPI BmCollectKeyInputHandles(UINTN *Count) {
  *Count = 0;
  if (gST->ConsoleInHandle != NULL) {
    VOID *TextInEx = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, &TextInEx))) {
      return NULL;
    }
    EFI_HANDLE *Handles = static_cast<EFI_HANDLE *>(AllocateCopyPool(sizeof(EFI_HANDLE), &gST->ConsoleInHandle));
    if (Handles != NULL) {
      *Count = 1;
    }
    return Handles;
  }
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextInputExProtocolGuid, NULL, Count, &Handles))) {
    *Count = 0;
    return NULL;
  }
  return Handles;
}

EFI_STATUS EFIAPI BmUnregisterHotkeyNotify(BM_HOTKEY *Hotkey) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = BmCollectKeyInputHandles(&Count);
  UINT8 Keys = Hotkey->CodeCount <= ARRAY_SIZE(Hotkey->KeyData) ? Hotkey->CodeCount : ARRAY_SIZE(Hotkey->KeyData);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleTextInputExProtocolGuid, (VOID **) &TextInEx))) {
      continue;
    }
    for (UINT8 Key = 0; Key < Keys; Key++) {
      // Registering the same key and function again gives the notification's handle.
      VOID *NotifyHandle = NULL;
      EFI_STATUS Status = TextInEx->RegisterKeyNotify(TextInEx, &Hotkey->KeyData[Key], BmHotkeyCallback, &NotifyHandle);
      if (!EFI_ERROR(Status)) {
        Status = TextInEx->UnregisterKeyNotify(TextInEx, NotifyHandle);
        DEBUG((DEBUG_INFO, "[Bds]UnregisterKeyNotify: %04x/%04x %r\n", Hotkey->KeyData[Key].Key.ScanCode,
               Hotkey->KeyData[Key].Key.UnicodeChar, Status));
      }
    }
  }
  if (Handles != NULL) {
    FreePoolBuffer(Handles);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI BmStopHotkeyService(EFI_EVENT Event, VOID *Context) {
  DEBUG((DEBUG_INFO, "[Bds]Stop Hotkey Service!\n"));
  // A NULL event just fails.
  gBS->CloseEvent(Event);
  AcquireLock(&mBmHotkeyLock);
  while (!IsListEmpty(&mBmHotkeyList)) {
    BM_HOTKEY *Hotkey = BASE_CR(mBmHotkeyList.ForwardLink, BM_HOTKEY, Link);
    BmUnregisterHotkeyNotify(Hotkey);
    RemoveListEntry(&Hotkey->Link);
    FreePoolBuffer(Hotkey);
  }
  ReleaseLock(&mBmHotkeyLock);
}

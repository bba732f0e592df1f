// Installing the shell protocol (over any older shell's instances, which are put back at exit),
// its ExecutionBreak event, the Ctrl-C and Ctrl-S key notifications and the simple queries.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

using namespace shellprotocol;

namespace {

// ShellProtocolCreate makes the break event and puts ShellProtocolInstance on the handles that
// already carry a shell protocol, or on the image handle when it replaced none. The monitor-start
// functions then register key forms whose notifications reach ShellKeyNotify, which signals the
// event for Ctrl-C and sets OutputHalted for Ctrl-S. ShellProtocolDestroy undoes this from state
// kept in ShellInfoObject: the list of replaced interfaces and the two arrays of notification
// handles. Create has to run before the Ctrl-C monitor starts, because that monitor needs the
// event.
constexpr UINT32 kShiftStateValid = 0x80000000;
constexpr UINT32 kRightControl = 0x00000004;
constexpr UINT32 kLeftControl = 0x00000008;

// The four forms of one control key: the letter with either control key, the control character
// with either control key.
struct KeyForm {
  CHAR16 Char;
  UINT32 ShiftState;
};
constexpr KeyForm kCtrlCForms[4] = {{u'c', kShiftStateValid | kLeftControl},
                                    {u'c', kShiftStateValid | kRightControl},
                                    {3, kShiftStateValid | kLeftControl},
                                    {3, kShiftStateValid | kRightControl}};
constexpr KeyForm kCtrlSForms[4] = {{u's', kShiftStateValid | kLeftControl},
                                    {u's', kShiftStateValid | kRightControl},
                                    {0x13, kShiftStateValid | kLeftControl},
                                    {0x13, kShiftStateValid | kRightControl}};

// The control character counts whatever the shift state says, while the letter needs a control key
// held. For Ctrl-C, a 'c' with shift state 0x80000008 gives 0x80000008 & 0x0C = 8 and matches; a
// plain 'c' gives 0 and does not.
BOOLEAN IsControl(CONST EFI_KEY_DATA *Key, CHAR16 Letter, CHAR16 ControlChar) {
  if (Key->Key.UnicodeChar == ControlChar) {
    return TRUE;
  }
  return Key->Key.UnicodeChar == Letter && (Key->KeyState.KeyShiftState & (kLeftControl | kRightControl)) != 0;
}

EFI_STATUS EFIAPI KeyNotifyTrampoline(EFI_KEY_DATA *KeyData) { return ShellKeyNotify(KeyData); }

EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ConsoleInEx() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = NULL;
  if (gST->ConsoleInHandle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                    reinterpret_cast<VOID **>(&TextInEx)))) {
    return NULL;
  }
  return TextInEx;
}

// A console without the extended input protocol gets a message and EFI_SUCCESS, so callers do not
// see it as a failure. Otherwise the loop stops at the first form that fails, and the handles
// obtained before it stay in Handles, where UnregisterAll finds them.
EFI_STATUS RegisterForms(CONST KeyForm (&Forms)[4], VOID *(&Handles)[4]) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = ConsoleInEx();
  if (TextInEx == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_NO_TEXT_IN_EX, ShellInfoObject.HiiHandle);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < 4 && !EFI_ERROR(Status); Index++) {
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = Forms[Index].Char;
    Key.KeyState.KeyShiftState = Forms[Index].ShiftState;
    Status = TextInEx->RegisterKeyNotify(TextInEx, &Key, KeyNotifyTrampoline, &Handles[Index]);
  }
  return Status;
}

// Slots are cleared even when there is no protocol to unregister from, so a repeated call finds
// nothing left to do. NULL slots are skipped, which covers a registration that never ran or
// stopped halfway.
VOID UnregisterAll(VOID *(&Handles)[4], EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx) {
  for (VOID *&Handle : Handles) {
    if (Handle != NULL && TextInEx != NULL) {
      TextInEx->UnregisterKeyNotify(TextInEx, Handle);
    }
    Handle = NULL;
  }
}

}  // namespace

EFI_STATUS EFIAPI ShellProtocolCreate(EFI_SHELL_PROTOCOL **NewShell) {
  if (NewShell == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ShellInfoObject.OldShellList.ForwardLink == NULL) {
    InitListHead(&ShellInfoObject.OldShellList);
  }
  // The event exists before the protocol is published, so whoever finds the interface also finds
  // ExecutionBreak set.
  EFI_STATUS Status = gBS->CreateEvent(0, 0, NULL, NULL, &ShellProtocolInstance.ExecutionBreak);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  // A failed lookup is not an error here: with no interface replaced, the empty list leads to the
  // installation on the image handle below.
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellProtocolGuid, NULL, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
      EFI_SHELL_PROTOCOL *Old = NULL;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiShellProtocolGuid, reinterpret_cast<VOID **>(&Old))) ||
          Old == &ShellProtocolInstance) {
        continue;
      }
      // The record is allocated before the swap, because an allocation failing afterwards would
      // lose the pointer needed to put the older interface back.
      auto *Record = static_cast<SHELL_OLD_PROTOCOL *>(AllocateZeroedPool(sizeof(SHELL_OLD_PROTOCOL)));
      if (Record == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Status = gBS->ReinstallProtocolInterface(Handles[Index], &gEfiShellProtocolGuid, Old, &ShellProtocolInstance);
      if (EFI_ERROR(Status)) {
        FreePoolBuffer(Record);
        break;
      }
      Record->Interface = Old;
      Record->Handle = Handles[Index];
      // Linked only after a successful swap, so the list names just the handles that Destroy has
      // to restore.
      InsertAtListTail(&ShellInfoObject.OldShellList, &Record->Link);
    }
    FreeIfSet(Handles);
  }
  if (!EFI_ERROR(Status) && IsListEmpty(&ShellInfoObject.OldShellList)) {
    EFI_HANDLE Handle = gImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &ShellProtocolInstance);
  }
  // Destroy serves as the rollback: if the third of three swaps fails, the first two are on the
  // list and get their old interfaces back, and the event is closed.
  if (EFI_ERROR(Status)) {
    ShellProtocolDestroy(&ShellProtocolInstance);
    return Status;
  }
  *NewShell = &ShellProtocolInstance;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellProtocolDestroy(EFI_SHELL_PROTOCOL *NewShell) {
  if (NewShell == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &ShellInfoObject.OldShellList;
  if (Head->ForwardLink == NULL || IsListEmpty(Head)) {
    gBS->UninstallProtocolInterface(gImageHandle, &gEfiShellProtocolGuid, NewShell);
  } else {
    while (!IsListEmpty(Head)) {
      SHELL_OLD_PROTOCOL *Record = BASE_CR(GetFirstNode(Head), SHELL_OLD_PROTOCOL, Link);
      gBS->ReinstallProtocolInterface(Record->Handle, &gEfiShellProtocolGuid, NewShell, Record->Interface);
      RemoveListEntry(&Record->Link);
      FreePoolBuffer(Record);
    }
  }
  if (NewShell->ExecutionBreak != NULL) {
    gBS->CloseEvent(NewShell->ExecutionBreak);
    // ShellKeyNotify and ShellCtrlCMonitorStart test this field for NULL to learn that there is no
    // event to signal.
    NewShell->ExecutionBreak = NULL;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = ConsoleInEx();
  UnregisterAll(ShellInfoObject.CtrlCNotify, TextInEx);
  UnregisterAll(ShellInfoObject.CtrlSNotify, TextInEx);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellCtrlCMonitorStart(VOID) {
  // Without extended input the event is not asked for, since RegisterForms will register nothing
  // and just print its message.
  if (ConsoleInEx() != NULL && ShellProtocolInstance.ExecutionBreak == NULL) {
    return EFI_UNSUPPORTED;
  }
  return RegisterForms(kCtrlCForms, ShellInfoObject.CtrlCNotify);
}

// Needs no event, unlike the Ctrl-C monitor: its key only sets a flag.
EFI_STATUS EFIAPI ShellCtrlSMonitorStart(VOID) { return RegisterForms(kCtrlSForms, ShellInfoObject.CtrlSNotify); }

EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData) {
  if (KeyData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsControl(KeyData, u'c', 3)) {
    if (ShellProtocolInstance.ExecutionBreak == NULL) {
      return EFI_UNSUPPORTED;
    }
    return gBS->SignalEvent(ShellProtocolInstance.ExecutionBreak);
  }
  if (IsControl(KeyData, u's', 0x13)) {
    ShellInfoObject.OutputHalted = TRUE;
  }
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI EfiShellBatchIsActive(VOID) { return ShellCommandGetCurrentScript() != NULL; }

BOOLEAN EFIAPI EfiShellIsRootShell(VOID) { return ShellInfoObject.RootInstance; }

VOID EFIAPI EfiShellEnablePageBreak(VOID) { ShellInfoObject.PageBreakEnabled = TRUE; }

VOID EFIAPI EfiShellDisablePageBreak(VOID) { ShellInfoObject.PageBreakEnabled = FALSE; }

BOOLEAN EFIAPI EfiShellGetPageBreak(VOID) { return ShellInfoObject.PageBreakEnabled; }

// The first build's stand-ins for the dispatcher: the boot volume is recorded and nothing is
// dispatched. The dispatcher's source replaces this file whole.

#include "PeiMain.h"

// No module is being dispatched, so no handle is the current one.
EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) { return EFI_NOT_FOUND; }

VOID SetUpDispatcher(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  if (OldCoreData == NULL) {
    Private->DispatcherReentered = FALSE;
    RecordBootVolume(Private, SecCoreData);
  } else {
    ReinstallVolumePpis(Private);
  }
}

VOID DispatchModules(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private) {}

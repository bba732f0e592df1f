// The first build's stand-ins for the dispatcher and the image loader: the boot volume is
// recorded, nothing is dispatched, and images are loaded only by the load-file PPIs someone else
// installed. The dispatcher and image-loading sources replace this file whole.
#include <Ppi/LoadFile.h>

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

VOID SetUpImageServices(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData) {}

VOID DispatchModules(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private) {}

// The first load-file PPI that accepts the file loads it.
EFI_STATUS LoadModuleImage(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                           EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = NULL;
    EFI_STATUS Status = PeiLocatePpi(PeiServices, &gEfiPeiLoadFilePpiGuid, Instance, NULL, (VOID **)&LoadFile);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_PHYSICAL_ADDRESS ImageAddress = 0;
    UINT64 ImageSize = 0;
    if (!EFI_ERROR(LoadFile->LoadFile(LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint, AuthenticationState))) {
      return EFI_SUCCESS;
    }
  }
}

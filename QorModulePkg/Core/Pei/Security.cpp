// The security check before a module runs or a volume image is published: the first security
// PPI seen (outside the system) decides; without one, a signed image that was not tested or
// failed its test is refused.
#include <Library/DebugLib.h>
#include <Ppi/Security2.h>

#include "PeiMain.h"

EFI_STATUS EFIAPI SecurityPpiNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                    VOID *Ppi);

namespace {

const EFI_PEI_NOTIFY_DESCRIPTOR mSecurityNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiSecurity2PpiGuid,
    SecurityPpiNotify};

}  // namespace

EFI_STATUS EFIAPI SecurityPpiNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                    VOID *Ppi) {
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices((CONST EFI_PEI_SERVICES **)PeiServices);
  if (Private->SecurityPpi == NULL) {
    Private->SecurityPpi = Ppi;
  }
  return EFI_SUCCESS;
}

VOID SetUpSecurity(CONST EFI_PEI_SERVICES **PeiServices, PEI_PRIVATE_DATA *OldCoreData) {
  if (OldCoreData == NULL) {
    (*PeiServices)->NotifyPpi(PeiServices, &mSecurityNotify);
  }
}

EFI_STATUS VerifyModule(PEI_PRIVATE_DATA *Private, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE FileHandle,
                        UINT32 AuthenticationStatus) {
  auto *Security = (EFI_PEI_SECURITY2_PPI *)Private->SecurityPpi;
  if (Security != NULL) {
    BOOLEAN Defer = FALSE;
    EFI_STATUS Status =
        Security->AuthenticationState(&Private->Services, Security, AuthenticationStatus, VolumeHandle, FileHandle, &Defer);
    return Defer ? EFI_SECURITY_VIOLATION : Status;
  }
  if ((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0 &&
      (AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS VerifyVolume(EFI_PEI_FV_HANDLE VolumeHandle) { return EFI_SUCCESS; }

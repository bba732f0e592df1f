// The feature-control MSR: the emulator's value is programmed on every processor once the
// multi-processor services are installed (current release).
#include "Platform.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ProcessorLayerLib.h>
#include <Library/ToviFwCfgLib.h>

namespace {

CONST EFI_PEI_NOTIFY_DESCRIPTOR mMpServicesNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMpServicesPpiGuid,
    OnMpServicesAvailable};

}  // namespace

// Runs on every processor at once; it only reads a value nobody writes any more.
VOID EFIAPI ProgramFeatureControlMsr(VOID *Argument) {
  (VOID) Argument;
  ProcessorWriteMsr(kMsrFeatureControl, mFeatureControlMsrValue);
}

EFI_STATUS EFIAPI OnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi) {
  (VOID) NotifyDescriptor;
  DEBUG((DEBUG_VERBOSE, "%a: %a\n", "hostprobe", "OnMpServicesAvailable"));
  EFI_PEI_MP_SERVICES_PPI *MpServices = (EFI_PEI_MP_SERVICES_PPI *) Ppi;
  EFI_STATUS Status = MpServices->StartupAllAPs((CONST EFI_PEI_SERVICES **) PeiServices, MpServices,
                                                ProgramFeatureControlMsr, FALSE, 0, NULL);
  // EFI_NOT_STARTED: there are no application processors, only this one to program.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    DEBUG((DEBUG_ERROR, "%a: StartupAllAps(): %r\n", "OnMpServicesAvailable", Status));
    return Status;
  }
  ProgramFeatureControlMsr(NULL);
  return EFI_SUCCESS;
}

VOID InstallFeatureControlCallback(VOID) {
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  EFI_STATUS Status = FwCfgFindFile("etc/msr_feature_control", &Item, &Size);
  if (EFI_ERROR(Status) || Size != sizeof(mFeatureControlMsrValue)) {
    return;
  }
  FwCfgSelectItem(Item);
  FwCfgReadBytes(sizeof(mFeatureControlMsrValue), &mFeatureControlMsrValue);
  Status = PeiServicesNotifyPpi(&mMpServicesNotify);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", "InstallFeatureControlCallback", Status));
  }
}

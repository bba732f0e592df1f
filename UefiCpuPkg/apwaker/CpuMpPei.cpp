// apwaker's entry and its MP services PPI: each member takes the PEI services and the PPI first
// and forwards to MpInitLib without a wait event.
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/VectorHandoffInfo.h>

#include "../Library/MpInitLib/MpLib.h"
#include "CpuMpPei.h"

namespace {

// Both counts are required here, so a null pointer is refused before MpInitLib is called.
EFI_STATUS EFIAPI PeiGetNumberOfProcessors(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                           UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr || NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return GetNumberOfProcessors(NumberOfProcessors, NumberOfEnabledProcessors);
}

EFI_STATUS EFIAPI PeiGetProcessorInfo(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                      UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer) {
  // The PPI has no parameter for the health flags, so none are requested; CollectBistAndPublish
  // calls GetProcessorInfo directly to get them.
  return GetProcessorInfo(ProcessorNumber, ProcessorInfoBuffer, nullptr);
}

EFI_STATUS EFIAPI PeiStartupAllAPs(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                   EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                   VOID *ProcedureArgument) {
  // With no event to signal later, a caller relies on the procedures' results as soon as this
  // returns. With SingleThread TRUE the APs run one after another in processor number order, for
  // example 1, 2, 3 when the BSP is 0.
  return StartupAllApsWorker(Procedure, SingleThread, nullptr, TimeoutInMicroSeconds, ProcedureArgument, nullptr);
}

EFI_STATUS EFIAPI PeiStartupThisAP(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                   EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                   VOID *ProcedureArgument) {
  // The number must name an AP; the BSP's own number yields EFI_INVALID_PARAMETER.
  return StartupThisApWorker(Procedure, ProcessorNumber, nullptr, TimeoutInMicroseconds, ProcedureArgument, nullptr);
}

EFI_STATUS EFIAPI PeiSwitchBSP(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                               UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  return SwitchBspWorker(ProcessorNumber, EnableOldBSP);
}

EFI_STATUS EFIAPI PeiEnableDisableAP(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                     UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32 *HealthFlag) {
  // HealthFlag is optional and may be null. Disabling one of four processors lowers the enabled
  // count to 3.
  return EnableDisableApWorker(ProcessorNumber, EnableAP, HealthFlag);
}

EFI_STATUS EFIAPI PeiWhoAmI(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                            UINTN *ProcessorNumber) {
  // Procedures call this while running on an AP, so it must stay free of PEI services, which only
  // the BSP may use.
  return GetCallingProcessorNumber(ProcessorNumber);
}

// The initializer is positional and must follow the member order of EFI_PEI_MP_SERVICES_PPI.
const EFI_PEI_MP_SERVICES_PPI mMpServicesPpi = {PeiGetNumberOfProcessors, PeiGetProcessorInfo, PeiStartupAllAPs,
                                                PeiStartupThisAP,         PeiSwitchBSP,        PeiEnableDisableAP,
                                                PeiWhoAmI};
const EFI_PEI_PPI_DESCRIPTOR mMpServicesPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMpServicesPpiGuid,
    const_cast<EFI_PEI_MP_SERVICES_PPI *>(&mMpServicesPpi)};

}  // namespace

EFI_STATUS EFIAPI CpuMpPeimInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_VECTOR_HANDOFF_INFO *VectorInfo = nullptr;
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI *VectorHandoffInfoPpi = nullptr;
  // The vector hand-off PPI is optional; without it VectorInfo stays null and the handlers are set
  // up with no hand-off information.
  if (!EFI_ERROR(PeiServicesLocatePpi(&gEfiVectorHandoffInfoPpiGuid, 0, nullptr, (VOID **)&VectorHandoffInfoPpi))) {
    VectorInfo = VectorHandoffInfoPpi->Info;
  }
  // Handlers come before the processors are started, so that an exception in the later steps finds
  // them in place.
  EFI_STATUS Status = InitCpuExceptionHandlers(VectorInfo);
  ASSERT_EFI_ERROR(Status);
  // This has to precede CollectBistAndPublish, which asks MpInitLib for the processor count and
  // health.
  Status = InitMpServices();
  ASSERT_EFI_ERROR(Status);
  CollectBistAndPublish(PeiServices);
  // Installed last, so a module waiting for this PPI starts with the processors counted and the
  // BIST step already done.
  Status = PeiServicesInstallPpi(&mMpServicesPpiDescriptor);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

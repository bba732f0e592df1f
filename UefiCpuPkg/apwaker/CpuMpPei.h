// apwaker: the module's entry, its MP services PPI over MpInitLib and the BIST collection.
#pragma once

#include <PiPei.h>

#include <Ppi/MpServices.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/SecPlatformInformation2.h>

// The module's start-up: exception handlers, the MP services, the BIST record, the PPI.
EFI_STATUS EFIAPI CpuMpPeimInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// ---- CpuBist.cpp ----
// The republished SEC platform information 2 PPI: the record from its GUID HOB.
EFI_STATUS EFIAPI SecPlatformInformation2(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                          EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2);
// The SEC phase's record behind PPI Guid (version 2, or version 1 as one entry for the BSP):
// EFI_NOT_FOUND without the PPI, EFI_DEVICE_ERROR when it does not answer as it must.
EFI_STATUS ReadSecPlatformInformation(CONST EFI_GUID *Guid, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                      EFI_SEC_PLATFORM_INFORMATION_RECORD2 **Record, UINT64 *RecordSize);
// Every processor's health, from the services and the SEC record, into the GUID HOB and the
// republished PPI.
VOID CollectBistAndPublish(CONST EFI_PEI_SERVICES **PeiServices);

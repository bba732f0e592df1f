// One-line wrappers for the PEI services the early-phase modules use, and the installation of the
// firmware-volume information PPIs. Each fetches the table with GetPeiServicesPointer and returns
// the service's status unchanged.
#pragma once

#include <PiPei.h>

EFI_STATUS EFIAPI PeiServicesInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS EFIAPI PeiServicesReInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi, CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS EFIAPI PeiServicesLocatePpi(CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                       VOID **Ppi);
EFI_STATUS EFIAPI PeiServicesNotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
EFI_STATUS EFIAPI PeiServicesSetBootMode(EFI_BOOT_MODE BootMode);
EFI_STATUS EFIAPI PeiServicesGetHobList(VOID **HobList);
EFI_STATUS EFIAPI PeiServicesCreateHob(UINT16 Type, UINT16 Length, VOID **Hob);
EFI_STATUS EFIAPI PeiServicesFfsFindNextVolume(UINTN Instance, EFI_PEI_FV_HANDLE *VolumeHandle);
EFI_STATUS EFIAPI PeiServicesFfsFindNextFile(EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                                             EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiServicesFfsFindSectionData(EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                                VOID **SectionData);
EFI_STATUS EFIAPI PeiServicesFfsFindSectionData3(EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                 EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                 UINT32 *AuthenticationStatus);
EFI_STATUS EFIAPI PeiServicesFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI PeiServicesInstallPeiMemory(EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiServicesAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
#if !QOR_RELEASE_OLDER
// The older foundation's table has no FreePages slot.
EFI_STATUS EFIAPI PeiServicesFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
#endif
EFI_STATUS EFIAPI PeiServicesAllocatePool(UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI PeiServicesRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);

// Announce a firmware volume for the foundation to dispatch from. FvFormat NULL: the volume is in
// the second firmware file system format (asserted from its header). The parent names, when
// given, are copied. A failure to allocate or install is an assertion failure.
VOID EFIAPI PeiServicesInstallFvInfoPpi(CONST EFI_GUID *FvFormat, CONST VOID *FvInfo, UINT32 FvInfoSize,
                                        CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName);
VOID EFIAPI PeiServicesInstallFvInfo2Ppi(CONST EFI_GUID *FvFormat, CONST VOID *FvInfo, UINT32 FvInfoSize,
                                         CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName,
                                         UINT32 AuthenticationStatus);

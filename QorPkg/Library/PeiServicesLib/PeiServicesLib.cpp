// One-line wrappers for the PEI services: each takes the table from the slot below the IDT and
// passes the caller's arguments on, returning the service's status unchanged.
#include <PiPei.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>

// PpiList is an array ended by the entry that carries the terminate flag. The foundation keeps the
// descriptors by address, so they must outlive the call and cannot live on the caller's stack.
EFI_STATUS EFIAPI PeiServicesInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  // Services take the pointer to the table pointer as their first argument, not the table itself,
  // so the double pointer is passed on as it was fetched.
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

// OldPpi names the installed entry by its descriptor, not by its GUID, so the caller needs the
// same pointer it installed earlier.
EFI_STATUS EFIAPI PeiServicesReInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi, CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->ReInstallPpi(PeiServices, OldPpi, NewPpi);
}

// Instance counts from 0 among the PPIs that share Guid. PpiDescriptor is optional: a caller that
// wants just the interface passes NULL.
EFI_STATUS EFIAPI PeiServicesLocatePpi(CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                       VOID **Ppi) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

// As with PPI lists, the last entry must carry the terminate flag and the descriptors must stay in
// place after the call.
EFI_STATUS EFIAPI PeiServicesNotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->NotifyPpi(PeiServices, NotifyList);
}

EFI_STATUS EFIAPI PeiServicesSetBootMode(EFI_BOOT_MODE BootMode) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->SetBootMode(PeiServices, BootMode);
}

EFI_STATUS EFIAPI PeiServicesGetHobList(VOID **HobList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->GetHobList(PeiServices, HobList);
}

// Length covers the whole HOB, its generic header included, and the service rounds it up to a
// multiple of 8.
EFI_STATUS EFIAPI PeiServicesCreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->CreateHob(PeiServices, Type, Length, Hob);
}

EFI_STATUS EFIAPI PeiServicesFfsFindNextVolume(UINTN Instance, EFI_PEI_FV_HANDLE *VolumeHandle) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->FfsFindNextVolume(PeiServices, Instance, VolumeHandle);
}

// FileHandle is read as well as written: NULL starts at the first file of the volume, and a handle
// from an earlier call continues after that file.
EFI_STATUS EFIAPI PeiServicesFfsFindNextFile(EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                                             EFI_PEI_FILE_HANDLE *FileHandle) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->FfsFindNextFile(PeiServices, SearchType, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiServicesFfsFindSectionData(EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                                VOID **SectionData) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->FfsFindSectionData(PeiServices, SectionType, FileHandle, SectionData);
}

// Unlike the call above, this one can reach later sections of the same type through
// SectionInstance, and it also reports the section's authentication status.
EFI_STATUS EFIAPI PeiServicesFfsFindSectionData3(EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                 EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                 UINT32 *AuthenticationStatus) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->FindSectionData3(PeiServices, SectionType, SectionInstance, FileHandle, SectionData,
                                          AuthenticationStatus);
}

// The file-information service takes no services pointer.
EFI_STATUS EFIAPI PeiServicesFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  // The pointer is still needed here to reach the table, though it is not handed on.
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->FfsGetFileInfo(FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiServicesInstallPeiMemory(EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->InstallPeiMemory(PeiServices, MemoryBegin, MemoryLength);
}

// Memory is output alone: the caller cannot ask for an address, which is why aligned allocation
// has to over-allocate and trim.
EFI_STATUS EFIAPI PeiServicesAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->AllocatePages(PeiServices, MemoryType, Pages, Memory);
}

#if !QOR_RELEASE_OLDER
// Exists just in builds whose table has the FreePages member, so callers need the same release
// condition around their calls.
EFI_STATUS EFIAPI PeiServicesFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->FreePages(PeiServices, Memory, Pages);
}
#endif

// The buffer lives inside a HOB, whose length field has 16 bits, so a request must stay below 64
// KB.
EFI_STATUS EFIAPI PeiServicesAllocatePool(UINTN Size, VOID **Buffer) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->AllocatePool(PeiServices, Size, Buffer);
}

// The shadow service takes no services pointer.
EFI_STATUS EFIAPI PeiServicesRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesPointer();
  return (*PeiServices)->RegisterForShadow(FileHandle);
}

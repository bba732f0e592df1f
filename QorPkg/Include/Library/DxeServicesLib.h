// Reading what the build placed in firmware volumes (sections of the running image's own file or
// of named files) and whole files named by a device path, on top of the firmware-volume, file
// and load-file protocols. Every buffer returned is new pool that the caller frees.
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/DevicePath.h>

// The device (firmware volume) the image was loaded from.
EFI_HANDLE EFIAPI FvHandleOfImage(EFI_HANDLE ImageHandle);
// Section SectionType, instance SectionInstance, of file NameGuid in the volume on FvHandle.
// EFI_NOT_FOUND when the handle has no firmware-volume protocol. A TE section that is missing is
// looked for as a PE32 section.
EFI_STATUS EFIAPI ReadSectionFromFvHandle(EFI_HANDLE FvHandle, CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                          UINTN SectionInstance, VOID **Buffer, UINTN *Size);
// The same in the volume the running image was loaded from.
EFI_STATUS EFIAPI ReadSectionFromOwnFv(CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                       VOID **Buffer, UINTN *Size);
// The same for the running image's own file.
EFI_STATUS EFIAPI ReadSectionFromOwnFile(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                         UINTN *Size);
#if QOR_RELEASE_OLDER
// The same in every firmware volume, the running image's own first.
EFI_STATUS EFIAPI GetSectionFromAnyFv(CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                      VOID **Buffer, UINTN *Size);
#endif
// The whole file FilePath names: a firmware-volume file (its PE32 section, else the whole
// file), a file on a simple file system, or what the load-file-2 (BootPolicy FALSE only) or
// load-file protocol gives. NULL (and *FileSize 0) when no source can read it.
VOID *EFIAPI ReadFileByDevicePath(BOOLEAN BootPolicy, CONST EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize,
                                  UINT32 *AuthenticationStatus);

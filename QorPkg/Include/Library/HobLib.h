// The hand-off block list: finding it (DXE: the system configuration table; early phase: the
// GetHobList service), walking it by type or GUID, and, in the early phase only, appending typed
// records through the CreateHob service.
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiHob.h>

// ---- Both phases ----
// The first HOB (the hand-off table); a missing list is an assertion failure.
VOID *EFIAPI GetHobList(VOID);
// The first HOB of Type at or after HobStart (asserted non-NULL); NULL at the end of the list.
VOID *EFIAPI FindNextHobOfType(UINT16 Type, CONST VOID *HobStart);
VOID *EFIAPI FindFirstHobOfType(UINT16 Type);
// The first GUID-extension HOB named Guid at or after HobStart; NULL when there is none.
VOID *EFIAPI FindNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart);
VOID *EFIAPI FindFirstGuidHob(CONST EFI_GUID *Guid);
// The boot mode of the hand-off table.
EFI_BOOT_MODE EFIAPI GetBootMode(VOID);

// ---- DXE phase ----
EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Early phase: builders (each returns the new HOB, or NULL after an assertion failure) ----
VOID *EFIAPI CreateHobOfType(UINT16 Type, UINT16 Length);
// The data area (DataLength bytes, not cleared; at most 0xFFF8 - 24) of a new GUID HOB.
VOID *EFIAPI AddGuidHob(CONST EFI_GUID *Guid, UINTN DataLength);
// The data area of a new GUID HOB holding a copy of Data.
VOID *EFIAPI AddGuidDataHob(CONST EFI_GUID *Guid, CONST VOID *Data, UINTN DataLength);
// TRUE when the volume at FvHeader meets the alignment its attributes ask for.
BOOLEAN EFIAPI IsFvImageAligned(UINT64 FvLength, CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader);
VOID *EFIAPI AddFvHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
VOID *EFIAPI AddFv2Hob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, CONST EFI_GUID *FvName,
                       CONST EFI_GUID *FileName);
VOID *EFIAPI AddStackHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
VOID *EFIAPI AddMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType);
VOID *EFIAPI AddResourceDescriptorHob(EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                      EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes);
VOID *EFIAPI AddCpuHob(UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace);
VOID *EFIAPI AddModuleHob(CONST EFI_GUID *ModuleName, EFI_PHYSICAL_ADDRESS MemoryAllocationModule,
                          UINT64 ModuleLength, EFI_PHYSICAL_ADDRESS EntryPoint);

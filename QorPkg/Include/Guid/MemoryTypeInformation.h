// Memory-type information: page counts per memory type that the DXE foundation reserves up
// front, kept in a HOB, a configuration table and the "MemoryTypeInformation" variable under one
// GUID. The list ends with the entry of type EfiMaxMemoryType.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_MEMORY_TYPE_INFORMATION_GUID \
  { 0x4c19049f, 0x4137, 0x4dd3, { 0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa } }

#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME u"MemoryTypeInformation"

typedef struct {
  UINT32 Type;
  UINT32 NumberOfPages;
} EFI_MEMORY_TYPE_INFORMATION;
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8, "memory type information layout");

inline EFI_GUID gEfiMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;

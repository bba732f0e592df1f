// File system information record (UEFI specification, "EFI_FILE_SYSTEM_INFO").
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FILE_SYSTEM_INFO_ID \
  { 0x09576e93, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

// Size counts the whole record including the NUL-terminated VolumeLabel.
typedef struct {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
} EFI_FILE_SYSTEM_INFO;
static_assert(OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16 && OFFSET_OF(EFI_FILE_SYSTEM_INFO, BlockSize) == 32,
              "file system information layout");

#define SIZE_OF_EFI_FILE_SYSTEM_INFO OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel)
static_assert(SIZE_OF_EFI_FILE_SYSTEM_INFO == 36, "file system information fixed fields");

inline EFI_GUID gEfiFileSystemInfoGuid = EFI_FILE_SYSTEM_INFO_ID;

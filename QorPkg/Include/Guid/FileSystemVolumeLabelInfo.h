// Volume label record (UEFI specification, "EFI_FILE_SYSTEM_VOLUME_LABEL").
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes a volume label as a record holding nothing but its NUL-terminated name.
#define EFI_FILE_SYSTEM_VOLUME_LABEL_ID \
  { 0xdb47d7d3, 0xfe81, 0x11d3, { 0x9a, 0x35, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

typedef struct {
  CHAR16 VolumeLabel[1];
} EFI_FILE_SYSTEM_VOLUME_LABEL;

#define SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL OFFSET_OF (EFI_FILE_SYSTEM_VOLUME_LABEL, VolumeLabel)
// The buffer size is therefore the string alone: "EFI" takes 0 + 4 * 2 = 8 bytes.
static_assert(SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL == 0, "volume label has no fixed fields");

inline EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = EFI_FILE_SYSTEM_VOLUME_LABEL_ID;

// File-system GUID of volumes in the third firmware file system format, which allows files and
// sections larger than 16 MiB (PI specification, volume 3).
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FIRMWARE_FILE_SYSTEM3_GUID \
  { 0x5473c07a, 0x3dcb, 0x4dca, { 0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a } }

inline EFI_GUID gEfiFirmwareFileSystem3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;

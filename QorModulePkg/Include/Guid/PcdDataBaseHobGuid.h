// The GUID HOB in which the early-phase configuration module keeps its database (the image and
// its zero-initialised part) for the rest of the early phase and for the DXE service.
#pragma once

#include <Uefi.h>

#define PCD_DATABASE_HOB_GUID \
  { 0xea296d92, 0x0b69, 0x423c, { 0x8c, 0x28, 0x33, 0xb4, 0xe0, 0xa9, 0x12, 0x68 } }

inline EFI_GUID gPcdDataBaseHobGuid = PCD_DATABASE_HOB_GUID;

// Configuration-table entry under which the DXE foundation publishes the HOB list (PI
// specification, volume 2).
#pragma once

#include <Uefi/UefiBaseType.h>

#define HOB_LIST_GUID \
  { 0x7739f24c, 0x93d7, 0x11d4, { 0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

inline EFI_GUID gEfiHobListGuid = HOB_LIST_GUID;

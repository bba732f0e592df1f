// Configuration-table GUID of the MPS table (UEFI specification, "Industry Standard
// Configuration Tables"); named by tools that list configuration tables.
#pragma once

#include <Uefi/UefiBaseType.h>

#define MPS_TABLE_GUID \
  { 0xeb9d2d2f, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

inline EFI_GUID gEfiMpsTableGuid = MPS_TABLE_GUID;

// The configuration database's early-phase interface: the same 31 operations, in the same order
// and with the same slot types, as the DXE protocol of Protocol/Pcd.h.
#pragma once

#include <PiPei.h>
#include <Protocol/Pcd.h>

#define PCD_PPI_GUID \
  { 0x06e81c58, 0x4ad7, 0x44bc, { 0x83, 0x90, 0xf1, 0x02, 0x65, 0xf7, 0x24, 0x80 } }

typedef PCD_PROTOCOL_CALLBACK PCD_PPI_CALLBACK;
typedef PCD_PROTOCOL PCD_PPI;

inline EFI_GUID gPcdPpiGuid = PCD_PPI_GUID;

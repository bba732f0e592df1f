// Firmware-volume information PPI (PI specification, volume 1): announces a volume for the
// foundation to dispatch from.
#pragma once

#include <PiPei.h>

#define EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID \
  { 0x49edb1c1, 0xbf21, 0x4761, { 0xbb, 0x12, 0xeb, 0x00, 0x31, 0xaa, 0xbb, 0x39 } }

typedef struct {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
} EFI_PEI_FIRMWARE_VOLUME_INFO_PPI;
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48, "volume information PPI layout");

inline EFI_GUID gEfiPeiFirmwareVolumeInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;

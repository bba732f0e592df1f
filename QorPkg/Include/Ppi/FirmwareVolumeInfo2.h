// Firmware-volume information 2 PPI (PI specification, volume 1): the volume information PPI
// with the authentication status the volume was found with.
#pragma once

#include <PiPei.h>

#define EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID \
  { 0xea7ca24b, 0xded5, 0x4dad, { 0xa3, 0x89, 0xbf, 0x82, 0x7e, 0x8f, 0x9b, 0x38 } }

typedef struct {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
  UINT32 AuthenticationStatus;
} EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI;
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56, "volume information 2 PPI layout");
static_assert(OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, AuthenticationStatus) == 48,
              "volume information 2 PPI layout");

inline EFI_GUID gEfiPeiFirmwareVolumeInfo2PpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID;

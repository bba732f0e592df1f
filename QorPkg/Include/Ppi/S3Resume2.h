// S3 resume 2 PPI (PI specification, volume 5): restores the platform on S3 resume and jumps to
// the operating system's waking vector.
#pragma once

#include <PiPei.h>

#define EFI_PEI_S3_RESUME2_PPI_GUID \
  { 0x6d582dbc, 0xdb85, 0x4514, { 0x8f, 0xcc, 0x5a, 0xdf, 0x62, 0x27, 0xb1, 0x47 } }

typedef struct _EFI_PEI_S3_RESUME2_PPI EFI_PEI_S3_RESUME2_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_RESTORE_ALL_PPI)(EFI_PEI_S3_RESUME2_PPI *This);

struct _EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_RESTORE_ALL_PPI S3RestoreConfig2;
};
static_assert(sizeof(EFI_PEI_S3_RESUME2_PPI) == 8, "S3 resume 2 PPI layout");

inline EFI_GUID gEfiPeiS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;

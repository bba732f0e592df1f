// Status-code PPI (PI specification, volume 1): where the ReportStatusCode service of the PEI
// services table forwards every code.
#pragma once

#include <PiPei.h>

#define EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID \
  { 0x229832d3, 0x7a30, 0x4b36, { 0xb8, 0x27, 0xf4, 0x0c, 0xb7, 0xd4, 0x54, 0x36 } }

typedef struct {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_PEI_PROGRESS_CODE_PPI;
static_assert(sizeof(EFI_PEI_PROGRESS_CODE_PPI) == 8, "status-code PPI layout");

typedef EFI_PEI_PROGRESS_CODE_PPI EFI_PEI_STATUS_CODE_PPI;
#define EFI_PEI_STATUS_CODE_PPI_GUID EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID

inline EFI_GUID gEfiPeiStatusCodePpiGuid = EFI_PEI_STATUS_CODE_PPI_GUID;

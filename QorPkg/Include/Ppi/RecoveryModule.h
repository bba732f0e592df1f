// Recovery-module PPI (PI specification, volume 1): loads a recovery capsule in recovery mode.
#pragma once

#include <PiPei.h>

// Declares a PPI with a single service that loads a recovery capsule; the GUID macro initialises
// the inline variable at the end, giving the program one shared GUID object.
#define EFI_PEI_RECOVERY_MODULE_PPI_GUID \
  { 0xfb6d9542, 0x612d, 0x4f45, { 0x87, 0x2f, 0x5c, 0xff, 0x52, 0xe9, 0x3d, 0xcf } }

typedef struct _EFI_PEI_RECOVERY_MODULE_PPI EFI_PEI_RECOVERY_MODULE_PPI;

// The typedef above comes first because this signature names the structure before it is defined.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOAD_RECOVERY_CAPSULE)(EFI_PEI_SERVICES **PeiServices,
                                                          EFI_PEI_RECOVERY_MODULE_PPI *This);

struct _EFI_PEI_RECOVERY_MODULE_PPI {
  EFI_PEI_LOAD_RECOVERY_CAPSULE LoadRecoveryCapsule;
};
static_assert(sizeof(EFI_PEI_RECOVERY_MODULE_PPI) == 8, "recovery module PPI layout");

inline EFI_GUID gEfiPeiRecoveryModulePpiGuid = EFI_PEI_RECOVERY_MODULE_PPI_GUID;

// Report-status-code handler PPI (PI specification, volume 3): lets status-code workers register
// with the router that produces the status-code PPI.
#pragma once

#include <PiPei.h>

// Declares the registration side of status-code reporting. A worker passes its callback to
// Register, and the callback's parameters then carry one status code per call: type, value,
// instance, caller and optional data.
#define EFI_PEI_RSC_HANDLER_PPI_GUID \
  { 0x0065d394, 0x9951, 0x4144, { 0x82, 0xa3, 0x0a, 0xfc, 0x85, 0x79, 0xc2, 0x51 } }

typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(CONST EFI_PEI_SERVICES **PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, CONST EFI_GUID *CallerId,
                                                         CONST EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
// Takes the same function pointer as Register. No handle is issued, so the callback's address is
// what identifies a registration.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

typedef struct {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
} EFI_PEI_RSC_HANDLER_PPI;
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 16, "status-code handler PPI layout");

inline EFI_GUID gEfiPeiRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

// Security 2 PPI (PI specification, volume 1): decides, from a file's authentication status,
// whether the foundation may run it now.
#pragma once

#include <PiPei.h>

// Declares the PPI consulted before a PEI file is run. The caller passes the authentication status
// with the volume and file handles, and gets its answer in two parts: the returned status and a
// deferral flag.
#define EFI_PEI_SECURITY2_PPI_GUID \
  { 0xdcd0be23, 0x9586, 0x40f4, { 0xb6, 0x43, 0x06, 0x52, 0x2c, 0xed, 0x4e, 0xde } }

typedef struct _EFI_PEI_SECURITY2_PPI EFI_PEI_SECURITY2_PPI;

// DeferExecution is an output separate from the returned status, so a caller has to look at both
// before it runs the file.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SECURITY_AUTHENTICATION_STATE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                                  CONST EFI_PEI_SECURITY2_PPI *This,
                                                                  UINT32 AuthenticationStatus,
                                                                  EFI_PEI_FV_HANDLE FvHandle,
                                                                  EFI_PEI_FILE_HANDLE FileHandle,
                                                                  BOOLEAN *DeferExecution);

struct _EFI_PEI_SECURITY2_PPI {
  EFI_PEI_SECURITY_AUTHENTICATION_STATE AuthenticationState;
};
static_assert(sizeof(EFI_PEI_SECURITY2_PPI) == 8, "security 2 PPI layout");

inline EFI_GUID gEfiPeiSecurity2PpiGuid = EFI_PEI_SECURITY2_PPI_GUID;

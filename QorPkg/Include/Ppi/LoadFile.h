// Load-file PPI (PI specification, volume 1): loads and relocates a module's image from its file.
#pragma once

#include <PiPei.h>

// Defines a one-function interface that turns a file handle into a loaded image, reporting its
// address, size, entry point and authentication state.
#define EFI_PEI_LOAD_FILE_PPI_GUID \
  { 0xb9e0abfe, 0x5979, 0x4914, { 0x97, 0x7f, 0x6d, 0xee, 0x78, 0xc2, 0x78, 0xa6 } }

typedef struct _EFI_PEI_LOAD_FILE_PPI EFI_PEI_LOAD_FILE_PPI;

// Addresses and size are 64-bit values whatever the pointer width; EntryPoint is an address to
// convert before calling.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOAD_FILE)(CONST EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                              EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                              EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

struct _EFI_PEI_LOAD_FILE_PPI {
  EFI_PEI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_PEI_LOAD_FILE_PPI) == 8, "load-file PPI layout");

inline EFI_GUID gEfiPeiLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;

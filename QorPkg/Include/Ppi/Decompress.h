// Decompress PPI (PI specification, volume 1): decodes a compression section.
#pragma once

#include <PiPei.h>

// Defines a one-function interface that takes a compression section and hands back the decoded
// data through two output parameters.
#define EFI_PEI_DECOMPRESS_PPI_GUID \
  { 0x1a36e4e7, 0xfab6, 0x476a, { 0x8e, 0x75, 0x69, 0x5a, 0x05, 0x76, 0xfd, 0xd7 } }

typedef struct _EFI_PEI_DECOMPRESS_PPI EFI_PEI_DECOMPRESS_PPI;

// The caller passes the address of a pointer, not a buffer of its own, and receives the decoded
// length in OutputSize.
typedef EFI_STATUS(EFIAPI *EFI_PEI_DECOMPRESS_DECOMPRESS)(CONST EFI_PEI_DECOMPRESS_PPI *This,
                                                          CONST EFI_COMPRESSION_SECTION *InputSection,
                                                          VOID **OutputBuffer, UINTN *OutputSize);

struct _EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS Decompress;
};
static_assert(sizeof(EFI_PEI_DECOMPRESS_PPI) == 8, "decompress PPI layout");

inline EFI_GUID gEfiPeiDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;

// MM access PPI (PI specification, volume 4): opens, closes and locks SMRAM in the early phase.
#pragma once

#include <PiPei.h>

// Defines an interface that controls access to SMRAM one region at a time. A caller first gets the
// region map from GetCapabilities, then passes a region's index in that map to Open, Close or
// Lock.
#define EFI_PEI_MM_ACCESS_PPI_GUID \
  { 0x268f33a9, 0xcccd, 0x48be, { 0x88, 0x17, 0x86, 0x05, 0x3a, 0xc3, 0x2e, 0xd6 } }

typedef struct _EFI_PEI_MM_ACCESS_PPI EFI_PEI_MM_ACCESS_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_OPEN)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                            UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CLOSE)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                             UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_LOCK)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                            UINTN DescriptorIndex);
// MmramMapSize is in bytes and works both ways: buffer size on entry, map size on return.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CAPABILITIES)(EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *This,
                                                    UINTN *MmramMapSize, EFI_MMRAM_DESCRIPTOR *MmramMap);

struct _EFI_PEI_MM_ACCESS_PPI {
  EFI_PEI_MM_OPEN Open;
  EFI_PEI_MM_CLOSE Close;
  EFI_PEI_MM_LOCK Lock;
  EFI_PEI_MM_CAPABILITIES GetCapabilities;
  // The flags follow four pointers, hence offset 4 * 8 = 32; tail padding brings the structure to
  // 40 bytes.
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(OFFSET_OF(EFI_PEI_MM_ACCESS_PPI, LockState) == 32, "MM access PPI layout");

inline EFI_GUID gEfiPeiMmAccessPpiGuid = EFI_PEI_MM_ACCESS_PPI_GUID;

// End-of-PEI PPI (PI specification, volume 1): installed, without an interface, right before the
// DXE foundation starts.
#pragma once

#include <PiPei.h>

#define EFI_PEI_END_OF_PEI_PHASE_PPI_GUID \
  { 0x605ea650, 0xc65c, 0x42e1, { 0xba, 0x80, 0x91, 0xa5, 0x2a, 0xb6, 0x18, 0xc6 } }

#define EFI_PEI_END_OF_PEI_PHASE_PPI EFI_PEI_END_OF_PEI_PHASE_PPI_GUID

inline EFI_GUID gEfiEndOfPeiSignalPpiGuid = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;

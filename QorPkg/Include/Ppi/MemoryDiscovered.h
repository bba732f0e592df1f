// Permanent-memory-installed PPI (PI specification, volume 1): installed by the foundation,
// without an interface, once it runs from permanent memory.
#pragma once

#include <PiPei.h>

#define EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID \
  { 0xf894643d, 0xc449, 0x42d1, { 0x8e, 0xa8, 0x85, 0xbd, 0xd8, 0xc6, 0x5b, 0xde } }

#define EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID

inline EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

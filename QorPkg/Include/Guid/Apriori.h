// Names of the apriori files: free-form files listing the modules to dispatch first (PI
// specification, volume 1 for the early phase, volume 2 for the DXE phase).
#pragma once

#include <Uefi/UefiBaseType.h>

#define PEI_APRIORI_FILE_NAME_GUID \
  { 0x1b45cc0a, 0x156a, 0x428a, { 0xaf, 0x62, 0x49, 0x86, 0x4d, 0xa0, 0xe6, 0xe6 } }
#define EFI_APRIORI_GUID \
  { 0xfc510ee7, 0xffdc, 0x11d4, { 0xbd, 0x41, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 } }

inline EFI_GUID gPeiAprioriFileNameGuid = PEI_APRIORI_FILE_NAME_GUID;
inline EFI_GUID gAprioriGuid = EFI_APRIORI_GUID;

// Form-map method of the standard UEFI forms (UEFI specification, "EFI_IFR_FORM_MAP").
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_HII_STANDARD_FORM_GUID \
  { 0x3bd2f4ec, 0xe524, 0x46e4, { 0xa9, 0xd8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62 } }

inline EFI_GUID gEfiHiiStandardFormGuid = EFI_HII_STANDARD_FORM_GUID;

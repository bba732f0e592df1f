// Form-set classes defined by the UEFI specification ("Forms Packages").
#pragma once

#include <Uefi/UefiBaseType.h>

// Provides the class GUIDs by which a form set declares its purpose, as initializer macros and as
// shared inline variables. Code looking for a kind of form set compares these with the class GUIDs
// in the form set opcode, which are separate from the form set's own GUID.
#define EFI_HII_PLATFORM_SETUP_FORMSET_GUID \
  { 0x93039971, 0x8545, 0x4b04, { 0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e } }
#define EFI_HII_DRIVER_HEALTH_FORMSET_GUID \
  { 0xf22fc20c, 0x8cf4, 0x45eb, { 0x8e, 0x06, 0xad, 0x4e, 0x50, 0xb9, 0x5d, 0xd3 } }
#define EFI_HII_USER_CREDENTIAL_FORMSET_GUID \
  { 0x337f4407, 0x5aee, 0x4b83, { 0xb2, 0xa7, 0x4e, 0xad, 0xca, 0x30, 0x88, 0xcd } }
#define EFI_HII_REST_STYLE_FORMSET_GUID \
  { 0x790217bd, 0xbecf, 0x485b, { 0x91, 0x70, 0x5f, 0xf7, 0x11, 0x31, 0x8b, 0x27 } }

inline EFI_GUID gEfiHiiPlatformSetupFormsetGuid = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
inline EFI_GUID gEfiHiiDriverHealthFormsetGuid = EFI_HII_DRIVER_HEALTH_FORMSET_GUID;
inline EFI_GUID gEfiHiiUserCredentialFormsetGuid = EFI_HII_USER_CREDENTIAL_FORMSET_GUID;
inline EFI_GUID gEfiHiiRestStyleFormsetGuid = EFI_HII_REST_STYLE_FORMSET_GUID;

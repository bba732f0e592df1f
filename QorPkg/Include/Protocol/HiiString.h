// HII string protocol (UEFI specification, "EFI HII String Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/HiiFont.h>

// Manages the translated strings in HII package lists. NewString creates a string and returns its
// identifier, and GetString and SetString then use that identifier with a language to reach one
// translation. The two language calls report which languages a package list offers. Font
// information can accompany a string, using the type from the font protocol.
#define EFI_HII_STRING_PROTOCOL_GUID \
  { 0x0fd96974, 0x23aa, 0x4cdc, { 0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a } }

typedef struct _EFI_HII_STRING_PROTOCOL EFI_HII_STRING_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID *StringId, CONST CHAR8 *Language,
                                               CONST CHAR16 *LanguageName, CONST EFI_STRING String,
                                               CONST EFI_FONT_INFO *StringFontInfo);
// Language comes before PackageList here, the reverse of SetString. StringSize is in bytes,
// includes the NUL and is updated by the call: "Boot" needs 5 * 2 = 10. A returned StringFontInfo
// is freed by the caller.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               EFI_STRING String, UINTN *StringSize,
                                               EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, CONST CHAR8 *Language,
                                               CONST EFI_STRING String, CONST EFI_FONT_INFO *StringFontInfo);
// Languages receives one ASCII string with the codes separated by semicolons, such as
// "en-US;fr-FR", and LanguagesSize counts its terminating NUL, here 12 bytes.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                  CHAR8 *Languages, UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                      EFI_HII_HANDLE PackageList, CONST CHAR8 *PrimaryLanguage,
                                                      CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);

struct _EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40, "HII string layout");

inline EFI_GUID gEfiHiiStringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;

// The front page's parts, shared by its files and reached by its tests: the banner from the
// SMBIOS records, the language list, the form sets of a class and the question callback.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/Smbios.h>

#include "FrontPageForms.h"
#include "FrontPageStrings.h"

// ---- FrontPage.cpp ----
// The console mode switch with the front page's own record: the setup mode (TRUE) or the boot mode.
EFI_STATUS EFIAPI FrontPageSetConsoleMode(BOOLEAN IsSetupMode);

// ---- String.cpp ----
// The string package registered alone under FRONT_PAGE_STRINGS_GUID, for strings outside the form.
extern EFI_HII_HANDLE gStringPackHandle;
EFI_HII_HANDLE FrontPageLoadStrings(EFI_HANDLE ImageHandle);
// The simple-font package under FRONT_PAGE_FONT_GUID; its bytes: a 32-bit size, then the package.
EFI_HII_HANDLE FrontPageRegisterFont(EFI_HANDLE ImageHandle);
const UINT8 *FrontPageFontPackage(VOID);
// String Id of the front page's own string package (NULL when it has none).
CHAR16 *FrontPageGetString(EFI_STRING_ID Id);

// ---- FrontPageBanner.cpp ----
// The banner's texts from the SMBIOS records; each a new string, NULL when no record gave it.
struct FRONT_PAGE_BANNER_TEXTS {
  CHAR16 *ProductName;    // type 1, line 1 left
  CHAR16 *ProcessorName;  // first populated type 4, line 2 left
  CHAR16 *ProcessorSpeed; // its current speed, line 2 right
  CHAR16 *FirmwareVersion;// type 0, line 3 left
  CHAR16 *MemorySize;     // every type 19 range, line 3 right
};
// String Number of the string set at Strings (at most End): "" for 0, "Missing String" (string 11)
// for a number beyond the set, else the ASCII string widened.
CHAR16 *SmbiosRecordString(CONST CHAR8 *Strings, CONST CHAR8 *End, UINT8 Number);
CHAR16 *FormatProcessorSpeed(UINT16 Value, UINT16 Exponent);
CHAR16 *FormatMemorySize(UINT32 MiB);
// Walks every record of Smbios (GetNext from 0xFFFE, any type) into Texts; fields are read only
// inside a record's formatted length.
VOID FrontPageBannerFromSmbios(EFI_SMBIOS_PROTOCOL *Smbios, FRONT_PAGE_BANNER_TEXTS *Texts);
VOID FrontPageFreeBannerTexts(FRONT_PAGE_BANNER_TEXTS *Texts);

// ---- FrontPageCustomizedUiSupport.cpp ----
// Line 5 left becomes "WARNING: Test key detected." when PcdTestKeyUsed is TRUE.
VOID FrontPageCustomizeBannerLine(UINTN Line, BOOLEAN Left, CHAR16 **Text);
// Copies the code at *List up to ';' or the end into Code (room for the whole list) and moves
// *List past the ';'.
VOID NextLanguageCode(CHAR8 **List, CHAR8 *Code);
// Form set of Class in the form-set opcodes Buffer (Size bytes): the last matching one's title,
// help and GUID; FALSE when none. A walk ends at an opcode under 2 bytes or past the buffer;
// class GUIDs are read only when the opcode holds them.
BOOLEAN FormSetOfClassInBuffer(CONST UINT8 *Buffer, UINTN Size, CONST EFI_GUID *Class, EFI_STRING_ID *Title,
                               EFI_STRING_ID *Help, EFI_GUID *FormSet);
VOID FrontPageAddLanguageQuestion(EFI_HII_HANDLE HiiHandle, VOID *OpCodes);
VOID FrontPageAddClassFormSets(EFI_HII_HANDLE HiiHandle, VOID *OpCodes, CONST EFI_GUID *Class);
EFI_STATUS FrontPageApplyLanguage(EFI_IFR_TYPE_VALUE *Value);
// The question callback's decision; FALSE when the question is not the front page's.
BOOLEAN FrontPageHandleQuestion(EFI_HII_HANDLE HiiHandle, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *ActionRequest,
                                EFI_STATUS *Status);
// The language list and the position of the current language.
extern CHAR8 *gLanguageString;
extern EFI_STRING_ID *gLanguageToken;
extern UINT8 mCurrentLanguageIndex;
// Releases the language state (the application's end).
VOID FrontPageFreeLanguages(VOID);

// Question ids of the page.
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_CONTINUE = 0x1000;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_RESET = 0x1001;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_LANGUAGE = 0x1002;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_DRIVER = 0x2000;

// A driver's name from its component-name protocols, in the best language it supports.
#include "HandleParsingInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>

namespace {

// A NUL-terminated copy of a language variable ("Lang" or "PlatformLang"); NULL when unset.
CHAR8 *LanguageVariable(BOOLEAN Iso639Language) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Iso639Language ? u"Lang" : u"PlatformLang", &Value, &Size))) {
    return nullptr;
  }
  // The extra zeroed byte terminates the text even when the variable's data was stored without a
  // NUL.
  CHAR8 *Text = static_cast<CHAR8 *>(AllocateZeroedPool(Size + 1));
  if (Text != nullptr) {
    CopyMem(Text, Value, Size);
  }
  FreePoolBuffer(Value);
  return Text;
}

// A copy of the first supported language: three letters, or up to the first ';'.
CHAR8 *FirstSupportedLanguage(CONST CHAR8 *SupportedLanguages, BOOLEAN Iso639Language) {
  UINTN Length = 0;
  if (Iso639Language) {
    // Three-letter codes stand back to back without a separator, so "engfra" gives "eng"; a list
    // shorter than one code gives 0 and so NULL.
    Length = AsciiStrLen(SupportedLanguages) >= 3 ? 3 : 0;
  } else {
    // For "en-US;fr" this stops at 5 and the copy is "en-US"; an empty list or a leading ';'
    // leaves 0.
    while (SupportedLanguages[Length] != 0 && SupportedLanguages[Length] != ';') {
      Length++;
    }
  }
  if (Length == 0) {
    return nullptr;
  }
  CHAR8 *Copy = static_cast<CHAR8 *>(AllocateZeroedPool(Length + 1));
  if (Copy != nullptr) {
    CopyMem(Copy, SupportedLanguages, Length);
  }
  return Copy;
}

}  // namespace

// Tries InputLanguage first, then the platform's language variable, and falls back to the first
// entry of the list. The result is allocated and the caller frees it; NULL means no list, no
// usable entry or no memory.
CHAR8 *EFIAPI DriverBestLanguage(CONST CHAR8 *SupportedLanguages, CONST CHAR8 *InputLanguage,
                                 BOOLEAN Iso639Language) {
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  CHAR8 *Variable = LanguageVariable(Iso639Language);
  // Empty candidates are passed over.
  CHAR8 *Best = PickBestLanguage(SupportedLanguages, Iso639Language ? TRUE : FALSE,
                                 InputLanguage != nullptr ? InputLanguage : "", Variable != nullptr ? Variable : "",
                                 nullptr);
  if (Variable != nullptr) {
    FreePoolBuffer(Variable);
  }
  return Best != nullptr ? Best : FirstSupportedLanguage(SupportedLanguages, Iso639Language);
}

// Asks the newer protocol first and the older one only if that yields no name. The returned string
// belongs to the driver, so callers must not free it.
CONST CHAR16 *EFIAPI DriverNameFromHandle(EFI_HANDLE TheHandle, CONST CHAR8 *Language) {
  CHAR16 *Name = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL *Name2 = nullptr;
  // A GET_PROTOCOL open needs no matching CloseProtocol.
  if (!EFI_ERROR(gBS->OpenProtocol(TheHandle, &gEfiComponentName2ProtocolGuid, reinterpret_cast<VOID **>(&Name2),
                                   gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      Name2 != nullptr) {
    CHAR8 *Best = DriverBestLanguage(Name2->SupportedLanguages, Language, FALSE);
    if (Best != nullptr) {
      EFI_STATUS Status = Name2->GetDriverName(Name2, Best, &Name);
      FreePoolBuffer(Best);
      if (!EFI_ERROR(Status) && Name != nullptr) {
        return Name;
      }
    }
  }
  // A failed call may have left a value in Name, so it is cleared before the second attempt.
  Name = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL *Name1 = nullptr;
  if (!EFI_ERROR(gBS->OpenProtocol(TheHandle, &gEfiComponentNameProtocolGuid, reinterpret_cast<VOID **>(&Name1),
                                   gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      Name1 != nullptr) {
    // TRUE because this older protocol lists three-letter codes, which are matched against "Lang".
    CHAR8 *Best = DriverBestLanguage(Name1->SupportedLanguages, Language, TRUE);
    if (Best != nullptr) {
      EFI_STATUS Status = Name1->GetDriverName(Name1, Best, &Name);
      FreePoolBuffer(Best);
      if (!EFI_ERROR(Status) && Name != nullptr) {
        return Name;
      }
    }
  }
  return nullptr;
}

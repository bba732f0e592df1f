// Strings of a package list: set or created in every language, and read in the best language
// for the caller, the platform and the list.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>

EFI_STRING_ID EFIAPI HiiSetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR16 *String,
                                  CONST CHAR8 *SupportedLanguages) {
  ASSERT (HiiHandle != NULL);
  ASSERT (String != NULL);
  BOOLEAN FromPackageList = (BOOLEAN) (SupportedLanguages == NULL);
  CHAR8 *Languages;
  if (FromPackageList) {
    Languages = HiiGetSupportedLanguages(HiiHandle);
  } else {
    Languages = (CHAR8 *) AllocateCopyPool(AsciiStrSize(SupportedLanguages), SupportedLanguages);
  }
  if (Languages == NULL) {
    return 0;
  }
  // The copy is cut into its languages in place.
  EFI_STATUS Status = EFI_SUCCESS;
  for (CHAR8 *Language = Languages; *Language != 0;) {
    CHAR8 *Next = Language;
    while (*Next != 0 && *Next != ';') {
      Next++;
    }
    if (*Next == ';') {
      *Next++ = 0;
    }
    BOOLEAN Skip = (BOOLEAN) (*Language == 0 || (FromPackageList && AsciiStrnCompare(Language, "x-UEFI", 6) == 0));
    if (!Skip) {
      if (StringId != 0) {
        Status = gHiiString->SetString(gHiiString, HiiHandle, StringId, Language, (EFI_STRING) String, NULL);
      } else {
        // The first success assigns the id; the later languages set it.
        Status = gHiiString->NewString(gHiiString, HiiHandle, &StringId, Language, NULL, (EFI_STRING) String, NULL);
      }
      if (EFI_ERROR (Status)) {
        break;
      }
    }
    Language = Next;
  }
  FreePoolBuffer(Languages);
  return EFI_ERROR (Status) ? 0 : StringId;
}

// "PlatformLang" as a terminated ASCII copy (the variable's bytes need not end in NUL), or NULL.
STATIC CHAR8 *ReadPlatformLanguage(VOID) {
  VOID *Value = NULL;
  UINTN Size = 0;
  if (EFI_ERROR (ReadGlobalVariableAlloc(u"PlatformLang", &Value, &Size)) || Value == NULL) {
    return NULL;
  }
  CHAR8 *Language = (CHAR8 *) AllocateZeroedPool(Size + 1);
  if (Language != NULL) {
    CopyMem(Language, Value, Size);
  }
  FreePoolBuffer(Value);
  return Language;
}

EFI_STRING EFIAPI HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR8 *Language) {
  ASSERT (HiiHandle != NULL);
  ASSERT (StringId != 0);
  CHAR8 *Supported = HiiGetSupportedLanguages(HiiHandle);
  if (Supported == NULL) {
    return NULL;
  }
  CHAR8 *PlatformLanguage = ReadPlatformLanguage();
  // The list's first language is the last candidate: the language code stops at its ';'.
  CHAR8 *Best = PickBestLanguage(Supported, FALSE, (Language != NULL) ? Language : "",
                                 (PlatformLanguage != NULL) ? PlatformLanguage : "", Supported, NULL);
  EFI_STRING String = NULL;
  if (Best != NULL) {
    CHAR16 Probe = 0;
    UINTN StringSize = 0;
    EFI_STATUS Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, &Probe, &StringSize, NULL);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Room for one more character, so that the copy is terminated whatever was written.
      String = (EFI_STRING) AllocateZeroedPool(StringSize + sizeof (CHAR16));
      if (String != NULL) {
        Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, String, &StringSize, NULL);
        if (EFI_ERROR (Status)) {
          FreePoolBuffer(String);
          String = NULL;
        }
      }
    }
    FreePoolBuffer(Best);
  }
  if (PlatformLanguage != NULL) {
    FreePoolBuffer(PlatformLanguage);
  }
  FreePoolBuffer(Supported);
  return String;
}

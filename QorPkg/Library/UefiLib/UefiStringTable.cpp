// Per-language name tables, as the component-name protocols answer with them: entries of a
// ';'-separated language list and a string, ended by an entry with a NULL language.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

#include "UefiLibInternal.h"

// Compares at most three bytes and stops at a terminator both codes share, so a short code is
// never read past its end.
BOOLEAN EFIAPI IsSameIso639Code(CONST CHAR8 *Language1, CONST CHAR8 *Language2) {
  for (UINTN Index = 0; Index < 3; Index++) {
    if (Language1[Index] != Language2[Index]) {
      return FALSE;
    }
    if (Language1[Index] == 0) {
      break;
    }
  }
  return TRUE;
}

// EFI_SUCCESS when Language is one of the supported codes: a three-letter code of the run-together
// ISO 639-2 list, or one whole ';'-separated RFC 4646 code.
STATIC EFI_STATUS LanguageIsSupported(CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages, BOOLEAN Iso639Language) {
  if (Iso639Language) {
    for (CONST CHAR8 *Supported = SupportedLanguages; InternalHasIso639Code(Supported); Supported += 3) {
      if (IsSameIso639Code(Language, Supported)) {
        return EFI_SUCCESS;
      }
    }
    return EFI_UNSUPPORTED;
  }
  UINTN LanguageLength = AsciiStrLen(Language);
  for (CONST CHAR8 *Supported = SupportedLanguages; *Supported != 0;) {
    if (*Supported == ';') {
      Supported++;
      continue;
    }
    UINTN Length = InternalLanguageCodeLength(Supported);
    if (Length == LanguageLength && AsciiStrnCompare(Supported, Language, Length) == 0) {
      return EFI_SUCCESS;
    }
    Supported += Length;
  }
  return EFI_UNSUPPORTED;
}

// TRUE when one code of the entry's language list equals Language's first characters over the
// code's length.
STATIC BOOLEAN EntryNamesLanguage(CONST CHAR8 *EntryLanguages, CONST CHAR8 *Language) {
  for (CONST CHAR8 *Code = EntryLanguages; *Code != 0;) {
    if (*Code == ';') {
      Code++;
      continue;
    }
    UINTN Length = InternalLanguageCodeLength(Code);
    if (AsciiStrnCompare(Code, Language, Length) == 0) {
      return TRUE;
    }
    Code += Length;
  }
  return FALSE;
}

EFI_STATUS EFIAPI LookupStringInTable(CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages,
                                      CONST EFI_UNICODE_STRING_TABLE *Table, CHAR16 **UnicodeString,
                                      BOOLEAN Iso639Language) {
  if (Language == NULL || UnicodeString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *UnicodeString = NULL;
  if (SupportedLanguages == NULL || Table == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR (LanguageIsSupported(Language, SupportedLanguages, Iso639Language))) {
    return EFI_UNSUPPORTED;
  }
  for (; Table->Language != NULL; Table++) {
    if (EntryNamesLanguage(Table->Language, Language)) {
      *UnicodeString = Table->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// The table is replaced by a copy one entry longer; on any allocation failure the old table
// stays as it was.
EFI_STATUS EFIAPI AddStringToTable(CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages,
                                   EFI_UNICODE_STRING_TABLE **Table, CONST CHAR16 *UnicodeString,
                                   BOOLEAN Iso639Language) {
  if (Language == NULL || Table == NULL || UnicodeString == NULL || UnicodeString[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL ||
      EFI_ERROR (LanguageIsSupported(Language, SupportedLanguages, Iso639Language))) {
    return EFI_UNSUPPORTED;
  }
  EFI_UNICODE_STRING_TABLE *OldTable = *Table;
  UINTN Count = 0;
  if (OldTable != NULL) {
    for (; OldTable[Count].Language != NULL; Count++) {
      if (EntryNamesLanguage(OldTable[Count].Language, Language)) {
        return EFI_ALREADY_STARTED;
      }
    }
  }
  EFI_UNICODE_STRING_TABLE *NewTable =
      (EFI_UNICODE_STRING_TABLE *) AllocatePoolBuffer((Count + 2) * sizeof(EFI_UNICODE_STRING_TABLE));
  if (NewTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR8 *LanguageCopy = (CHAR8 *) AllocateCopyPool(AsciiStrSize(Language), Language);
  CHAR16 *StringCopy = (CHAR16 *) AllocateCopyPool(StrSize(UnicodeString), UnicodeString);
  if (LanguageCopy == NULL || StringCopy == NULL) {
    if (LanguageCopy != NULL) {
      FreePoolBuffer(LanguageCopy);
    }
    if (StringCopy != NULL) {
      FreePoolBuffer(StringCopy);
    }
    FreePoolBuffer(NewTable);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    CopyMem(NewTable, OldTable, Count * sizeof(EFI_UNICODE_STRING_TABLE));
  }
  NewTable[Count].Language = LanguageCopy;
  NewTable[Count].UnicodeString = StringCopy;
  NewTable[Count + 1].Language = NULL;
  NewTable[Count + 1].UnicodeString = NULL;
  if (OldTable != NULL) {
    FreePoolBuffer(OldTable);
  }
  *Table = NewTable;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeStringTable(EFI_UNICODE_STRING_TABLE *Table) {
  if (Table == NULL) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Table[Index].Language != NULL; Index++) {
    FreePoolBuffer(Table[Index].Language);
    if (Table[Index].UnicodeString != NULL) {
      FreePoolBuffer(Table[Index].UnicodeString);
    }
  }
  FreePoolBuffer(Table);
  return EFI_SUCCESS;
}

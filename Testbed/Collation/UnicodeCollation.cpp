// Unicode collation (UEFI specification, "Unicode Collation Protocol"), English: case mapping of
// ASCII and Latin-1, case-insensitive comparison and wildcard matching, FAT name conversion.
#include "TestbedCollation.h"

namespace testbed {

namespace {

INTN EFIAPI CollationStriColl(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str1, CHAR16 *Str2) {
  for (;; Str1++, Str2++) {
    INTN Upper1 = CollationUpper(*Str1);
    INTN Upper2 = CollationUpper(*Str2);
    if (Upper1 != Upper2 || Upper1 == 0) {
      return Upper1 - Upper2;
    }
  }
}

// Whether one pattern element (a character, '?' or a "[...]" set) matches Char; Pattern moves
// past the element. An unterminated set matches nothing.
bool ElementMatches(const CHAR16 *&Pattern, CHAR16 Char) {
  CHAR16 Upper = CollationUpper(Char);
  if (*Pattern == u'?') {
    Pattern++;
    return true;
  }
  if (*Pattern != u'[') {
    return CollationUpper(*Pattern++) == Upper;
  }
  const CHAR16 *Set = Pattern + 1;
  bool Matched = false;
  CHAR16 Previous = 0;
  while (*Set != 0 && *Set != u']') {
    if (*Set == u'-' && Previous != 0 && Set[1] != 0 && Set[1] != u']') {
      if (Upper >= CollationUpper(Previous) && Upper <= CollationUpper(Set[1])) {
        Matched = true;
      }
      Previous = 0;
      Set += 2;
      continue;
    }
    if (CollationUpper(*Set) == Upper) {
      Matched = true;
    }
    Previous = *Set++;
  }
  if (*Set == 0) {
    Pattern = Set;
    return false;
  }
  Pattern = Set + 1;
  return Matched;
}

// Greedy matching with one restart point per '*': linear in the product of the lengths.
BOOLEAN EFIAPI CollationMetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String, CHAR16 *Pattern) {
  const CHAR16 *Str = String;
  const CHAR16 *Pat = Pattern;
  const CHAR16 *StarPattern = nullptr;
  const CHAR16 *StarString = nullptr;
  while (*Str != 0) {
    if (*Pat == u'*') {
      while (*Pat == u'*') {
        Pat++;
      }
      StarPattern = Pat;
      StarString = Str;
      continue;
    }
    const CHAR16 *Next = Pat;
    if (*Pat != 0 && ElementMatches(Next, *Str)) {
      Pat = Next;
      Str++;
      continue;
    }
    if (StarPattern == nullptr) {
      return FALSE;
    }
    Pat = StarPattern;
    Str = ++StarString;
  }
  while (*Pat == u'*') {
    Pat++;
  }
  return *Pat == 0 ? TRUE : FALSE;
}

VOID EFIAPI CollationStrLwr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationLower(*Str);
  }
}

VOID EFIAPI CollationStrUpr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationUpper(*Str);
  }
}

// OEM bytes are taken as Latin-1; the result is NUL-terminated (the buffer holds FatSize + 1).
VOID EFIAPI CollationFatToStr(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize, CHAR8 *Fat, CHAR16 *String) {
  for (; FatSize != 0 && *Fat != 0; FatSize--) {
    *String++ = static_cast<UINT8>(*Fat++);
  }
  *String = 0;
}

bool IsFatCharacter(CHAR16 Char) {
  if (Char < 0x20 || Char >= 0x100) {
    return false;
  }
  for (const char *Bad = "\"*+,/:;<=>?[\\]|"; *Bad != 0; Bad++) {
    if (Char == static_cast<CHAR16>(*Bad)) {
      return false;
    }
  }
  return true;
}

// Upper-cases into FAT characters, dropping '.' and ' ' (the caller places the 8.3 dot) and
// putting '_' for what FAT cannot hold; TRUE when something had to be replaced. The output is not
// terminated: it fills a FAT name field of FatSize bytes.
BOOLEAN EFIAPI CollationStrToFat(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String, UINTN FatSize, CHAR8 *Fat) {
  BOOLEAN Lossy = FALSE;
  for (; *String != 0 && FatSize != 0; String++) {
    if (*String == u'.' || *String == u' ') {
      continue;
    }
    CHAR16 Upper = CollationUpper(*String);
    if (IsFatCharacter(Upper)) {
      *Fat++ = static_cast<CHAR8>(Upper);
    } else {
      *Fat++ = '_';
      Lossy = TRUE;
    }
    FatSize--;
  }
  return Lossy;
}

CHAR8 mLanguages2[] = "en";
CHAR8 mLanguages1[] = "eng";

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL gCollation2 = {
    .StriColl = CollationStriColl,
    .MetaiMatch = CollationMetaiMatch,
    .StrLwr = CollationStrLwr,
    .StrUpr = CollationStrUpr,
    .FatToStr = CollationFatToStr,
    .StrToFat = CollationStrToFat,
    .SupportedLanguages = mLanguages2,
};

EFI_UNICODE_COLLATION_PROTOCOL gCollation1 = {
    .StriColl = CollationStriColl,
    .MetaiMatch = CollationMetaiMatch,
    .StrLwr = CollationStrLwr,
    .StrUpr = CollationStrUpr,
    .FatToStr = CollationFatToStr,
    .StrToFat = CollationStrToFat,
    .SupportedLanguages = mLanguages1,
};

}  // namespace testbed

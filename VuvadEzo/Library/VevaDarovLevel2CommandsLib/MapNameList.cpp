// map's name lists: the names of one device joined by ';' ("FS0:;HD0a1:"), matched element by
// element, with wildcards through the Unicode collation protocol.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "MapCommand.h"

namespace {

// Falls back to an exact, case-sensitive comparison when the collation protocol cannot be
// obtained: "fs*" then no longer matches "FS0:", but a literal name still does.
BOOLEAN WildcardMatch(CONST CHAR16 *Text, CONST CHAR16 *Pattern) {
  if (gShellCollation == nullptr && EFI_ERROR(ShellCommandLibInit())) {
    return StrCompare(Text, Pattern) == 0;
  }
  return gShellCollation->MetaiMatch(gShellCollation, const_cast<CHAR16 *>(Text), const_cast<CHAR16 *>(Pattern));
}

}  // namespace

// Copy of NewName with one ':' at its end; NULL when memory is short.
CHAR16 *EFIAPI MapNameWithColon(CONST CHAR16 *NewName) {
  UINTN Length = StrLen(NewName);
  // Two extra characters hold the ':' and the NUL. "FS0" has Length 3 and gets five, with ':'
  // going to index 3; "FS0:" is kept as it is.
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 2) * sizeof(CHAR16)));
  if (Name == nullptr) {
    return nullptr;
  }
  CopyMem(Name, NewName, Length * sizeof(CHAR16));
  // The zero test must come first, as Length - 1 would wrap around for an empty name. An empty
  // NewName yields ":".
  if (Length == 0 || Name[Length - 1] != u':') {
    Name[Length] = u':';
  }
  return Name;
}

BOOLEAN EFIAPI FindInNameList(CONST CHAR16 *List, CONST CHAR16 *Target, CHAR16 **Found, BOOLEAN Meta,
                              BOOLEAN StripNumbers, CONST CHAR16 *Separator) {
  if (List == nullptr || Target == nullptr || Separator == nullptr || *Separator == 0) {
    return FALSE;
  }
  CONST CHAR16 *Walk = List;
  while (*Walk != 0) {
    CONST CHAR16 *End = StrStr(Walk, Separator);
    UINTN Length = End != nullptr ? static_cast<UINTN>(End - Walk) : StrLen(Walk);
    CHAR16 *Element = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
    if (Element == nullptr) {
      // Running out of memory looks like "no match" to the caller, and *Found is left untouched.
      return FALSE;
    }
    CopyMem(Element, Walk, Length * sizeof(CHAR16));
    if (StripNumbers) {
      // "FS0:" becomes "FS" and "HD0a1:" becomes "HD0a": stripping stops at the first character
      // from the end that is neither a digit nor ':'.
      while (Length > 0 && (IsDecimalDigitChar(Element[Length - 1]) || Element[Length - 1] == u':')) {
        Element[--Length] = 0;
      }
    }
    if (Meta ? WildcardMatch(Element, Target) : StrCompare(Element, Target) == 0) {
      if (Found != nullptr) {
        *Found = Element;
      } else {
        FreePoolBuffer(Element);
      }
      return TRUE;
    }
    FreePoolBuffer(Element);
    Walk = End != nullptr ? End : Walk + StrLen(Walk);
    // Skipping a whole run of separators keeps "A;;B" from producing an empty element between the
    // two names.
    while (*Walk != 0 && *Walk == Separator[0]) {
      Walk++;
    }
  }
  return FALSE;
}

BOOLEAN EFIAPI MapListMatchesFilter(CONST CHAR16 *List, CONST CHAR16 *Specific, CONST CHAR16 *TypeFilter,
                                    BOOLEAN Normal, BOOLEAN Consist) {
  static constexpr CONST CHAR16 *kConsistentPatterns[] = {u"HD*", u"CD*", u"F*", u"FP*"};
  static constexpr CONST CHAR16 *kDefaultNames[] = {u"FS", u"BLK"};
  // Specific replaces the Consist and Normal tests and is matched against whole names, colon
  // included, so "fs0" is looked up as "fs0:".
  if (Specific != nullptr) {
    CHAR16 *Pattern = MapNameWithColon(Specific);
    if (Pattern == nullptr) {
      return FALSE;
    }
    BOOLEAN Match = FindInNameList(List, Pattern, nullptr, TRUE, FALSE, u";");
    FreePoolBuffer(Pattern);
    if (Match) {
      return TRUE;
    }
  } else {
    if (Consist) {
      for (CONST CHAR16 *Pattern : kConsistentPatterns) {
        if (FindInNameList(List, Pattern, nullptr, TRUE, TRUE, u";")) {
          return TRUE;
        }
      }
    }
    if (Normal) {
      for (CONST CHAR16 *Name : kDefaultNames) {
        if (FindInNameList(List, Name, nullptr, FALSE, TRUE, u";")) {
          return TRUE;
        }
      }
    }
  }
  // Reached whenever nothing above matched, even after a failed Specific, so TypeFilter widens the
  // result and does not narrow it. With no filter at all the answer is FALSE.
  return TypeFilter != nullptr && FindInNameList(List, TypeFilter, nullptr, TRUE, TRUE, u";");
}

BOOLEAN EFIAPI IsLettersAndDigits(CONST CHAR16 *Text, UINTN Count) {
  if (Text == nullptr) {
    return TRUE;
  }
  // The NUL test lets Count exceed the text length. A Count of zero gives TRUE.
  for (UINTN Index = 0; Index < Count && Text[Index] != 0; Index++) {
    CHAR16 C = Text[Index];
    if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9'))) {
      return FALSE;
    }
  }
  return TRUE;
}

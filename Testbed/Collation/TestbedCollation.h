// The testbed's Unicode collation: the protocol records (tests call them directly) and the case
// mapping the storage part uses for its case-insensitive names. Host code.
#pragma once

#include <Uefi.h>
#include <Protocol/UnicodeCollation.h>

namespace testbed {

// Language "en" (second generation) and "eng" (first generation); same functions.
extern EFI_UNICODE_COLLATION_PROTOCOL gCollation2;
extern EFI_UNICODE_COLLATION_PROTOCOL gCollation1;

// Case mapping of ASCII and Latin-1 (with U+00FF and U+0178). Inline, so that other parts (the
// storage's case-insensitive names) share it without linking this library.
constexpr CHAR16 CollationUpper(CHAR16 Char) {
  if ((Char >= u'a' && Char <= u'z') || (Char >= 0xE0 && Char <= 0xFE && Char != 0xF7)) {
    return static_cast<CHAR16>(Char - 0x20);
  }
  return Char == 0xFF ? static_cast<CHAR16>(0x178) : Char;
}

constexpr CHAR16 CollationLower(CHAR16 Char) {
  if ((Char >= u'A' && Char <= u'Z') || (Char >= 0xC0 && Char <= 0xDE && Char != 0xD7)) {
    return static_cast<CHAR16>(Char + 0x20);
  }
  return Char == 0x178 ? static_cast<CHAR16>(0xFF) : Char;
}

}  // namespace testbed

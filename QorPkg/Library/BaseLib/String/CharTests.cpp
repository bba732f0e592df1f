// Character tests and mappings for UCS-2 and ASCII characters.
#include "../BaseLibInternals.h"

BOOLEAN EFIAPI IsDecimalDigitChar(CHAR16 Char) {
  return (BOOLEAN)(Char >= u'0' && Char <= u'9');
}

BOOLEAN EFIAPI IsHexDigitChar(CHAR16 Char) {
  return (BOOLEAN)((Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f'));
}

// Characters outside a-z, accented letters included, come back unchanged.
CHAR16 EFIAPI CharToUpperCase(CHAR16 Char) {
  return (Char >= u'a' && Char <= u'z') ? (CHAR16)(Char - (u'a' - u'A')) : Char;
}

// The caller must have tested Char with IsHexDigitChar, as the number converter does: 'f' gives 10
// + 5 = 15, but 'G' would give 16 without any error.
UINTN EFIAPI HexCharToValue(CHAR16 Char) {
  if (IsDecimalDigitChar(Char)) {
    return Char - u'0';
  }
  return (10 + CharToUpperCase(Char) - u'A');
}

BOOLEAN EFIAPI IsAsciiDecimalDigit(CHAR8 Char) {
  return (BOOLEAN)(Char >= '0' && Char <= '9');
}

BOOLEAN EFIAPI IsAsciiHexDigit(CHAR8 Char) {
  return (BOOLEAN)((Char >= '0' && Char <= '9') || (Char >= 'A' && Char <= 'F') || (Char >= 'a' && Char <= 'f'));
}

CHAR8 EFIAPI AsciiCharToUpperCase(CHAR8 Char) {
  return (Char >= 'a' && Char <= 'z') ? (CHAR8)(Char - ('a' - 'A')) : Char;
}

// Same precondition as HexCharToValue: the result has a meaning only for characters that
// IsAsciiHexDigit accepts.
UINTN EFIAPI AsciiHexCharToValue(CHAR8 Char) {
  if (IsAsciiDecimalDigit(Char)) {
    return Char - '0';
  }
  return (10 + AsciiCharToUpperCase(Char) - 'A');
}

// Comparison and search of UCS-2 and ASCII strings.
#include "../BaseLibInternals.h"

INTN EFIAPI StrCompare(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString) {
  // StrSize walks the whole string, so a null pointer, an odd address or an over-long string is
  // asserted inside StrLen before the comparison starts.
  ASSERT (StrSize (FirstString) != 0);
  ASSERT (StrSize (SecondString) != 0);
  // Testing one string for its end is enough: if the other ends first, the characters differ and
  // the loop stops.
  while (*FirstString != 0 && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  return (INTN)(UINT16)*FirstString - (INTN)(UINT16)*SecondString;
}

INTN EFIAPI StrnCompare(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString, UINTN Length) {
  // Returns before the assertions, so with a zero Length neither pointer is looked at.
  if (Length == 0) {
    return 0;
  }
  ASSERT (StrSize (FirstString) != 0);
  ASSERT (StrSize (SecondString) != 0);
  if (QOR_MAX_UNICODE_LENGTH != 0) {
    ASSERT (Length <= QOR_MAX_UNICODE_LENGTH);
  }
  // Stopping at Length 1 leaves the last permitted character for the subtraction below. "abc" and
  // "abd" with Length 2 stop at "b" and give 0.
  while (*FirstString != 0 && *SecondString != 0 && *FirstString == *SecondString && Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  return (INTN)(UINT16)*FirstString - (INTN)(UINT16)*SecondString;
}

INTN EFIAPI AsciiStrCompare(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString) {
  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));
  while (*FirstString != 0 && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  // Characters are compared as signed, so those from 0x80 up sort before ASCII: 0xE9 counts as
  // -23.
  return (INTN)(INT8)*FirstString - (INTN)(INT8)*SecondString;
}

INTN EFIAPI AsciiStrnCompare(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));
  if (QOR_MAX_ASCII_LENGTH != 0) {
    ASSERT (Length <= QOR_MAX_ASCII_LENGTH);
  }
  while (*FirstString != 0 && *SecondString != 0 && *FirstString == *SecondString && Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  return (INTN)(INT8)*FirstString - (INTN)(INT8)*SecondString;
}

CHAR16 *EFIAPI StrStr(CONST CHAR16 *String, CONST CHAR16 *SearchString) {
  ASSERT (StrSize (String) != 0);
  ASSERT (StrSize (SearchString) != 0);
  // Needed for an empty String too, where the loop below would not run and the result would be
  // NULL.
  if (*SearchString == 0) {
    return (CHAR16 *)String;
  }
  for (; *String != 0; String++) {
    UINTN Index = 0;
    // The end of String counts as a mismatch here, so the inner loop does not read past the
    // terminator.
    while (SearchString[Index] != 0 && String[Index] == SearchString[Index]) {
      Index++;
    }
    if (SearchString[Index] == 0) {
      return (CHAR16 *)String;
    }
  }
  return NULL;
}

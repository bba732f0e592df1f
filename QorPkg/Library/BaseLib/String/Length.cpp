// Lengths and sizes of UCS-2 and ASCII strings.
#include "../BaseLibInternals.h"

UINTN EFIAPI StrnLenS(CONST CHAR16 *String, UINTN MaxSize) {
  // A null String yields 0 without an assertion, unlike StrLen.
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  ASSERT (((UINTN) String & BIT0) == 0);
  UINTN Length = 0;
  // The bound is tested before the character is read, so String[MaxSize] is not touched. A result
  // equal to MaxSize means that no terminator was found within the bound.
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN EFIAPI StrnSizeS(CONST CHAR16 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = StrnLenS(String, MaxSize);
  // Without a terminator in the first MaxSize characters the size still counts one more character:
  // "abcd" with MaxSize 3 gives (3 + 1) * 2 = 8 bytes.
  return Length < MaxSize ? (Length + 1) * sizeof(CHAR16) : (MaxSize + 1) * sizeof(CHAR16);
}

UINTN EFIAPI AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN EFIAPI AsciiStrnSizeS(CONST CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = AsciiStrnLenS(String, MaxSize);
  return Length < MaxSize ? Length + 1 : MaxSize + 1;
}

UINTN EFIAPI StrLen(CONST CHAR16 *String) {
  ASSERT (String != NULL);
  ASSERT (((UINTN) String & BIT0) == 0);
  UINTN Length = 0;
  // If the assertion below returns or is off, the walk simply goes on to the terminator.
  while (String[Length] != 0) {
    Length++;
    // A string as long as the limit is taken as a missing terminator. The test comes first so
    // that the common case costs no call.
    if (QOR_MAX_UNICODE_LENGTH != 0 && Length >= QOR_MAX_UNICODE_LENGTH) {
      ASSERT (Length < QOR_MAX_UNICODE_LENGTH);
    }
  }
  return Length;
}

// A size in bytes, terminator included: "abc" gives 8.
UINTN EFIAPI StrSize(CONST CHAR16 *String) {
  return (StrLen(String) + 1) * sizeof(*String);
}

UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String) {
  ASSERT (String != NULL);
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
    // Same limit rule as in StrLen, with the ASCII limit; 0 switches it off.
    if (QOR_MAX_ASCII_LENGTH != 0 && Length >= QOR_MAX_ASCII_LENGTH) {
      ASSERT (Length < QOR_MAX_ASCII_LENGTH);
    }
  }
  return Length;
}

UINTN EFIAPI AsciiStrSize(CONST CHAR8 *String) {
  return AsciiStrLen(String) + 1;
}

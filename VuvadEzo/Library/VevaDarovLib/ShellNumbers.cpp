// User text to numbers: the unsigned conversion every command takes numbers with, and its tests.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>

namespace {

UINTN HexDigitValue(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  return Char - u'A' + 10;
}

// Converts a text that passed the number test. Leading tabs, spaces and zeros go first; in
// hexadecimal an 'x' right after a '0' goes too.
EFI_STATUS ConvertNumber(CONST CHAR16 *String, BOOLEAN Hex, UINT64 *Value) {
  while (*String == u' ' || *String == u'\t') {
    String++;
  }
  // The number test lets one '-' through for signed values; an unsigned conversion has no
  // room for it, and reading "-5" as 0 would hand a command a number the user never gave.
  if (*String == u'-') {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN AfterZero = FALSE;
  while (*String == u'0') {
    String++;
    AfterZero = TRUE;
  }
  UINT64 Result = 0;
  if (Hex) {
    if (AfterZero && (*String == u'x' || *String == u'X')) {
      String++;
      if (*String == u' ') {
        return EFI_INVALID_PARAMETER;
      }
    }
    for (; ShellIsHexDigit(*String); String++) {
      if (Result > (MAX_UINT64 >> 4)) {
        return EFI_DEVICE_ERROR;
      }
      Result = (Result << 4) | HexDigitValue(*String);
    }
  } else {
    for (; ShellIsDecimalDigit(*String); String++) {
      UINT64 Digit = *String - u'0';
      if (Result > (MAX_UINT64 - Digit) / 10) {
        return EFI_DEVICE_ERROR;
      }
      Result = Result * 10 + Digit;
    }
  }
  // Digits end at the text's end or, with StopAtSpace, at a space: the number test let
  // nothing else through.
  *Value = Result;
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN EFIAPI ShellIsHexDigit(CHAR16 Char) {
  return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

BOOLEAN EFIAPI ShellIsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

EFI_STATUS EFIAPI ShellTextToU64(CONST CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace) {
  if (String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The number test runs on the text after its leading spaces: with StopAtSpace it would accept
  // any text at a leading space, and " zz" would convert to 0.
  CONST CHAR16 *Start = String;
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == 0) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Hex = ForceHex;
  if (!ShellNumberTextCheck(Start, ForceHex, StopAtSpace, FALSE)) {
    // A text that is no decimal number may still be a hexadecimal one ("12abc").
    if (ForceHex || !ShellNumberTextCheck(Start, TRUE, StopAtSpace, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    Hex = TRUE;
  }
  if (Start[0] == u'0' && (Start[1] == u'x' || Start[1] == u'X')) {
    Hex = TRUE;
  }
  UINT64 Number = 0;
  EFI_STATUS Status = ConvertNumber(Start, Hex, &Number);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Value == NULL) {
    return EFI_NOT_FOUND;
  }
  *Value = Number;
  return EFI_SUCCESS;
}

UINTN EFIAPI ShellTextToUintn(CONST CHAR16 *String) {
  UINT64 Value = 0;
  if (EFI_ERROR (ShellTextToU64(String, &Value, FALSE, TRUE))) {
    return MAX_UINTN;
  }
  return (UINTN) Value;
}

BOOLEAN EFIAPI ShellIsNumber(CONST CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace) {
  return ShellTextToU64(String, NULL, ForceHex, StopAtSpace) == EFI_NOT_FOUND;
}

#if QOR_RELEASE_OLDER
UINTN EFIAPI ShellHexTextToUintn(CONST CHAR16 *String) {
  UINT64 Value = 0;
  if (EFI_ERROR (ShellTextToU64(String, &Value, TRUE, TRUE))) {
    return MAX_UINTN;
  }
  return (UINTN) Value;
}
#endif

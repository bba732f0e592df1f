// Decimal and hexadecimal text to unsigned 64-bit integers, UCS-2 and ASCII alike.
//
// Both skip blanks and tabs, then "0" characters. The hexadecimal form then takes an "x" or "X"
// when a "0" of the text stands right before it; an "x" without that "0" ends the text at once
// (value 0, success, end pointer at the start). An overflow sets the value to all ones and the
// end pointer to the digit that overflowed, and returns RETURN_UNSUPPORTED.
#include "SafeStringInternals.h"

namespace {

template <typename CharT>
struct NumberTraits;

template <>
struct NumberTraits<CHAR16> {
  static UINTN Probe(CONST CHAR16 *String) { return StrnLenS(String, SafeStringUnicodeProbe()); }
  static BOOLEAN WithinLimit(UINTN Length) { return SafeStringWithinUnicodeLimit(Length); }
  static BOOLEAN IsDecimal(CHAR16 Char) { return IsDecimalDigitChar(Char); }
  static BOOLEAN IsHex(CHAR16 Char) { return IsHexDigitChar(Char); }
  static UINTN HexValue(CHAR16 Char) { return HexCharToValue(Char); }
  static BOOLEAN Aligned(CONST CHAR16 *String) { return (BOOLEAN)(((UINTN)String & BIT0) == 0); }
};

template <>
struct NumberTraits<CHAR8> {
  static UINTN Probe(CONST CHAR8 *String) { return AsciiStrnLenS(String, SafeStringAsciiProbe()); }
  static BOOLEAN WithinLimit(UINTN Length) { return SafeStringWithinAsciiLimit(Length); }
  static BOOLEAN IsDecimal(CHAR8 Char) { return IsAsciiDecimalDigit(Char); }
  static BOOLEAN IsHex(CHAR8 Char) { return IsAsciiHexDigit(Char); }
  static UINTN HexValue(CHAR8 Char) { return AsciiHexCharToValue(Char); }
  static BOOLEAN Aligned(CONST CHAR8 *) { return TRUE; }
};

// Base 10 or 16. CheckOverflow FALSE keeps the low 64 bits of an over-long number (the older
// release's hexadecimal forms without status).
template <typename CharT>
RETURN_STATUS TextToUint64(CONST CharT *String, CharT **EndPointer, UINT64 *Data, UINT32 Base, BOOLEAN CheckOverflow) {
  using Traits = NumberTraits<CharT>;
  ASSERT (Traits::Aligned (String));
  SAFE_STRING_CONSTRAINT_CHECK ((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Data != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Traits::WithinLimit (Traits::Probe (String)), RETURN_INVALID_PARAMETER);
  CONST CharT *Start = String;
  if (EndPointer != NULL) {
    *EndPointer = (CharT *)String;
  }
  while (*String == ' ' || *String == '\t') {
    String++;
  }
  while (*String == '0') {
    String++;
  }
  if (Base == 16 && (*String == 'x' || *String == 'X')) {
    if (String == Start || String[-1] != '0') {
      *Data = 0;
      return RETURN_SUCCESS;
    }
    String++;
  }
  UINT64 Value = 0;
  for (;; String++) {
    UINTN Digit;
    if (Base == 10 && Traits::IsDecimal(*String)) {
      Digit = (UINTN)(*String - '0');
    } else if (Base == 16 && Traits::IsHex(*String)) {
      Digit = Traits::HexValue(*String);
    } else {
      break;
    }
    if (CheckOverflow && Value > (MAX_UINT64 - Digit) / Base) {
      *Data = MAX_UINT64;
      if (EndPointer != NULL) {
        *EndPointer = (CharT *)String;
      }
      return RETURN_UNSUPPORTED;
    }
    Value = Value * Base + Digit;
  }
  *Data = Value;
  if (EndPointer != NULL) {
    *EndPointer = (CharT *)String;
  }
  return RETURN_SUCCESS;
}

template <typename CharT>
UINT64 TextToUint64NoStatus(CONST CharT *String, UINT32 Base, BOOLEAN CheckOverflow) {
  UINT64 Result = 0;
  TextToUint64(String, (CharT **)NULL, &Result, Base, CheckOverflow);
  return Result;
}

// The older release's hexadecimal forms without status make no overflow test.
constexpr BOOLEAN kHexNoStatusChecksOverflow = QOR_RELEASE_OLDER ? FALSE : TRUE;

}  // namespace

RETURN_STATUS EFIAPI StrDecimalToUintnS(CONST CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  return TextToUint64(String, EndPointer, (UINT64 *)Data, 10, TRUE);
}

RETURN_STATUS EFIAPI StrDecimalToUint64S(CONST CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data) {
  return TextToUint64(String, EndPointer, Data, 10, TRUE);
}

RETURN_STATUS EFIAPI StrHexToUintnS(CONST CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  return TextToUint64(String, EndPointer, (UINT64 *)Data, 16, TRUE);
}

RETURN_STATUS EFIAPI StrHexToUint64S(CONST CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data) {
  return TextToUint64(String, EndPointer, Data, 16, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrDecimalToUintnS(CONST CHAR8 *String, CHAR8 **EndPointer, UINTN *Data) {
  return TextToUint64(String, EndPointer, (UINT64 *)Data, 10, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrDecimalToUint64S(CONST CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data) {
  return TextToUint64(String, EndPointer, Data, 10, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrHexToUintnS(CONST CHAR8 *String, CHAR8 **EndPointer, UINTN *Data) {
  return TextToUint64(String, EndPointer, (UINT64 *)Data, 16, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrHexToUint64S(CONST CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data) {
  return TextToUint64(String, EndPointer, Data, 16, TRUE);
}

UINTN EFIAPI StrDecimalToUintn(CONST CHAR16 *String) {
  return TextToUint64NoStatus(String, 10, TRUE);
}

UINT64 EFIAPI StrDecimalToUint64(CONST CHAR16 *String) {
  return TextToUint64NoStatus(String, 10, TRUE);
}

UINTN EFIAPI StrHexToUintn(CONST CHAR16 *String) {
  return TextToUint64NoStatus(String, 16, kHexNoStatusChecksOverflow);
}

UINT64 EFIAPI StrHexToUint64(CONST CHAR16 *String) {
  return TextToUint64NoStatus(String, 16, TRUE);
}

UINTN EFIAPI AsciiStrDecimalToUintn(CONST CHAR8 *String) {
  return TextToUint64NoStatus(String, 10, TRUE);
}

UINT64 EFIAPI AsciiStrDecimalToUint64(CONST CHAR8 *String) {
  return TextToUint64NoStatus(String, 10, TRUE);
}

UINTN EFIAPI AsciiStrHexToUintn(CONST CHAR8 *String) {
  return TextToUint64NoStatus(String, 16, TRUE);
}

UINT64 EFIAPI AsciiStrHexToUint64(CONST CHAR8 *String) {
  return TextToUint64NoStatus(String, 16, kHexNoStatusChecksOverflow);
}

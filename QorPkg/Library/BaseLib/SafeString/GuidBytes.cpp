// Text to GUIDs and byte arrays.
#include "SafeStringInternals.h"

// Reads Count bytes from 2 x Count hexadecimal digits (the first of each pair the high nibble).
// FALSE at the first character that is not a digit (a terminator included), so nothing past it
// is read.
static BOOLEAN HexDigitsToBytes(CONST CHAR16 *Text, UINTN Count, UINT8 *Bytes) {
  for (UINTN Index = 0; Index < Count * 2; Index++) {
    if (!IsHexDigitChar(Text[Index])) {
      return FALSE;
    }
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Bytes[Index] = (UINT8)((HexCharToValue(Text[2 * Index]) << 4) | HexCharToValue(Text[2 * Index + 1]));
  }
  return TRUE;
}

RETURN_STATUS EFIAPI StrHexToByteArray(CONST CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize) {
  ASSERT (((UINTN) String & BIT0) == 0);
  SAFE_STRING_CONSTRAINT_CHECK ((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Buffer != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (SafeStringWithinUnicodeLimit (Length), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (((Length & BIT0) == 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((MaxBufferSize >= Length / 2), RETURN_BUFFER_TOO_SMALL);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsHexDigitChar(String[Index])) {
      return RETURN_UNSUPPORTED;
    }
  }
  HexDigitsToBytes(String, Length / 2, Buffer);
  return RETURN_SUCCESS;
}

// «XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX»: the first three groups are big-endian numbers stored
// into the little-endian fields, the last two give the eight bytes in text order.
RETURN_STATUS EFIAPI StrParseGuid(CONST CHAR16 *String, GUID *Guid) {
  ASSERT (((UINTN) String & BIT0) == 0);
  SAFE_STRING_CONSTRAINT_CHECK ((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Guid != NULL), RETURN_INVALID_PARAMETER);
  struct Group {
    UINT8 Offset;
    UINT8 Bytes;
  };
  static constexpr Group Groups[] = {{0, 4}, {9, 2}, {14, 2}, {19, 2}, {24, 6}};
  UINT8 Raw[16];
  UINTN Filled = 0;
  for (UINTN Index = 0; Index < ARRAY_SIZE(Groups); Index++) {
    if (!HexDigitsToBytes(String + Groups[Index].Offset, Groups[Index].Bytes, Raw + Filled)) {
      return RETURN_UNSUPPORTED;
    }
    Filled += Groups[Index].Bytes;
    // Each of the first four groups is followed by a hyphen (positions 8, 13, 18 and 23).
    if (Index + 1 < ARRAY_SIZE(Groups) && String[Groups[Index].Offset + 2 * Groups[Index].Bytes] != u'-') {
      return RETURN_UNSUPPORTED;
    }
  }
  Guid->Data1 = ((UINT32)Raw[0] << 24) | ((UINT32)Raw[1] << 16) | ((UINT32)Raw[2] << 8) | Raw[3];
  Guid->Data2 = (UINT16)((Raw[4] << 8) | Raw[5]);
  Guid->Data3 = (UINT16)((Raw[6] << 8) | Raw[7]);
  for (UINTN Index = 0; Index < 8; Index++) {
    Guid->Data4[Index] = Raw[8 + Index];
  }
  return RETURN_SUCCESS;
}

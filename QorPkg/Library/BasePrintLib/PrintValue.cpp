// The engine's small workers: repeated character output, digits of a value, and one number as
// text (the worker of UnicodeValueToText).
#include <Library/BaseLib.h>
#include <Library/PcdLib.h>

#include "PrintLibInternal.h"

// Turns one number into text in a caller's buffer. PrintConvertValueToString checks its arguments,
// gets the digits in reverse from PrintValueToDigits and works out the exact length, and only then
// writes sign, zeros, digits and commas through PrintFillBuffer. Each of these writes returns the
// advanced position, where the next one starts. Increment is the byte distance between characters:
// 1 stores a single byte, any other value also stores the high byte.
CHAR8 *EFIAPI PrintFillBuffer(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Length, UINTN Character, INTN Increment) {
  for (INTN Index = 0; Index < Length && Buffer < EndBuffer; Index++) {
    *Buffer = (CHAR8)Character;
    if (Increment != 1) {
      *(Buffer + 1) = (CHAR8)(Character >> 8);
    }
    Buffer += Increment;
  }
  return Buffer;
}

// Stores the digits least significant first behind a NUL at Buffer[0] and returns the address of
// the most significant one, so the caller reads backwards. The loop body runs once even for 0,
// which gives the digit "0".
CHAR8 *EFIAPI PrintValueToDigits(CHAR8 *Buffer, INT64 Value, UINTN Radix) {
  UINT64 Rest = (UINT64)Value;
  *Buffer = 0;
  do {
    UINT32 Remainder;
    Rest = DivU64x32Remainder(Rest, (UINT32)Radix, &Remainder);
    *(++Buffer) = mPrintHexDigits[Remainder];
  } while (Rest != 0);
  return Buffer;
}

RETURN_STATUS EFIAPI PrintConvertValueToString(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width,
                                               UINTN Increment) {
  if (Buffer == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  UINTN AsciiLimit = FixedPcdGet32(PcdMaximumAsciiStringLength);
  UINTN UnicodeLimit = FixedPcdGet32(PcdMaximumUnicodeStringLength);
  if (Increment == 1 && AsciiLimit != 0 && BufferSize > AsciiLimit) {
    return RETURN_INVALID_PARAMETER;
  }
  if (Increment != 1 && UnicodeLimit != 0 && BufferSize > UnicodeLimit * 2 + 1) {
    return RETURN_INVALID_PARAMETER;
  }
  if ((Flags & ~(UINTN)(LEFT_JUSTIFY | COMMA_TYPE | PREFIX_ZERO | RADIX_HEX)) != 0 ||
      ((Flags & COMMA_TYPE) != 0 && (Flags & RADIX_HEX) != 0) || Width >= MAXIMUM_VALUE_CHARACTERS) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Width == 0 || (Flags & COMMA_TYPE) != 0) {
    Flags &= ~(UINTN)PREFIX_ZERO;
  }
  if (Width == 0) {
    Width = MAXIMUM_VALUE_CHARACTERS - 1;
  }

  BOOLEAN Negative = (Flags & RADIX_HEX) == 0 && Value < 0;
  // Unsigned subtraction keeps INT64_MIN right, whose magnitude 2^63 does not fit in INT64.
  // Hexadecimal takes the raw bits, so -1 becomes sixteen F digits.
  UINT64 Magnitude = Negative ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
  CHAR8 Digits[PRINT_SCRATCH_SIZE];
  CHAR8 *Last = PrintValueToDigits(Digits, (INT64)Magnitude, (Flags & RADIX_HEX) != 0 ? 16 : 10);
  UINTN DigitCount = (UINTN)(Last - Digits);
  UINTN Commas = (Flags & COMMA_TYPE) != 0 ? (DigitCount - 1) / 3 : 0;
  UINTN TextLength = DigitCount + Commas + (Negative ? 1 : 0);

  if ((Flags & PREFIX_ZERO) == 0 || Width < TextLength) {
    // Never padded with blanks; and a zero-filled width shorter than the number still holds
    // every digit, so the size check below covers all that is written.
    Width = TextLength;
  }
  if (BufferSize < (Width + 1) * Increment) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  CHAR8 *End = Buffer + BufferSize;
  if (Negative) {
    Buffer = PrintFillBuffer(Buffer, End, 1, '-', (INTN)Increment);
    // The sign counts towards Width: -42 zero-filled to width 6 leaves 5 here, so three zeros give
    // "-00042".
    Width--;
  }
  if ((Flags & PREFIX_ZERO) != 0) {
    Buffer = PrintFillBuffer(Buffer, End, (INTN)(Width - DigitCount), '0', (INTN)Increment);
  }
  // 1234567 has 7 digits, so the first group is 1 and commas follow digits 1 and 4: "1,234,567".
  UINTN FirstGroup = DigitCount % 3 == 0 ? 3 : DigitCount % 3;
  for (UINTN Index = 0; Index < DigitCount; Index++) {
    Buffer = PrintFillBuffer(Buffer, End, 1, (UINT8)Last[-(INTN)Index], (INTN)Increment);
    UINTN Written = Index + 1;
    if (Commas != 0 && Written < DigitCount && Written >= FirstGroup && (Written - FirstGroup) % 3 == 0) {
      Buffer = PrintFillBuffer(Buffer, End, 1, ',', (INTN)Increment);
    }
  }
  PrintFillBuffer(Buffer, End, 1, 0, (INTN)Increment);
  return RETURN_SUCCESS;
}

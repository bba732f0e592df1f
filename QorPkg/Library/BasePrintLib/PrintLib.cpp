// The print library's entry points: each picks the format and output kinds and hands its
// arguments to the engine; UnicodeValueToText (and the older release's UnicodeValueToString)
// convert one number.
#include "PrintLibInternal.h"

namespace {
// Looks at the lowest address bit only, so NULL passes; the engine's entry checks deal with that.
BOOLEAN IsTwoByteAligned(CONST VOID *Pointer) {
  return ((UINTN)Pointer & 1) == 0;
}
}  // namespace

UINTN EFIAPI PrintToUnicodeBufferV(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, VA_LIST Marker) {
  ASSERT (IsTwoByteAligned (Buffer));
  ASSERT (IsTwoByteAligned (Format));
  // BufferSize is in bytes, but the engine counts characters: 9 bytes give 4. A size of 0 or 1
  // becomes 0, and then not even a terminator is written.
  return InternalPrintFormatMarker((CHAR8 *)Buffer, BufferSize >> 1, PRINT_FLAG_FMT_UCS2 | PRINT_FLAG_OUT_UCS2,
                                   (CONST CHAR8 *)Format, Marker, NULL);
}

UINTN EFIAPI PrintToUnicodeBuffer(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Count = PrintToUnicodeBufferV(Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Count;
}

UINTN EFIAPI PrintToAsciiBufferV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Marker) {
  // Flags of 0 mean an ASCII format and ASCII output, where bytes and characters are the same
  // number.
  return InternalPrintFormatMarker(Buffer, BufferSize, 0, Format, Marker, NULL);
}

UINTN EFIAPI PrintToAsciiBuffer(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Count = PrintToAsciiBufferV(Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Count;
}

UINTN EFIAPI PrintToUnicodeBufferAsciiFormatV(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Marker) {
  ASSERT (IsTwoByteAligned (Buffer));
  // Only the output is marked as UCS-2, so the format is read byte by byte and needs no alignment
  // check.
  return InternalPrintFormatMarker((CHAR8 *)Buffer, BufferSize >> 1, PRINT_FLAG_OUT_UCS2, Format, Marker, NULL);
}

UINTN EFIAPI PrintToUnicodeBufferAsciiFormat(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Count = PrintToUnicodeBufferAsciiFormatV(Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Count;
}

UINTN EFIAPI PrintToAsciiBufferFromList(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, BASE_LIST Marker) {
  // A NULL packed list would make the engine read a variable list that does not exist.
  ASSERT (Marker != NULL);
  // Repeats the assertion's test for builds where assertions do nothing; Buffer is then left
  // untouched, without a terminator.
  if (Marker == NULL) {
    return 0;
  }
  return InternalPrintFormatMarker(Buffer, BufferSize, 0, Format, NULL, Marker);
}

UINTN EFIAPI MeasureFormattedLengthV(CONST CHAR16 *Format, VA_LIST Marker) {
  ASSERT (IsTwoByteAligned (Format));
  // Size 0 in count-only mode lifts the engine's limit, so the whole text is counted. The result
  // leaves out the terminator.
  return InternalPrintFormatMarker(NULL, 0, PRINT_FLAG_FMT_UCS2 | PRINT_FLAG_OUT_UCS2 | PRINT_FLAG_COUNT_ONLY,
                                   (CONST CHAR8 *)Format, Marker, NULL);
}

RETURN_STATUS EFIAPI UnicodeValueToText(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width) {
  ASSERT (IsTwoByteAligned (Buffer));
  // Here BufferSize stays in bytes, unlike in the print calls; the final 2 is the size of one
  // output character.
  return PrintConvertValueToString((CHAR8 *)Buffer, BufferSize, Flags, Value, Width, 2);
}

#if QOR_RELEASE_OLDER
UINTN EFIAPI UnicodeValueToString(CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width) {
  // The caller's buffer holds MAXIMUM_VALUE_CHARACTERS characters; a wider request is cut to
  // what fits.
  if (Width >= MAXIMUM_VALUE_CHARACTERS) {
    // One character is kept back for the terminator.
    Width = MAXIMUM_VALUE_CHARACTERS - 1;
  }
  if (PrintConvertValueToString((CHAR8 *)Buffer, MAXIMUM_VALUE_CHARACTERS * sizeof(CHAR16), Flags, Value, Width, 2) !=
      RETURN_SUCCESS) {
    return 0;
  }
  // The conversion returns a status and no length, so the characters are counted up to the NUL it
  // wrote.
  UINTN Length = 0;
  while (Buffer[Length] != 0) {
    Length++;
  }
  return Length;
}
#endif

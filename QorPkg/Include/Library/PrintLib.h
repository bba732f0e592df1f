// The formatted print engine every image links: UCS-2 or ASCII formats, arguments from a
// variable-argument list or a packed list of 8-byte slots, UCS-2 or ASCII output into a caller's
// buffer (or only counted). Calls only the string-length and 64-bit division functions of the
// base library and the assertions of the debug library; no services, no allocation.
//
// Conversions: %d %u %x %X %p %c %a %s %S %g (GUID) %t (EFI_TIME) %r (status name) and %%, with
// the flags "-", "+", " ", ",", "0", "l"/"L", a width, "." and a precision, "*" for either.
// Hexadecimal digits are upper case. "\n" is written as "\r\n". Every routine returns the
// characters written without the terminator (0 when it refuses its arguments) and never writes
// past buffer + size: text that does not fit is cut and the last character is the NUL.
#pragma once

#include <Base.h>

// ---- Entry points (sizes in bytes) ----
UINTN EFIAPI PrintToUnicodeBufferV(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, VA_LIST Marker);
UINTN EFIAPI PrintToUnicodeBuffer(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, ...);
UINTN EFIAPI PrintToAsciiBufferV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Marker);
UINTN EFIAPI PrintToAsciiBuffer(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);
UINTN EFIAPI PrintToUnicodeBufferAsciiFormatV(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Marker);
UINTN EFIAPI PrintToUnicodeBufferAsciiFormat(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);
UINTN EFIAPI PrintToAsciiBufferFromList(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, BASE_LIST Marker);
// The characters (UCS-2) the format would produce; nothing is written.
UINTN EFIAPI MeasureFormattedLengthV(CONST CHAR16 *Format, VA_LIST Marker);

// ---- One number as text ----
#define LEFT_JUSTIFY 0x01
#define COMMA_TYPE 0x08
#define PREFIX_ZERO 0x20
#define RADIX_HEX 0x80
// Digits of a 64-bit value in radix 10 with sign, grouping commas and terminator.
#define MAXIMUM_VALUE_CHARACTERS 38

// Writes Value as UCS-2 text with its NUL into Buffer (BufferSize bytes). RETURN_SUCCESS,
// RETURN_INVALID_PARAMETER (NULL buffer, over-large size, unknown flags, COMMA_TYPE with
// RADIX_HEX, width above 37) or RETURN_BUFFER_TOO_SMALL (nothing written).
RETURN_STATUS EFIAPI UnicodeValueToText(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width);
#if QOR_RELEASE_OLDER
// The older release's form: Buffer must hold MAXIMUM_VALUE_CHARACTERS characters. Returns the
// characters written without the NUL (0 for refused arguments).
UINTN EFIAPI UnicodeValueToString(CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width);
#endif

// ---- The engine ----
#define PRINT_FLAG_LEFT 0x0001
#define PRINT_FLAG_PLUS 0x0002
#define PRINT_FLAG_BLANK 0x0004
#define PRINT_FLAG_COMMA 0x0008
#define PRINT_FLAG_WIDE_VALUE 0x0010
#define PRINT_FLAG_ZERO 0x0020
#define PRINT_FLAG_OUT_UCS2 0x0040
#define PRINT_FLAG_HEX 0x0080
#define PRINT_FLAG_FMT_UCS2 0x0100
#define PRINT_FLAG_WIDTH 0x0200
#define PRINT_FLAG_ARG_UCS2 0x0400
#define PRINT_FLAG_PRECISION 0x0800
#define PRINT_FLAG_REVERSED 0x1000
#define PRINT_FLAG_COUNT_ONLY 0x2000
#define PRINT_FLAG_UNSIGNED 0x4000
// The engine's own checks fail quietly (return 0) instead of reporting an assertion. The debug
// library formats its assertion text this way, so the engine can never re-enter itself through
// the assertion path.
#define PRINT_FLAG_NO_ASSERT 0x8000

// BufferSize in characters of the output kind. VaMarker is used when BaseMarker is NULL.
UINTN EFIAPI InternalPrintFormatMarker(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format,
                                       VA_LIST VaMarker, BASE_LIST BaseMarker);
UINTN EFIAPI InternalPrintFormat(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, ...);

// Supporting routines.
CHAR8 *EFIAPI PrintFillBuffer(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Length, UINTN Character, INTN Increment);
CHAR8 *EFIAPI PrintValueToDigits(CHAR8 *Buffer, INT64 Value, UINTN Radix);
RETURN_STATUS EFIAPI PrintConvertValueToString(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width,
                                               UINTN Increment);
// The status-name table's text for Status, or NULL when it has none.
CONST CHAR8 *EFIAPI PrintStatusName(RETURN_STATUS Status);

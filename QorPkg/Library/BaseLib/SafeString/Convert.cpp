// Conversions between UCS-2 and ASCII strings.
#include "SafeStringInternals.h"

// UCS-2 to ASCII: the low byte of each character. A character of 0x100 or more has no ASCII
// form; since such text usually comes from a user or a file, it is refused with
// RETURN_UNSUPPORTED (checked before anything is written) rather than stopping the firmware.
RETURN_STATUS EFIAPI StrToAsciiStrS(CONST CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  ASSERT (((UINTN) Source & BIT0) == 0);
  SAFE_STRING_CONSTRAINT_CHECK ((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (SafeStringWithinAsciiLimit (DestMax), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (SafeStringWithinUnicodeLimit (DestMax), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN SourceLen = StrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK ((SourceLen < DestMax), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK (!InternalSafeStringIsOverlap (Destination, DestMax, (VOID *) Source, (SourceLen + 1) * sizeof (CHAR16)), RETURN_ACCESS_DENIED);
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    if (Source[Index] >= 0x100) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR8)Source[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

// ASCII to UCS-2: every byte becomes the character of the same value (0 to 255).
RETURN_STATUS EFIAPI AsciiStrToStrS(CONST CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  ASSERT (((UINTN) Destination & BIT0) == 0);
  SAFE_STRING_CONSTRAINT_CHECK ((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (SafeStringWithinUnicodeLimit (DestMax), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (SafeStringWithinAsciiLimit (DestMax), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN SourceLen = AsciiStrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK ((SourceLen < DestMax), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK (!InternalSafeStringIsOverlap (Destination, DestMax * sizeof (CHAR16), (VOID *) Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR16)(UINT8)Source[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

#if QOR_RELEASE_OLDER
// The older release's unbounded forms: the caller provides room for the whole source.
CHAR8 *EFIAPI StrToAsciiStr(CONST CHAR16 *Source, CHAR8 *Destination) {
  ASSERT (Destination != NULL);
  ASSERT (Source != NULL);
  CHAR8 *Result = Destination;
  while (*Source != 0) {
    *Destination++ = (CHAR8)*Source++;
  }
  *Destination = 0;
  return Result;
}

CHAR16 *EFIAPI AsciiStrToStr(CONST CHAR8 *Source, CHAR16 *Destination) {
  ASSERT (Destination != NULL);
  ASSERT (Source != NULL);
  CHAR16 *Result = Destination;
  while (*Source != 0) {
    *Destination++ = (CHAR16)(UINT8)*Source++;
  }
  *Destination = 0;
  return Result;
}
#endif

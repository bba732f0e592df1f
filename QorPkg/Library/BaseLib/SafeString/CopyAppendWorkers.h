// The bounded copy and append steps, shared by the UCS-2 and ASCII forms. Checks run in this
// order and nothing is written when one fails:
//   1. Destination and Source not NULL                      RETURN_INVALID_PARAMETER
//   2. DestMax (and Length for the "n" forms) within limit  RETURN_INVALID_PARAMETER
//   3. DestMax not 0                                        RETURN_INVALID_PARAMETER
//   4. append: a terminator within DestMax                  RETURN_BAD_BUFFER_SIZE
//   5. the source fits                                      RETURN_BUFFER_TOO_SMALL
//   6. destination and source ranges do not overlap         RETURN_ACCESS_DENIED
#pragma once

#include "SafeStringInternals.h"

template <typename CharT>
struct SafeStringTraits;

template <>
struct SafeStringTraits<CHAR16> {
  static BOOLEAN WithinLimit(UINTN Count) { return SafeStringWithinUnicodeLimit(Count); }
  static UINTN Length(CONST CHAR16 *String, UINTN Max) { return StrnLenS(String, Max); }
  static BOOLEAN NoOverlap(CHAR16 *A, UINTN SizeA, CONST CHAR16 *B, UINTN SizeB) {
    return InternalSafeStringNoStrOverlap(A, SizeA, (CHAR16 *)B, SizeB);
  }
  static BOOLEAN Aligned(CONST CHAR16 *String) { return (BOOLEAN)(((UINTN)String & BIT0) == 0); }
};

template <>
struct SafeStringTraits<CHAR8> {
  static BOOLEAN WithinLimit(UINTN Count) { return SafeStringWithinAsciiLimit(Count); }
  static UINTN Length(CONST CHAR8 *String, UINTN Max) { return AsciiStrnLenS(String, Max); }
  static BOOLEAN NoOverlap(CHAR8 *A, UINTN SizeA, CONST CHAR8 *B, UINTN SizeB) {
    return InternalSafeStringNoAsciiStrOverlap(A, SizeA, (CHAR8 *)B, SizeB);
  }
  static BOOLEAN Aligned(CONST CHAR8 *) { return TRUE; }
};

// Copies at most Length characters of Source to Destination and terminates it. HasLength: the
// "n" form (Length limits the characters taken); otherwise Length is ignored.
template <typename CharT>
RETURN_STATUS SafeStringCopy(CharT *Destination, UINTN DestMax, CONST CharT *Source, UINTN Length, BOOLEAN HasLength) {
  using Traits = SafeStringTraits<CharT>;
  ASSERT (Traits::Aligned (Destination));
  ASSERT (Traits::Aligned (Source));
  SAFE_STRING_CONSTRAINT_CHECK ((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Traits::WithinLimit (DestMax), RETURN_INVALID_PARAMETER);
  if (HasLength) {
    SAFE_STRING_CONSTRAINT_CHECK (Traits::WithinLimit (Length), RETURN_INVALID_PARAMETER);
  }
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN SourceLen = Traits::Length(Source, HasLength ? MIN(DestMax, Length) : DestMax);
  if (!HasLength || Length >= DestMax) {
    SAFE_STRING_CONSTRAINT_CHECK ((SourceLen < DestMax), RETURN_BUFFER_TOO_SMALL);
  }
  SAFE_STRING_CONSTRAINT_CHECK (Traits::NoOverlap (Destination, DestMax, Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = Source[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

// Appends at most Length characters of Source after the text of Destination.
template <typename CharT>
RETURN_STATUS SafeStringAppend(CharT *Destination, UINTN DestMax, CONST CharT *Source, UINTN Length, BOOLEAN HasLength) {
  using Traits = SafeStringTraits<CharT>;
  ASSERT (Traits::Aligned (Destination));
  ASSERT (Traits::Aligned (Source));
  SAFE_STRING_CONSTRAINT_CHECK ((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Traits::WithinLimit (DestMax), RETURN_INVALID_PARAMETER);
  if (HasLength) {
    SAFE_STRING_CONSTRAINT_CHECK (Traits::WithinLimit (Length), RETURN_INVALID_PARAMETER);
  }
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN DestLen = Traits::Length(Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK ((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);
  UINTN SourceLen = Traits::Length(Source, HasLength ? MIN(CopyLen, Length) : CopyLen);
  if (!HasLength || Length >= CopyLen) {
    SAFE_STRING_CONSTRAINT_CHECK ((SourceLen < CopyLen), RETURN_BUFFER_TOO_SMALL);
  }
  SAFE_STRING_CONSTRAINT_CHECK (Traits::NoOverlap (Destination, DestMax, Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  CharT *To = Destination + DestLen;
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    To[Index] = Source[Index];
  }
  To[SourceLen] = 0;
  return RETURN_SUCCESS;
}

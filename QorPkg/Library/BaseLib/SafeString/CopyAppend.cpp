// Bounded copy and append of UCS-2 and ASCII strings.
#include "CopyAppendWorkers.h"

// Gives the copy and append templates their public UCS-2 and ASCII names; the character type of
// the arguments selects the matching traits. Plain forms pass a Length of 0 with FALSE, so that 0
// is ignored and the whole source must fit.
RETURN_STATUS EFIAPI StrCopyS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source) {
  return SafeStringCopy(Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS EFIAPI StrnCopyS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length) {
  // Copying "abcdef" with Length 3 stores "abc" when DestMax is 4, but returns
  // RETURN_BUFFER_TOO_SMALL when it is 3.
  return SafeStringCopy(Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS EFIAPI StrAppendS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source) {
  return SafeStringAppend(Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS EFIAPI StrnAppendS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length) {
  // DestMax counts the whole buffer, text already there included.
  return SafeStringAppend(Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrCopyS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source) {
  return SafeStringCopy(Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrnCopyS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source, UINTN Length) {
  return SafeStringCopy(Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrAppendS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source) {
  return SafeStringAppend(Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrnAppendS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source, UINTN Length) {
  return SafeStringAppend(Destination, DestMax, Source, Length, TRUE);
}

// Overlap tests of the bounded functions: two ranges overlap when either start lies inside the
// other range.
#include "SafeStringInternals.h"

BOOLEAN EFIAPI InternalSafeStringIsOverlap(VOID *Base1, UINTN Size1, VOID *Base2, UINTN Size2) {
  UINTN Start1 = (UINTN)Base1;
  UINTN Start2 = (UINTN)Base2;
  // Written as differences so that ranges near the end of the address space cannot wrap.
  if (Start1 >= Start2 && Start1 - Start2 < Size2) {
    return TRUE;
  }
  if (Start2 >= Start1 && Start2 - Start1 < Size1) {
    return TRUE;
  }
  return FALSE;
}

BOOLEAN EFIAPI InternalSafeStringNoStrOverlap(CHAR16 *Str1, UINTN Size1, CHAR16 *Str2, UINTN Size2) {
  return (BOOLEAN)!InternalSafeStringIsOverlap(Str1, Size1 * sizeof(CHAR16), Str2, Size2 * sizeof(CHAR16));
}

BOOLEAN EFIAPI InternalSafeStringNoAsciiStrOverlap(CHAR8 *Str1, UINTN Size1, CHAR8 *Str2, UINTN Size2) {
  return (BOOLEAN)!InternalSafeStringIsOverlap(Str1, Size1, Str2, Size2);
}

// The text helpers the shell protocol's files share.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace shellprotocol {

namespace {
// Stays NULL when a lookup fails, so the next call to Collation searches again.
EFI_UNICODE_COLLATION_PROTOCOL *mCollation;
}  // namespace

// A set gShellCollation wins over the cached protocol on each call. The result can be NULL, so
// callers need a fallback of their own.
EFI_UNICODE_COLLATION_PROTOCOL *Collation() {
  if (gShellCollation != NULL) {
    return gShellCollation;
  }
  if (mCollation == NULL && gBS != NULL) {
    VOID *Interface = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, NULL, &Interface)) &&
        EFI_ERROR(gBS->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, NULL, &Interface))) {
      Interface = NULL;
    }
    mCollation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface);
  }
  return mCollation;
}

BOOLEAN NamesEqual(CONST CHAR16 *First, CONST CHAR16 *Second) {
  if (First == NULL || Second == NULL) {
    // Two NULLs are equal, but NULL differs from an empty string.
    return First == Second;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Unicode = Collation();
  if (Unicode == NULL) {
    // Without a collation protocol, letters A-Z still compare without case.
    for (; CharToUpperCase(*First) == CharToUpperCase(*Second); First++, Second++) {
      // Both characters matched to get here, so a terminator in First means Second ends too.
      if (*First == u'\0') {
        return TRUE;
      }
    }
    return FALSE;
  }
  return Unicode->StriColl(Unicode, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second)) == 0;
}

// Callers can rely on the sign alone: the size of a nonzero result depends on which path ran. NULL
// sorts before any string, even an empty one.
INTN NamesOrder(CONST CHAR16 *First, CONST CHAR16 *Second) {
  if (First == NULL || Second == NULL) {
    return First == Second ? 0 : (First == NULL ? -1 : 1);
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Unicode = Collation();
  if (Unicode == NULL) {
    for (; CharToUpperCase(*First) == CharToUpperCase(*Second); First++, Second++) {
      if (*First == u'\0') {
        return 0;
      }
    }
    // Widening before subtracting keeps the sign: "ab" against "AC" gives 'B' - 'C' = -1. A prefix
    // sorts first, as its terminator counts as 0.
    return (INTN)CharToUpperCase(*First) - (INTN)CharToUpperCase(*Second);
  }
  return Unicode->StriColl(Unicode, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second));
}

BOOLEAN NameMatches(CONST CHAR16 *String, CONST CHAR16 *Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL *Unicode = Collation();
  if (Unicode == NULL) {
    // The pattern is compared as plain text here, so wildcards have no special meaning without a
    // collation protocol.
    return StrCompare(String, Pattern) == 0;
  }
  return Unicode->MetaiMatch(Unicode, const_cast<CHAR16 *>(String), const_cast<CHAR16 *>(Pattern));
}

CHAR16 *CopyText(CONST CHAR16 *Text, UINTN Length) {
  if (Text == NULL) {
    return NULL;
  }
  UINTN Have = StrLen(Text);
  // Clamping comes before the size calculation, so a huge Length means the whole text and cannot
  // overflow the allocation size.
  if (Length > Have) {
    Length = Have;
  }
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocatePoolBuffer((Length + 1) * sizeof(CHAR16)));
  if (Copy != NULL) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
    Copy[Length] = u'\0';
  }
  return Copy;
}

// NULL counts as empty, so two NULLs still give an allocated empty string; a NULL result means the
// allocation failed.
CHAR16 *JoinText(CONST CHAR16 *First, CONST CHAR16 *Second) {
  UINTN FirstLength = First != NULL ? StrLen(First) : 0;
  UINTN SecondLength = Second != NULL ? StrLen(Second) : 0;
  CHAR16 *Joined = static_cast<CHAR16 *>(AllocatePoolBuffer((FirstLength + SecondLength + 1) * sizeof(CHAR16)));
  if (Joined != NULL) {
    CopyMem(Joined, First, FirstLength * sizeof(CHAR16));
    CopyMem(Joined + FirstLength, Second, SecondLength * sizeof(CHAR16));
    Joined[FirstLength + SecondLength] = u'\0';
  }
  return Joined;
}

VOID LowerAscii(CHAR16 *Text) {
  for (; Text != NULL && *Text != u'\0'; Text++) {
    if (*Text >= u'A' && *Text <= u'Z') {
      *Text = static_cast<CHAR16>(*Text - u'A' + u'a');
    }
  }
}

// Removes one backslash at most: "dir\\" becomes "dir\", and a lone "\" becomes empty.
VOID StripTrailingBackslash(CHAR16 *Text) {
  if (Text == NULL) {
    return;
  }
  UINTN Length = StrLen(Text);
  if (Length != 0 && Text[Length - 1] == u'\\') {
    Text[Length - 1] = u'\0';
  }
}

}  // namespace shellprotocol

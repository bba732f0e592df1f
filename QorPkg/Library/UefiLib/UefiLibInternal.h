// Helpers the UEFI library's files share.
#pragma once

#include <Base.h>

// Length of the language code at Code, up to ';' or the end of the list.
UINTN InternalLanguageCodeLength(CONST CHAR8 *Code);

// TRUE when three characters of an ISO 639-2 list remain at Code (none of them the terminator).
inline BOOLEAN InternalHasIso639Code(CONST CHAR8 *Code) {
  return (BOOLEAN) (Code[0] != 0 && Code[1] != 0 && Code[2] != 0);
}

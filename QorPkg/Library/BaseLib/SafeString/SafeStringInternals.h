// Shared by the bounded string functions: the constraint check and the limits.
#pragma once

#include <Library/BaseMemoryLib.h>

#include "../BaseLibInternals.h"

// A failed check is an assertion failure in the current release and, with assertions off or
// returning, the function returns Status without writing anything.
#define SAFE_STRING_CONSTRAINT_CHECK(Expression, Status) \
  do {                                                   \
    if (!(Expression)) {                                 \
      ASSERT (Expression);                               \
      return Status;                                     \
    }                                                    \
  } while (FALSE)

// A limit of 0 means "no limit".
static inline BOOLEAN SafeStringWithinUnicodeLimit(UINTN Count) {
  return (BOOLEAN)(QOR_MAX_UNICODE_LENGTH == 0 || Count <= QOR_MAX_UNICODE_LENGTH);
}

static inline BOOLEAN SafeStringWithinAsciiLimit(UINTN Count) {
  return (BOOLEAN)(QOR_MAX_ASCII_LENGTH == 0 || Count <= QOR_MAX_ASCII_LENGTH);
}

// The bounded length a string given for conversion may have: the limit plus one, so that an
// over-long string is seen as such.
static inline UINTN SafeStringUnicodeProbe() {
  return QOR_MAX_UNICODE_LENGTH == 0 ? MAX_UINTN : QOR_MAX_UNICODE_LENGTH + 1;
}

static inline UINTN SafeStringAsciiProbe() {
  return QOR_MAX_ASCII_LENGTH == 0 ? MAX_UINTN : QOR_MAX_ASCII_LENGTH + 1;
}

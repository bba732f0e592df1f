// Shared by the engine's files: the digit scratch size, the digit table and the checks that
// the engine and the value converter report.
#pragma once

#include <Base.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

// 64 bits in radix 10 (20 digits), a sign, 6 grouping commas, the terminator and the NUL kept
// in front of a reversed digit string, rounded up.
#define PRINT_SCRATCH_SIZE MAXIMUM_VALUE_CHARACTERS

inline constexpr CHAR8 mPrintHexDigits[] = "0123456789ABCDEF";

// An entry check of the engine: an assertion failure unless the caller asked for quiet checks
// (the debug library's own formatting), in which case the check only refuses.
#define PRINT_CHECK(Flags, Expression)          \
  do {                                          \
    if (((Flags) & PRINT_FLAG_NO_ASSERT) == 0) { \
      ASSERT (Expression);                      \
    }                                           \
  } while (FALSE)

// Workers of the memory library: the string-instruction loops behind the checking wrappers.
// They check nothing; the wrappers assert the preconditions and handle the trivial cases.
#pragma once

#include <Base.h>
#include <Library/DebugLib.h>

// The wrappers' precondition checks: the condition is tested here, and only a failing one goes on
// to ASSERT (which asks the debug library whether assertions are on, and reports the same text).
// An ASSERT per check costs a call into the debug library each, more than a 64-byte copy itself.
// The report is a cold function of its own that needs none of the wrapper's values (the text is
// the expression's spelling) and keeps every register it or its callees change, vector registers
// included, so the wrapper's passing path keeps its arguments in registers and saves nothing: a
// report that kept only the general registers (preserve_most) made every wrapper save ten vector
// registers on entry, more than the work of a 64-byte call. It makes no tail call, which would
// leave the registers to the debug library.
#if QOR_RELEASE_OLDER
#define MEM_ASSERT(Expression) ASSERT (Expression)
#else
#define MEM_ASSERT(Expression)                                                           \
  do {                                                                                   \
    if (!(Expression)) {                                                                 \
      []() __attribute__((noinline, cold, no_caller_saved_registers, disable_tail_calls)) { \
        if (IsAssertEnabled()) {                                                         \
          _ASSERT (Expression);                                                          \
        }                                                                                \
      }();                                                                               \
    }                                                                                    \
  } while (FALSE)
#endif

VOID *EFIAPI InternalMemCopyMem(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID *EFIAPI InternalMemSetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *EFIAPI InternalMemSetMem16(VOID *Buffer, UINTN Count, UINT16 Value);
VOID *EFIAPI InternalMemSetMem32(VOID *Buffer, UINTN Count, UINT32 Value);
VOID *EFIAPI InternalMemSetMem64(VOID *Buffer, UINTN Count, UINT64 Value);
VOID *EFIAPI InternalMemZeroMem(VOID *Buffer, UINTN Length);
INTN EFIAPI InternalMemCompareMem(CONST VOID *Left, CONST VOID *Right, UINTN Length);
CONST VOID *EFIAPI InternalMemScanMem8(CONST VOID *Buffer, UINTN Length, UINT8 Value);
CONST VOID *EFIAPI InternalMemScanMem16(CONST VOID *Buffer, UINTN Count, UINT16 Value);
CONST VOID *EFIAPI InternalMemScanMem32(CONST VOID *Buffer, UINTN Count, UINT32 Value);

// TRUE when Buffer .. Buffer + Length - 1 stays inside the address space.
static inline BOOLEAN InternalMemNoWrap(CONST VOID *Buffer, UINTN Length) {
  return Length == 0 || Length - 1 <= MAX_ADDRESS - (UINTN)Buffer;
}

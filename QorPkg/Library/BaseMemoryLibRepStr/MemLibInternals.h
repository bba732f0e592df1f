// Workers of the memory library: the string-instruction loops behind the checking wrappers.
// They check nothing; the wrappers assert the preconditions and handle the trivial cases.
#pragma once

#include <Base.h>

VOID *InternalMemCopyMem(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID *InternalMemSetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *InternalMemSetMem16(VOID *Buffer, UINTN Count, UINT16 Value);
VOID *InternalMemSetMem32(VOID *Buffer, UINTN Count, UINT32 Value);
VOID *InternalMemSetMem64(VOID *Buffer, UINTN Count, UINT64 Value);
VOID *InternalMemZeroMem(VOID *Buffer, UINTN Length);
INTN InternalMemCompareMem(CONST VOID *Left, CONST VOID *Right, UINTN Length);
CONST VOID *InternalMemScanMem8(CONST VOID *Buffer, UINTN Length, UINT8 Value);
CONST VOID *InternalMemScanMem16(CONST VOID *Buffer, UINTN Count, UINT16 Value);
CONST VOID *InternalMemScanMem32(CONST VOID *Buffer, UINTN Count, UINT32 Value);

// TRUE when Buffer .. Buffer + Length - 1 stays inside the address space.
static inline BOOLEAN InternalMemNoWrap(CONST VOID *Buffer, UINTN Length) {
  return Length == 0 || Length - 1 <= MAX_ADDRESS - (UINTN)Buffer;
}

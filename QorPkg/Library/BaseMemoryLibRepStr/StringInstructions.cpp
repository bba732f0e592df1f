// The string-instruction workers. The direction flag is clear on entry (the calling convention
// guarantees it) and is left clear.
#include "MemLibInternals.h"

VOID *InternalMemCopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if (From < To && To - From < (INTN)Length) {
    // The destination overlaps the source from above: copy backwards, byte by byte.
    To += Length - 1;
    From += Length - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory", "cc");
    return Destination;
  }
  UINTN Words = Length / 8;
  UINTN Rest = Length % 8;
  __asm__ volatile("rep movsq" : "+D"(To), "+S"(From), "+c"(Words) : : "memory");
  __asm__ volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Rest) : : "memory");
  return Destination;
}

VOID *InternalMemSetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *To = (UINT8 *)Buffer;
  UINT64 Pattern = Value * 0x0101010101010101ULL;
  UINTN Words = Length / 8;
  UINTN Rest = Length % 8;
  __asm__ volatile("rep stosq" : "+D"(To), "+c"(Words) : "a"(Pattern) : "memory");
  __asm__ volatile("rep stosb" : "+D"(To), "+c"(Rest) : "a"(Pattern) : "memory");
  return Buffer;
}

VOID *InternalMemSetMem16(VOID *Buffer, UINTN Count, UINT16 Value) {
  VOID *To = Buffer;
  __asm__ volatile("rep stosw" : "+D"(To), "+c"(Count) : "a"(Value) : "memory");
  return Buffer;
}

VOID *InternalMemSetMem32(VOID *Buffer, UINTN Count, UINT32 Value) {
  VOID *To = Buffer;
  __asm__ volatile("rep stosl" : "+D"(To), "+c"(Count) : "a"(Value) : "memory");
  return Buffer;
}

VOID *InternalMemSetMem64(VOID *Buffer, UINTN Count, UINT64 Value) {
  VOID *To = Buffer;
  __asm__ volatile("rep stosq" : "+D"(To), "+c"(Count) : "a"(Value) : "memory");
  return Buffer;
}

VOID *InternalMemZeroMem(VOID *Buffer, UINTN Length) {
  return InternalMemSetMem(Buffer, Length, 0);
}

INTN InternalMemCompareMem(CONST VOID *Left, CONST VOID *Right, UINTN Length) {
  CONST UINT8 *L = (CONST UINT8 *)Left;
  CONST UINT8 *R = (CONST UINT8 *)Right;
  // repe cmpsb stops after the first unequal pair (or when the count runs out); both pointers
  // then stand one past the bytes compared last.
  __asm__ volatile("repe cmpsb" : "+S"(L), "+D"(R), "+c"(Length) : : "memory", "cc");
  INTN Difference = (INTN)L[-1] - (INTN)R[-1];
  return Difference;
}

CONST VOID *InternalMemScanMem8(CONST VOID *Buffer, UINTN Length, UINT8 Value) {
  CONST UINT8 *At = (CONST UINT8 *)Buffer;
  __asm__ volatile("repne scasb" : "+D"(At), "+c"(Length) : "a"(Value) : "memory", "cc");
  return At[-1] == Value ? At - 1 : nullptr;
}

CONST VOID *InternalMemScanMem16(CONST VOID *Buffer, UINTN Count, UINT16 Value) {
  CONST UINT16 *At = (CONST UINT16 *)Buffer;
  __asm__ volatile("repne scasw" : "+D"(At), "+c"(Count) : "a"(Value) : "memory", "cc");
  return At[-1] == Value ? At - 1 : nullptr;
}

CONST VOID *InternalMemScanMem32(CONST VOID *Buffer, UINTN Count, UINT32 Value) {
  CONST UINT32 *At = (CONST UINT32 *)Buffer;
  __asm__ volatile("repne scasl" : "+D"(At), "+c"(Count) : "a"(Value) : "memory", "cc");
  return At[-1] == Value ? At - 1 : nullptr;
}

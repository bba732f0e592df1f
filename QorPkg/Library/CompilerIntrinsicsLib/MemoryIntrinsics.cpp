// The four memory functions compilers emit calls to, written with the string instructions so
// that the compiler cannot turn them back into calls to themselves.
#include <Base.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  void *Result = Destination;
  __asm__ volatile("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
  return Result;
}

void *memset(void *Buffer, int Value, UINTN Length) {
  void *Result = Buffer;
  __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(Value) : "memory");
  return Result;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To <= From || To >= From + Length) {
    return memcpy(Destination, Source, Length);
  }
  // Overlap with the destination above the source: copy backwards.
  To += Length - 1;
  From += Length - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  return Destination;
}

int memcmp(const void *Left, const void *Right, UINTN Length) {
  const UINT8 *L = (const UINT8 *)Left;
  const UINT8 *R = (const UINT8 *)Right;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (L[Index] != R[Index]) {
      return (int)L[Index] - (int)R[Index];
    }
  }
  return 0;
}

}  // extern "C"

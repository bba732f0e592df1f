// Fuzzes how type turns file bytes into text, chunk by chunk, in both encodings: the text is what
// the character-at-a-time reference renders, stays within the room the command gives it, holds no
// NUL and no control character but CR and LF, and every line feed comes with its carriage return.
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../Level3Commands.h"
#include "TypeRenderReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 || Size > 16384) {
    return 0;
  }
  BOOLEAN Ucs2 = Data[0] & 1;
  // The rest is cut into chunks whose length the next bits pick: small ones split CR LF pairs,
  // the others fall around the 64-byte steps and their 80-byte reads, or are whole chunks.
  constexpr UINTN ChunkSizes[] = {7, 63, 64, 79, 80, 81, 145, 4096};
  UINTN ChunkSize = ChunkSizes[(Data[0] >> 1) & 7];
  CHAR16 Previous = 0;
  CHAR16 ReferencePrevious = 0;
  CHAR16 Last = 0;
  for (size_t Offset = 1; Offset < Size; Offset += ChunkSize) {
    UINTN Length = Size - Offset < ChunkSize ? Size - Offset : ChunkSize;
    std::vector<CHAR16> Out(2 * Length + 1, 0xFFFF);
    UINTN Used = TypeRenderChunk(Data + Offset, Length, Ucs2, &Previous, Out.data());
    if (Used > 2 * Length || Out[2 * Length] != 0xFFFF) {
      __builtin_trap();
    }
    if (std::vector<CHAR16>(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(Used)) !=
            typetest::ReferenceRender(Data + Offset, Length, Ucs2, ReferencePrevious) ||
        Previous != ReferencePrevious) {
      __builtin_trap();
    }
    for (UINTN Index = 0; Index < Used; Index++) {
      CHAR16 Char = Out[Index];
      if (Char == 0 || (Char < 0x20 && Char != u'\r' && Char != u'\n') || (!Ucs2 && Char > 0x7E)) {
        __builtin_trap();
      }
      if (Char == u'\n' && Last != u'\r') {
        __builtin_trap();
      }
      Last = Char;
    }
  }
  return 0;
}

// Fuzzes how type turns file bytes into text, chunk by chunk, in both encodings: the output stays
// within the room the command gives it, holds no NUL and no control character but CR and LF, and
// every line feed comes with its carriage return; ASCII text is rendered as a character-by-
// character reference renders it.
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../Level3Commands.h"

namespace {

// ASCII as type shows it, one character at a time.
std::vector<CHAR16> ReferenceAscii(const uint8_t *Bytes, size_t Size, CHAR16 &Previous) {
  std::vector<CHAR16> Out;
  for (size_t Index = 0; Index < Size; Index++) {
    CHAR16 Char = Bytes[Index];
    if (Char == u'\n') {
      if (Previous != u'\r') {
        Out.push_back(u'\r');
      }
      Out.push_back(u'\n');
    } else if (Char == u'\r') {
      Out.push_back(u'\r');
    } else {
      Out.push_back(Char < 0x20 || Char > 0x7E ? u'.' : Char);
    }
    Previous = Char;
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 || Size > 16384) {
    return 0;
  }
  BOOLEAN Ucs2 = Data[0] & 1;
  // The rest is cut into chunks whose length the second bit picks (small ones split CR LF pairs).
  UINTN ChunkSize = (Data[0] & 2) ? 4096 : 7;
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
    if (!Ucs2 && std::vector<CHAR16>(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(Used)) !=
                     ReferenceAscii(Data + Offset, Length, ReferencePrevious)) {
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

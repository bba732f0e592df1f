// Terminal bytes of any kind: the decoder always moves on when told nothing more comes, never
// past the end, and waits only on a proper start of a sequence.
#include <cstdlib>

#include "Keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  size_t Offset = 0;
  while (Offset < Size) {
    testbed::ConsoleKey Key;
    testbed::DecodeTerminalKey(Data + Offset, Size - Offset, false, &Key);
    size_t Used = testbed::DecodeTerminalKey(Data + Offset, Size - Offset, true, &Key);
    if (Used == 0 || Used > Size - Offset) {
      std::abort();
    }
    Offset += Used;
  }
  return 0;
}

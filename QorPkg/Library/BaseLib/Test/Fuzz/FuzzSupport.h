// Shared by the base library's fuzz targets: fuzz bytes as terminated UCS-2 and ASCII text, and
// assertion failures turned into crashes so that the fuzzer reports them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include <Base.h>
#include <Testbed/Devices.h>

namespace basefuzz {

// Every two bytes make one character; a terminator is appended.
inline std::vector<CHAR16> Ucs2(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Text(Size / 2 + 1, 0);
  if (Size >= 2) {
    std::memcpy(Text.data(), Data, (Size / 2) * 2);
  }
  return Text;
}

inline std::vector<CHAR8> Ascii(const uint8_t *Data, size_t Size) {
  std::vector<CHAR8> Text(Data, Data + Size);
  Text.push_back(0);
  return Text;
}

inline void AbortOnAssertion() {
  testbed::devices::SetDeadLoopHandler([] { std::abort(); });
  testbed::devices::SetBreakpointHandler([] { std::abort(); });
}

}  // namespace basefuzz

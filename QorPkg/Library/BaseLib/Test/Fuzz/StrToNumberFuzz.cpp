// Text to integers: no assertion, and the end pointer stays inside the text.
#include <Library/BaseLib.h>

#include "FuzzSupport.h"

// Feeds the same fuzz bytes to the number converters as UCS-2 and as ASCII text, and aborts when a
// successful call leaves its end pointer beyond the terminator.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  basefuzz::AbortOnAssertion();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Wide = basefuzz::Ucs2(Data, Size);
  std::vector<CHAR8> Narrow = basefuzz::Ascii(Data, Size);
  CHAR16 *WideEnd;
  CHAR8 *NarrowEnd;
  UINT64 Value;
  UINTN Native;
  if (StrDecimalToUint64S(Wide.data(), &WideEnd, &Value) == RETURN_SUCCESS && WideEnd > &Wide.back()) std::abort();
  if (StrHexToUintnS(Wide.data(), &WideEnd, &Native) == RETURN_SUCCESS && WideEnd > &Wide.back()) std::abort();
  if (AsciiStrDecimalToUintnS(Narrow.data(), &NarrowEnd, &Native) == RETURN_SUCCESS && NarrowEnd > &Narrow.back()) std::abort();
  if (AsciiStrHexToUint64S(Narrow.data(), &NarrowEnd, &Value) == RETURN_SUCCESS && NarrowEnd > &Narrow.back()) std::abort();
  StrHexToUint64(Wide.data());
  AsciiStrDecimalToUint64(Narrow.data());
  UINT8 Bytes[64];
  // The mask makes the length even and at most 126 characters, so at most 63 bytes go into the
  // 64-byte buffer. It wraps rather than caps: 130 characters become 2.
  StrHexToByteArray(Wide.data(), (Wide.size() - 1) & ~(size_t)1 & 127, Bytes, sizeof(Bytes));
  return 0;
}

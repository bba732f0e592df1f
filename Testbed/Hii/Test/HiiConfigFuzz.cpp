// Fuzz target: configuration strings come from drivers and the form browser. A request that
// converts must give a response that converts back to the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "HiiConfigString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace testbed::hii;
  // Each input byte is one character: the syntax is ASCII, and plain-text seeds stay readable.
  std::u16string text(data, data + size);
  UINT8 block[64];
  for (size_t i = 0; i < sizeof block; i++) block[i] = static_cast<UINT8>(i * 7 + 3);
  std::u16string response;
  size_t progress;
  if (BlockToConfigText(text, block, sizeof block, response, progress) == EFI_SUCCESS) {
    UINT8 back[64];
    std::memcpy(back, block, sizeof back);
    UINTN backSize = sizeof back;
    if (ConfigToBlockText(response, back, &backSize, progress) != EFI_SUCCESS) abort();
    if (std::memcmp(back, block, sizeof back) != 0) abort();
  } else if (progress > text.size()) {
    abort();
  }
  UINT8 out[64];
  UINTN outSize = sizeof out;
  EFI_STATUS s = ConfigToBlockText(text, out, &outSize, progress);
  if (progress > text.size() || (s == EFI_BUFFER_TOO_SMALL && outSize <= sizeof out)) abort();
  return 0;
}

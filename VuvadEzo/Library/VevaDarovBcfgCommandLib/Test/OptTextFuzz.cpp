// Fuzzes the reading of the "-opt" text: words and numbers of any kind. Whatever it points at
// lies inside the text, the position is below the order's length and the key count matches the
// key data.
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../Bcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 || Size > 4096) {
    return 0;
  }
  UINTN OrderCount = Data[0];
  std::vector<CHAR16> Text;
  for (size_t Index = 1; Index + 1 < Size; Index += 2) {
    CHAR16 Char = static_cast<CHAR16>(Data[Index] | Data[Index + 1] << 8);
    if (Char == 0) {
      break;
    }
    Text.push_back(Char);
  }
  Text.push_back(0);
  const CHAR16 *Begin = Text.data();
  const CHAR16 *End = Begin + Text.size();
  auto Inside = [&](const CHAR16 *Pointer) { return Pointer >= Begin && Pointer < End; };
  BCFG_OPT_TEXT Parsed;
  BcfgParseOptText(Begin, OrderCount, &Parsed);
  if (Parsed.Error == BcfgOptTextBadIndex) {
    return 0;
  }
  if (Parsed.Position >= OrderCount) {
    __builtin_trap();
  }
  if (Parsed.Error == BcfgOptTextBadWord) {
    if (!Inside(Parsed.ErrorText)) {
      __builtin_trap();
    }
    return 0;
  }
  switch (Parsed.Kind) {
    case BcfgOptTextData:
      if (!Inside(Parsed.Word) || Parsed.Word + Parsed.WordLength + 1 >= End || Parsed.Word[-1] != u'"' ||
          Parsed.Word[Parsed.WordLength] != u'"') {
        __builtin_trap();
      }
      break;
    case BcfgOptTextFile:
      if (!Inside(Parsed.Word)) {
        __builtin_trap();
      }
      break;
    case BcfgOptTextHotKey:
      if (Parsed.KeyCount != (Parsed.KeyData >> 30) || Parsed.KeyCount > BCFG_MAX_HOT_KEYS) {
        __builtin_trap();
      }
      break;
  }
  return 0;
}

// Path clean-up: no assertion, the path never grows, and the result has no "/" and no doubled
// backslash.
#include <Library/BaseLib.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  basefuzz::AbortOnAssertion();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // The interesting characters are few: map each byte onto them.
  static const CHAR16 Alphabet[] = {u'\\', u'/', u'.', u'.', u'a', u':', u'b', u'\\'};
  std::vector<CHAR16> Path(Size + 1, 0);
  for (size_t Index = 0; Index < Size; Index++) {
    Path[Index] = Alphabet[Data[Index] % 8];
  }
  UINTN Before = StrLen(Path.data());
  std::vector<CHAR16> Stripped = Path;
  PathStripLastItem(Stripped.data());
  if (PathCleanUpDots(Path.data()) != Path.data()) {
    std::abort();
  }
  UINTN After = StrLen(Path.data());
  if (After > Before) {
    std::abort();
  }
  for (UINTN Index = 0; Index < After; Index++) {
    if (Path[Index] == u'/' || (Path[Index] == u'\\' && Path[Index + 1] == u'\\')) {
      std::abort();
    }
  }
  return 0;
}

// GUID text: no assertion and no read past the terminator (the address sanitizer checks the
// text's bounds); a parsed GUID prints back as the text it came from.
#include <cstdio>

#include <Library/BaseLib.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  basefuzz::AbortOnAssertion();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Text = basefuzz::Ucs2(Data, Size);
  GUID Guid;
  if (StrParseGuid(Text.data(), &Guid) != RETURN_SUCCESS) {
    return 0;
  }
  char Printed[40];
  std::snprintf(Printed, sizeof(Printed), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  for (size_t Index = 0; Index < 36; Index++) {
    CHAR16 Char = Text[Index];
    if (Char >= u'a' && Char <= u'f') {
      Char = CHAR16(Char - u'a' + u'A');
    }
    if (Char != CHAR16(Printed[Index])) {
      std::abort();
    }
  }
  return 0;
}

// IPv4 text: no assertion, the end pointer inside the text, a prefix of at most 32, and a whole
// ASCII text accepted exactly when inet_pton accepts it (leaving out the documented
// divergences: octets with leading zeros and "/P" prefixes).
#include <arpa/inet.h>

#include <string>

#include <Library/BaseLib.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  basefuzz::AbortOnAssertion();
  return 0;
}

static bool HasLeadingZero(const std::string &Text) {
  for (size_t Index = 0; Index + 1 < Text.size(); Index++) {
    if (Text[Index] == '0' && Text[Index + 1] >= '0' && Text[Index + 1] <= '9' && (Index == 0 || Text[Index - 1] == '.')) {
      return true;
    }
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<CHAR8> Ascii = basefuzz::Ascii(Data, Size);
  std::string Text(Ascii.data());
  std::vector<CHAR16> Wide(Text.begin(), Text.end());
  Wide.push_back(0);
  IPv4_ADDRESS Address;
  UINT8 Prefix = 0;
  CHAR16 *End = nullptr;
  bool Ours = StrToIp4Address(Wide.data(), &End, &Address, &Prefix) == RETURN_SUCCESS;
  if (Ours && (End < Wide.data() || End > &Wide.back() || (Prefix > 32 && Prefix != 0xFF))) {
    std::abort();
  }
  if (Text.find('/') != std::string::npos || HasLeadingZero(Text)) {
    return 0;
  }
  UINT8 Expected[4];
  bool Theirs = inet_pton(AF_INET, Text.c_str(), Expected) == 1;
  bool Whole = Ours && *End == 0;
  if (Whole != Theirs || (Theirs && std::memcmp(Expected, Address.Addr, 4) != 0)) {
    std::abort();
  }
  return 0;
}

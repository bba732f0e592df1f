// IPv6 text: no assertion, the end pointer inside the text, a prefix of at most 128, and a whole
// ASCII text accepted exactly when inet_pton accepts it (leaving out the documented
// divergences: groups with a "0x" prefix, "/P" prefixes and the dotted IPv4 tail form).
#include <arpa/inet.h>

#include <string>

#include <Library/BaseLib.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  basefuzz::AbortOnAssertion();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<CHAR8> Ascii = basefuzz::Ascii(Data, Size);
  std::string Text(Ascii.data());
  std::vector<CHAR16> Wide(Text.begin(), Text.end());
  Wide.push_back(0);
  IPv6_ADDRESS Address;
  UINT8 Prefix = 0;
  CHAR16 *End = nullptr;
  bool Ours = StrToIp6Address(Wide.data(), &End, &Address, &Prefix) == RETURN_SUCCESS;
  if (Ours && (End < Wide.data() || End > &Wide.back() || (Prefix > 128 && Prefix != 0xFF))) {
    std::abort();
  }
  if (Text.find_first_of("xX/.") != std::string::npos) {
    return 0;
  }
  UINT8 Expected[16];
  bool Theirs = inet_pton(AF_INET6, Text.c_str(), Expected) == 1;
  bool Whole = Ours && *End == 0;
  if (Whole != Theirs || (Theirs && std::memcmp(Expected, Address.Addr, 16) != 0)) {
    std::abort();
  }
  return 0;
}

// The older release's ASCII address parsers over arbitrary text: they must stop at the
// terminator, and an accepted IPv4 text holds only digits and dots and reads back from its
// printed form as the same address.
#include <Library/NetLib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  Text = Text.substr(0, Text.find('\0'));
  EFI_IPv4_ADDRESS Ip4;
  if (NetLibAsciiStrToIp4(Text.c_str(), &Ip4) == EFI_SUCCESS) {
    char Printed[16];
    std::snprintf(Printed, sizeof(Printed), "%u.%u.%u.%u", Ip4.Addr[0], Ip4.Addr[1], Ip4.Addr[2], Ip4.Addr[3]);
    // Only digits and dots were accepted, and the printed form reads back as the same address.
    if (Text.find_first_not_of("0123456789.") != std::string::npos) {
      __builtin_trap();
    }
    EFI_IPv4_ADDRESS Again;
    if (NetLibAsciiStrToIp4(Printed, &Again) != EFI_SUCCESS || std::memcmp(&Again, &Ip4, sizeof(Ip4)) != 0) {
      __builtin_trap();
    }
  }
  EFI_IPv6_ADDRESS Ip6;
  NetLibAsciiStrToIp6(Text.c_str(), &Ip6);
  return 0;
}

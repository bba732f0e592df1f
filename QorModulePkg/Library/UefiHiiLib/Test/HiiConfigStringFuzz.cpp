// The configuration-string parsers on arbitrary text: header matching (with the name and GUID
// the input's first bytes give), sub-string comparison at arbitrary start and stop texts, and
// lower-casing in place. The input is read as UCS-2; NUL characters split it into parts.
#include <Uefi.h>
#include <Library/HiiLib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HiiFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < sizeof(EFI_GUID)) return 0;
  hiilib::fuzz::UseHeapPool();
  EFI_GUID Guid;
  std::memcpy(&Guid, Data, sizeof(Guid));
  std::vector<std::u16string> Parts(1);
  for (size_t Offset = sizeof(Guid); Offset + 1 < Size; Offset += 2) {
    char16_t Char = static_cast<char16_t>(Data[Offset] | (Data[Offset + 1] << 8));
    if (Char == 0) {
      Parts.emplace_back();
    } else {
      Parts.back().push_back(Char);
    }
  }
  while (Parts.size() < 4) Parts.emplace_back();
  const CHAR16 *Header = Parts[0].c_str();
  HiiConfigHdrMatches(Header, &Guid, Parts[1].c_str());
  HiiConfigHdrMatches(Header, nullptr, Parts[1].c_str());
  HiiConfigHdrMatches(Header, &Guid, nullptr);
  HiiCompareSubString(Header, Parts[1].c_str(), Parts[2].c_str(), Parts[3].c_str());
  std::u16string Copy = Parts[0];
  HiiLowercaseConfigString(Copy.data());
  if (Copy.size() != Parts[0].size()) __builtin_trap();
  return 0;
}

// Fuzzes the walk over a driver's exported package list that finds its form set of the
// driver-health class: whatever the bytes, it reads inside them (ASan checks each access) and a
// GUID it finds is one of a form-set opcode there.
#include <Uefi.h>

#include <Guid/HiiPlatformSetupFormset.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../repairdesk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<UINT8> Copy(Data, Data + Size);  // exactly Size bytes, so any overrun is seen
  EFI_GUID Found;
  if (FindDriverHealthFormset(Copy.data(), Copy.size(), &Found) == EFI_SUCCESS) {
    bool Inside = false;
    for (size_t At = 0; At + sizeof(EFI_GUID) <= Size && !Inside; At++) {
      Inside = std::memcmp(Data + At, &Found, sizeof(EFI_GUID)) == 0;
    }
    if (!Inside) __builtin_trap();
  }
  return 0;
}

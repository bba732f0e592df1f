// Host only, for fuzz targets: pool services over malloc, so that the sanitizers see every
// overrun and leak of pool memory, and fuzzed bytes as UCS-2 text cut into words.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testbed::test {

inline EFI_STATUS EFIAPI MallocAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size != 0 ? Size : 1);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

inline EFI_STATUS EFIAPI MallocFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Points the boot services' AllocatePool and FreePool at the two above.
inline void UseMallocPool(EFI_BOOT_SERVICES *BootServices) {
  BootServices->AllocatePool = MallocAllocatePool;
  BootServices->FreePool = MallocFreePool;
}

// The UCS-2 characters of Size fuzzed bytes (an odd last byte is dropped).
inline std::vector<CHAR16> Ucs2FromBytes(const uint8_t *Data, size_t Size) {
  std::vector<CHAR16> Text(Size / 2);
  if (!Text.empty()) {
    std::memcpy(Text.data(), Data, Text.size() * sizeof(CHAR16));
  }
  return Text;
}

// Copies Text into Storage with a NUL at the end and cuts it into words at every NUL character:
// Words point into Storage (so keep it alive). There is always at least one word.
inline void SplitAtNul(const std::vector<CHAR16> &Text, std::vector<CHAR16> &Storage,
                       std::vector<const CHAR16 *> &Words) {
  Storage = Text;
  Storage.push_back(0);
  Words.clear();
  for (size_t Start = 0; Start < Storage.size();) {
    Words.push_back(Storage.data() + Start);
    Start += std::char_traits<CHAR16>::length(Storage.data() + Start) + 1;
  }
}

}  // namespace testbed::test

// ValidateMemoryTypeInfo over fuzzed variable contents, in a malloc block of exactly their size:
// nothing is read outside it, and an accepted list ends with type 15 after types of 14 at most.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../DxeIpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  uint8_t *Copy = static_cast<uint8_t *>(std::malloc(Size != 0 ? Size : 1));
  std::memcpy(Copy, Data, Size);
  if (ValidateMemoryTypeInfo(Size != 0 ? Copy : nullptr, Size)) {
    if (Size == 0 || Size % 8 != 0) std::abort();
    for (size_t At = 0; At < Size; At += 8) {
      uint32_t Type;
      std::memcpy(&Type, Copy + At, 4);
      if (At + 8 == Size ? Type != 15 : Type > 14) std::abort();
    }
  }
  std::free(Copy);
  return 0;
}

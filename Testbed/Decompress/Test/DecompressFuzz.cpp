// The decompress protocol on arbitrary streams: GetInfo, then Decompress into a destination and a
// scratch area of exactly the sizes it answered (the sanitizers see any access outside them).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TestbedDecompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<UINT8> Source(Data, Data + Size);
  UINT32 Destination = 0;
  UINT32 Scratch = 0;
  if (testbed::gDecompress.GetInfo(&testbed::gDecompress, Source.data(), static_cast<UINT32>(Size), &Destination,
                                   &Scratch) != EFI_SUCCESS ||
      Destination > (1u << 22)) {
    return 0;
  }
  std::vector<UINT8> Out(Destination);
  std::vector<UINT8> Work(Scratch);
  testbed::gDecompress.Decompress(&testbed::gDecompress, Source.data(), static_cast<UINT32>(Size), Out.data(),
                                  Destination, Work.data(), Scratch);
  return 0;
}

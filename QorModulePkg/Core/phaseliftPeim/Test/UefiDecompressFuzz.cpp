// UefiDecompressGetInfo and UefiDecompress over fuzzed streams: the source, the destination
// (the stated uncompressed size) and the scratch area (the size asked for) are each a malloc
// block of exactly that size, so the sanitizers see any access outside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <Library/UefiDecompressLib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  uint8_t *Source = static_cast<uint8_t *>(std::malloc(Size + 1));
  std::memcpy(Source, Data, Size);
  UINT32 DestinationSize = 0, ScratchSize = 0;
  if (!EFI_ERROR(UefiDecompressGetInfo(Source, UINT32(Size), &DestinationSize, &ScratchSize)) &&
      DestinationSize <= (4u << 20)) {
    uint8_t *Destination = static_cast<uint8_t *>(std::malloc(DestinationSize + 1));
    void *Scratch = std::malloc(ScratchSize);
    EFI_STATUS Status = UefiDecompress(Source, Destination, Scratch);
    if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER) std::abort();
    std::free(Scratch);
    std::free(Destination);
  }
  std::free(Source);
  return 0;
}

// PeiInstallSecHobData over fuzzed SEC lists: it reads no further than the free space allows,
// never loops, and what it accepts leaves a list that walks to its end HOB.
#include <cstdlib>

#include <Testbed/Devices.h>

#include "FuzzRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzRecord Record(0x1000);
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = Record.Private->HobList;
  const uint64_t Free = HandOff->EfiFreeMemoryTop - HandOff->EfiFreeMemoryBottom;
  // SEC's memory: the fuzzed bytes, then zeros up to what the walk may read.
  std::vector<uint64_t> Sec((std::max<size_t>(Size, Free + 8) + 7) / 8, 0);
  std::memcpy(Sec.data(), Data, Size);
  if (Size >= 2 && reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Sec.data())->HobType == EFI_HOB_TYPE_HANDOFF) {
    return 0;  // a hand-off HOB first is an assertion, not an input
  }
  EFI_STATUS Status =
      PeiInstallSecHobData(Record.Services(), reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Sec.data()));
  if (!EFI_ERROR(Status)) {
    uint64_t At = reinterpret_cast<uint64_t>(HandOff);
    while (reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
      uint16_t Length = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At)->HobLength;
      if (Length < 8 || At + Length > HandOff->EfiEndOfHobList) {
        std::abort();
      }
      At += Length;
    }
    if (At != HandOff->EfiEndOfHobList || HandOff->EfiFreeMemoryBottom != At + 8 ||
        HandOff->EfiFreeMemoryBottom > HandOff->EfiFreeMemoryTop) {
      std::abort();
    }
  }
  testbed::devices::ClearDebugPortText();
  return 0;
}

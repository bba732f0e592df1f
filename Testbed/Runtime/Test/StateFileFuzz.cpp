// The state file decoder on arbitrary bytes: it must reject or decode, and what it decodes must
// encode back to the same bytes.
#include <cstdlib>
#include <cstring>

#include "StateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  testbed::MachineState State;
  if (testbed::DecodeMachineState(Data, Size, &State) == EFI_SUCCESS) {
    std::vector<uint8_t> Again = testbed::EncodeMachineState(State);
    if (Again.size() != Size || std::memcmp(Again.data(), Data, Size) != 0) {
      std::abort();
    }
  }
  return 0;
}

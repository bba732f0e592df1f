// Sequences of MtrrSetMemoryAttribute calls (current release) checked against the oracle of
// MtrrTestMachine.h, written apart from the library: the type every address must have is the type
// of the last accepted request covering it, read back from the model's registers with the
// processor's own rules. A refused request must leave every register as it was.
#include <Library/MtrrLib.h>

#include <TestSupport/FuzzMachine.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "MtrrTestMachine.h"

using namespace mtrrtest;

namespace {

constexpr unsigned kWidth = 36;
constexpr uint64_t kTop = 1ull << kWidth, kOneMegabyte = 1ull << 20;
constexpr MTRR_MEMORY_CACHE_TYPE kTypes[] = {CacheUncacheable, CacheWriteCombining, CacheWriteThrough,
                                             CacheWriteProtected, CacheWriteBack};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  const unsigned VariableCount = 4 + (Data[0] & 7);
  const uint64_t DefaultType = (Data[0] & 8) ? 6 : 0;
  StartProcessor(kWidth, VariableCount);
  StartMtrrs(DefaultType, 6);
  std::vector<Request> Accepted;
  for (size_t At = 1; At + 5 <= Size && Accepted.size() < 24; At += 5) {
    const unsigned Shift = 12 + Data[At] % 24;
    const uint64_t Base = (((uint64_t)Data[At + 1] | (uint64_t)Data[At + 2] << 8) << Shift) & (kTop - 1);
    const uint64_t Length = ((uint64_t)(Data[At + 3] & 0x3F) + 1) << (12 + (Data[At + 3] >> 6) * 6 + Data[At] % 8);
    const MTRR_MEMORY_CACHE_TYPE Type = kTypes[Data[At + 4] % 5];
    if (Base < kOneMegabyte) {
      continue;  // the fixed ranges have their own tests
    }
    const std::vector<uint64_t> Before = AllRegisters(VariableCount);
    const RETURN_STATUS Status = MtrrSetMemoryAttribute(Base, Length, Type);
    if (Status == RETURN_SUCCESS) {
      testbed::test::FuzzCheck(Length <= kTop - Base);
      Accepted.push_back({Base, Length, Type});
    } else {
      testbed::test::FuzzCheck(Status == RETURN_OUT_OF_RESOURCES || Status == RETURN_UNSUPPORTED);
      testbed::test::FuzzCheck(Status != RETURN_UNSUPPORTED || Length > kTop - Base);
      testbed::test::FuzzCheck(AllRegisters(VariableCount) == Before);
    }
    testbed::test::FuzzCheck(dev::MtrrFaults().empty());
  }
  testbed::test::FuzzCheck(FirstWrongAddress(Accepted, DefaultType, VariableCount, kWidth) == ~0ull);
  // The fixed ranges were never asked for.
  for (uint32_t Msr : kFixedMsrs) {
    testbed::test::FuzzCheck(dev::ReadMsr(Msr) == kWriteBackAll);
  }
  return 0;
}

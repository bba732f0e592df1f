// Sequences of MtrrSetMemoryAttribute calls (current release) checked against an oracle written
// apart from the library: the type every address must have is the type of the last accepted
// request covering it (the default type where none does); the oracle reads that type back from
// the model's registers with the processor's own rules (a variable MTRR matches when the address
// and its base agree under its mask; UC wins, WT wins over WB, any other mix of types is
// undefined). A refused request must leave every register as it was.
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

struct Request {
  uint64_t Base, Length;
  uint64_t Type;
};

// The type the registers give Address, or 0xFF when the MTRRs that match it disagree in a way
// the processor leaves undefined.
uint64_t RegisterType(uint64_t Address, unsigned VariableCount) {
  const uint64_t DefType = dev::ReadMsr(kDefType);
  if ((DefType & 0x800) == 0) {
    return 0;
  }
  bool Matched = false;
  uint64_t Type = 0;
  for (unsigned Index = 0; Index < VariableCount; Index++) {
    const uint64_t Base = dev::ReadMsr(0x200 + 2 * Index), Mask = dev::ReadMsr(0x201 + 2 * Index);
    const uint64_t AddressMask = Mask & (kTop - 1) & ~0xFFFull;
    if ((Mask & 0x800) == 0 || (Address & AddressMask) != (Base & AddressMask)) {
      continue;
    }
    const uint64_t This = Base & 0xFF;
    if (!Matched) {
      Type = This;
      Matched = true;
    } else if (This == 0 || Type == 0) {
      Type = 0;
    } else if ((This == 4 && Type == 6) || (This == 6 && Type == 4)) {
      Type = 4;
    } else if (This != Type) {
      return 0xFF;
    }
  }
  return Matched ? Type : (DefType & 0x7);
}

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
  // Every segment between two boundaries of a request or an MTRR has one type: its first byte
  // and its last page tell.
  std::set<uint64_t> Points = {kOneMegabyte, kTop - 0x1000};
  for (const Request &R : Accepted) {
    Points.insert(R.Base);
    Points.insert(R.Base + R.Length);
  }
  for (unsigned Index = 0; Index < VariableCount; Index++) {
    const uint64_t Mask = dev::ReadMsr(0x201 + 2 * Index);
    if ((Mask & 0x800) != 0) {
      const uint64_t Base = dev::ReadMsr(0x200 + 2 * Index) & (kTop - 1) & ~0xFFFull;
      Points.insert(Base);
      Points.insert(Base + ((~Mask & (kTop - 1)) | 0xFFF) + 1);
    }
  }
  for (uint64_t Point : Points) {
    for (uint64_t Address : {Point, Point - 0x1000}) {
      if (Address < kOneMegabyte || Address >= kTop) {
        continue;
      }
      uint64_t Expected = DefaultType;
      for (const Request &R : Accepted) {
        if (Address >= R.Base && Address - R.Base < R.Length) {
          Expected = R.Type;
        }
      }
      testbed::test::FuzzCheck(RegisterType(Address, VariableCount) == Expected);
    }
  }
  // The fixed ranges were never asked for.
  for (uint32_t Msr : kFixedMsrs) {
    testbed::test::FuzzCheck(dev::ReadMsr(Msr) == kWriteBackAll);
  }
  return 0;
}

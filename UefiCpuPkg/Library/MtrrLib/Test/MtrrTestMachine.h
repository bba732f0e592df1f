// The processor the MTRR tests run on: MTRRs in CPUID, the model's MtrrCap, a physical address
// width, and helpers over the model's registers.
#pragma once

#include <Library/MtrrLib.h>
#include <Testbed/Devices.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <vector>

namespace mtrrtest {

namespace dev = testbed::devices;

constexpr uint32_t kDefType = 0x2FF;
constexpr uint64_t kWriteBackAll = 0x0606060606060606ull;
constexpr uint32_t kFixedMsrs[11] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};

inline void StartProcessor(unsigned Width = 36, unsigned VariableCount = 8) {
  dev::ResetDevices();
  dev::CpuidResult One = dev::Cpuid(1, 0);
  One.Edx |= 1u << 12;
  dev::SetCpuid(1, 0, One);
  dev::SetCpuid(0x80000000, 0, {0x80000008, 0, 0, 0});
  dev::SetCpuid(0x80000008, 0, {Width, 0, 0, 0});
  dev::SetMtrrCapability({VariableCount, true});
}

// Default type, E and FE, every fixed range of one type; no variable MTRRs. Written straight
// into the model, then the log cleared.
inline void StartMtrrs(uint64_t DefaultType, uint64_t FixedType) {
  dev::WriteMsr(kDefType, DefaultType | 0xC00);
  for (uint32_t Msr : kFixedMsrs) {
    dev::WriteMsr(Msr, 0x0101010101010101ull * FixedType);
  }
  dev::ClearMtrrLog();
}

inline void PutVariable(unsigned Index, uint64_t Base, uint64_t Length, uint64_t Type, unsigned Width = 36) {
  const uint64_t Valid = ((1ull << Width) - 1) & ~0xFFFull;
  dev::WriteMsr(0x200 + 2 * Index, (Base & Valid) | Type);
  dev::WriteMsr(0x201 + 2 * Index, (~(Length - 1) & Valid) | 0x800);
}

struct Pair {
  uint64_t Base, Mask;
  auto operator<=>(const Pair &) const = default;
};

// The valid variable pairs, in register order.
inline std::vector<Pair> ValidPairs(unsigned VariableCount = 8) {
  std::vector<Pair> Out;
  for (unsigned Index = 0; Index < VariableCount; Index++) {
    uint64_t Mask = dev::ReadMsr(0x201 + 2 * Index);
    if ((Mask & 0x800) != 0) {
      Out.push_back({dev::ReadMsr(0x200 + 2 * Index), Mask});
    }
  }
  return Out;
}

inline std::vector<Pair> SortedPairs(unsigned VariableCount = 8) {
  std::vector<Pair> Out = ValidPairs(VariableCount);
  std::sort(Out.begin(), Out.end());
  return Out;
}

inline std::vector<uint64_t> AllRegisters(unsigned VariableCount = 8) {
  std::vector<uint64_t> Out = {dev::ReadMsr(kDefType)};
  for (uint32_t Msr : kFixedMsrs) {
    Out.push_back(dev::ReadMsr(Msr));
  }
  for (unsigned Index = 0; Index < 2 * VariableCount; Index++) {
    Out.push_back(dev::ReadMsr(0x200 + Index));
  }
  return Out;
}

}  // namespace mtrrtest

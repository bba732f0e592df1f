// The processor the MTRR tests run on: MTRRs in CPUID, the model's MtrrCap, a physical address
// width, and helpers over the model's registers.
#pragma once

#include <Library/MtrrLib.h>
#include <Testbed/Devices.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <set>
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

// The type the registers give Address (at 1 MiB or above), read with the processor's own rules,
// apart from the library: a variable MTRR matches when the address and its base agree under its
// mask; UC wins, WT wins over WB; 0xFF when the matching MTRRs mix types in a way the processor
// leaves undefined; the default type where none matches.
inline uint64_t RegisterType(uint64_t Address, unsigned VariableCount, unsigned Width) {
  const uint64_t DefType = dev::ReadMsr(kDefType);
  if ((DefType & 0x800) == 0) {
    return 0;
  }
  const uint64_t Top = 1ull << Width;
  bool Matched = false;
  uint64_t Type = 0;
  for (unsigned Index = 0; Index < VariableCount; Index++) {
    const uint64_t Base = dev::ReadMsr(0x200 + 2 * Index), Mask = dev::ReadMsr(0x201 + 2 * Index);
    const uint64_t AddressMask = Mask & (Top - 1) & ~0xFFFull;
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

struct Request {
  uint64_t Base, Length;
  uint64_t Type;
};

// The oracle over a sequence of accepted requests above 1 MiB: every address must have the type
// of the last request covering it, the default type where none does. Every segment between two
// boundaries of a request or an MTRR has one type, so its first byte and its last page tell.
// Answers the first address whose registers disagree, or ~0 when none does. With
// UncacheableSpreads (the older release, whose subtractive way covers the excess of a rounded-up
// MTRR with UC MTRRs rather than with the default type, and where UC wins over any later
// request) an address may also read UC.
inline uint64_t FirstWrongAddress(const std::vector<Request> &Accepted, uint64_t DefaultType, unsigned VariableCount,
                                  unsigned Width, bool UncacheableSpreads = false) {
  const uint64_t Top = 1ull << Width, OneMegabyte = 1ull << 20;
  std::set<uint64_t> Points = {OneMegabyte, Top - 0x1000};
  for (const Request &R : Accepted) {
    Points.insert(R.Base);
    Points.insert(R.Base + R.Length);
  }
  for (unsigned Index = 0; Index < VariableCount; Index++) {
    const uint64_t Mask = dev::ReadMsr(0x201 + 2 * Index);
    if ((Mask & 0x800) != 0) {
      const uint64_t Base = dev::ReadMsr(0x200 + 2 * Index) & (Top - 1) & ~0xFFFull;
      Points.insert(Base);
      Points.insert(Base + ((~Mask & (Top - 1)) | 0xFFF) + 1);
    }
  }
  for (uint64_t Point : Points) {
    for (uint64_t Address : {Point, Point - 0x1000}) {
      if (Address < OneMegabyte || Address >= Top) {
        continue;
      }
      uint64_t Expected = DefaultType;
      for (const Request &R : Accepted) {
        if (Address >= R.Base && Address - R.Base < R.Length) {
          Expected = R.Type;
        }
      }
      const uint64_t Actual = RegisterType(Address, VariableCount, Width);
      if (Actual != Expected && !(UncacheableSpreads && Actual == 0)) {
        return Address;
      }
    }
  }
  return ~0ull;
}

}  // namespace mtrrtest

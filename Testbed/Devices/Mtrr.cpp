// The memory-type-range registers of the processor model, one set per processor: MtrrCap
// (read-only, the same on every processor), MtrrDefType, the variable base/mask pairs and the
// eleven fixed-range registers. Writes are checked as the
// processor checks them (reserved bits, undefined types, registers beyond VCNT): a faulting write
// is recorded and changes nothing. Every accepted write is logged with the state of the
// processor around it (CR0.CD, CR4.PGE, the interrupt flag, the cache flushes so far), so tests
// see the change bracket the firmware must put around it.
#include <cstdio>
#include <map>
#include <string>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

constexpr uint32_t kMtrrCap = 0xFE, kMtrrDefType = 0x2FF, kVariableBase = 0x200;
constexpr uint32_t kFixedMsrs[kFixedMtrrCount] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A,
                                                  0x26B, 0x26C, 0x26D, 0x26E, 0x26F};

struct MtrrRegisters {
  uint64_t DefType = 0;
  uint64_t Variable[2 * kMaximumVariableMtrrs] = {};
  uint64_t Fixed[kFixedMtrrCount] = {};
};

struct MtrrState {
  MtrrCapability Capability;
  std::vector<MtrrRegisters> Processors;  // by processor index, grown on first use
  std::vector<MtrrWrite> Writes;
  std::vector<std::string> Faults;
  std::map<uint32_t, unsigned> WriteCounts;
};

MtrrState &State() {
  static MtrrState Instance;
  return Instance;
}

// The calling processor's registers.
MtrrRegisters &Registers() {
  MtrrState &Mtrr = State();
  const unsigned Index = internal::CurrentProcessorIndex();
  if (Mtrr.Processors.size() <= Index) {
    Mtrr.Processors.resize(Index + 1);
  }
  return Mtrr.Processors[Index];
}

bool DefinedType(uint64_t Type) { return Type == 0 || Type == 1 || Type == 4 || Type == 5 || Type == 6; }

// Bits at and above the processor's physical address width are reserved in the variable pairs.
uint64_t AddressBitsAboveWidth() {
  CpuidResult Leaf = Cpuid(0x80000000, 0);
  unsigned Width = 36;
  if (Leaf.Eax >= 0x80000008) {
    Width = Cpuid(0x80000008, 0).Eax & 0xFF;
  }
  return Width >= 64 ? 0 : ~((1ull << Width) - 1);
}

// The register behind an MSR number, or nullptr when the MSR is none of the MTRRs (or a variable
// pair beyond VCNT, which the processor does not have).
uint64_t *Register(uint32_t Index, bool &IsMtrr) {
  MtrrState &Mtrr = State();
  MtrrRegisters &Own = Registers();
  IsMtrr = true;
  if (Index == kMtrrDefType) {
    return &Own.DefType;
  }
  for (unsigned At = 0; At < kFixedMtrrCount; At++) {
    if (kFixedMsrs[At] == Index) {
      return Mtrr.Capability.FixedRanges ? &Own.Fixed[At] : nullptr;
    }
  }
  if (Index >= kVariableBase && Index < kVariableBase + 2 * kMaximumVariableMtrrs) {
    const unsigned Pairs = Mtrr.Capability.VariableCount < kMaximumVariableMtrrs ? Mtrr.Capability.VariableCount
                                                                                 : kMaximumVariableMtrrs;
    return Index - kVariableBase < 2 * Pairs ? &Own.Variable[Index - kVariableBase] : nullptr;
  }
  IsMtrr = false;
  return nullptr;
}

// Why the processor refuses the value (empty: it takes it).
std::string Refusal(uint32_t Index, uint64_t Value) {
  if (Index == kMtrrDefType) {
    if ((Value & ~0xCFFull) != 0 || (Value & 0x300) != 0) {
      return "reserved bits";
    }
    return DefinedType(Value & 0xFF) ? "" : "undefined type";
  }
  if (Index >= kVariableBase && Index < 0x250) {
    const bool IsMask = ((Index - kVariableBase) & 1) != 0;
    const uint64_t Reserved = AddressBitsAboveWidth() | (IsMask ? 0x7FFull : 0xF00ull);
    if ((Value & Reserved) != 0) {
      return "reserved bits";
    }
    return IsMask || DefinedType(Value & 0xFF) ? "" : "undefined type";
  }
  for (unsigned Byte = 0; Byte < 8; Byte++) {
    if (!DefinedType((Value >> (8 * Byte)) & 0xFF)) {
      return "undefined type";
    }
  }
  return "";
}

void Fault(uint32_t Index, uint64_t Value, const std::string &Why) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "wrmsr 0x%X, 0x%llX: %s", Index, static_cast<unsigned long long>(Value),
                Why.c_str());
  State().Faults.push_back(Text);
}

}  // namespace

void SetMtrrCapability(MtrrCapability Capability) {
  internal::MachineGuard Lock;
  State().Capability = Capability;
}

MtrrCapability GetMtrrCapability() { return State().Capability; }

const std::vector<MtrrWrite> &MtrrWrites() { return State().Writes; }

unsigned MtrrWriteCount(uint32_t Index) {
  internal::MachineGuard Lock;
  auto It = State().WriteCounts.find(Index);
  return It == State().WriteCounts.end() ? 0 : It->second;
}

const std::vector<std::string> &MtrrFaults() { return State().Faults; }

void ClearMtrrLog() {
  internal::MachineGuard Lock;
  State().Writes.clear();
  State().Faults.clear();
  State().WriteCounts.clear();
}

namespace internal {

bool MtrrMsrAccess(uint32_t Index, bool IsWrite, uint64_t &Value) {
  internal::MachineGuard Lock;
  MtrrState &Mtrr = State();
  if (Index == kMtrrCap) {
    if (IsWrite) {
      Fault(Index, Value, "read-only register");
    } else {
      Value = (Mtrr.Capability.VariableCount & 0xFF) | (Mtrr.Capability.FixedRanges ? 0x100 : 0) | 0x400;
    }
    return true;
  }
  bool IsMtrr = false;
  uint64_t *Cell = Register(Index, IsMtrr);
  if (!IsMtrr) {
    return false;
  }
  if (Cell == nullptr) {
    if (IsWrite) {
      Fault(Index, Value, "no such register");
    } else {
      Mtrr.Faults.push_back("rdmsr of a register the processor does not have");
      Value = 0;
    }
    return true;
  }
  if (!IsWrite) {
    Value = *Cell;
    return true;
  }
  if (std::string Why = Refusal(Index, Value); !Why.empty()) {
    Fault(Index, Value, Why);
    return true;
  }
  *Cell = Value;
  Mtrr.WriteCounts[Index]++;
  Mtrr.Writes.push_back({Index, Value, (ControlRegister(0) & (1u << 30)) != 0, (ControlRegister(4) & (1u << 7)) != 0,
                         InterruptsEnabled(), CacheInvalidationCount(true), CurrentProcessorIndex()});
  return true;
}

void ResetMtrrs() {
  internal::MachineGuard Lock;
  State() = MtrrState{};
}

}  // namespace internal

}  // namespace testbed::devices

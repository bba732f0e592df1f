// The processor's state the firmware reads and writes: CPUID leaves, MSRs, the time stamp
// counter, the interrupt flag, control and debug registers and the descriptor-table registers.
#include <cpuid.h>
#include <x86intrin.h>

#include <map>
#include <utility>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

struct ProcessorState {
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> Cpuid;
  std::map<uint32_t, uint64_t> Msrs;
  MsrHandler Msr;
  uint64_t Tsc = 0;
  bool InterruptsEnabled = false;
  // Long mode with paging, write protect, numeric errors; PAE, OSFXSR, OSXMMEXCPT.
  uint64_t Cr[5] = {0x80010033, 0, 0, 0, 0x668};
  uint64_t Dr[8] = {0, 0, 0, 0, 0, 0, 0xFFFF0FF0, 0x400};
  DescriptorRegister Idtr{0, 0};
  DescriptorRegister Gdtr{0, 0};
  uint16_t Segments[6] = {};  // ES, CS, SS, DS, FS, GS as last loaded
  uint64_t WriteBackInvalidations = 0, Invalidations = 0;
};

ProcessorState &State() {
  static ProcessorState Instance;
  return Instance;
}

}  // namespace

void SetCpuid(uint32_t Leaf, uint32_t SubLeaf, CpuidResult Result) {
  State().Cpuid[{Leaf, SubLeaf}] = Result;
}

CpuidResult Cpuid(uint32_t Leaf, uint32_t SubLeaf) {
  auto &Table = State().Cpuid;
  auto It = Table.find({Leaf, SubLeaf});
  if (It != Table.end()) {
    return It->second;
  }
  CpuidResult Host{};
  __cpuid_count(Leaf, SubLeaf, Host.Eax, Host.Ebx, Host.Ecx, Host.Edx);
  return Host;
}

void SetMsrHandler(MsrHandler Handler) {
  State().Msr = std::move(Handler);
}

uint64_t ReadMsr(uint32_t Index) {
  ProcessorState &Cpu = State();
  uint64_t Value = 0;
  if (Cpu.Msr && Cpu.Msr(Index, false, Value)) {
    return Value;
  }
  auto It = Cpu.Msrs.find(Index);
  return It == Cpu.Msrs.end() ? 0 : It->second;
}

void WriteMsr(uint32_t Index, uint64_t Value) {
  ProcessorState &Cpu = State();
  if (Cpu.Msr && Cpu.Msr(Index, true, Value)) {
    return;
  }
  Cpu.Msrs[Index] = Value;
}

uint64_t ReadTsc() {
  // Strictly increasing, and near the host's rate so that calibration loops see real time.
  ProcessorState &Cpu = State();
  uint64_t Host = __rdtsc();
  Cpu.Tsc = Host > Cpu.Tsc ? Host : Cpu.Tsc + 1;
  return Cpu.Tsc;
}

bool InterruptsEnabled() {
  return State().InterruptsEnabled;
}

void SetInterruptsEnabled(bool Enabled) {
  State().InterruptsEnabled = Enabled;
}

uint64_t ControlRegister(unsigned Index) {
  return Index < 5 ? State().Cr[Index] : 0;
}

void SetControlRegister(unsigned Index, uint64_t Value) {
  if (Index < 5) {
    State().Cr[Index] = Value;
  }
}

uint64_t DebugRegister(unsigned Index) {
  return Index < 8 ? State().Dr[Index] : 0;
}

void SetDebugRegister(unsigned Index, uint64_t Value) {
  if (Index < 8) {
    State().Dr[Index] = Value;
  }
}

DescriptorRegister Idtr() {
  return State().Idtr;
}

void SetIdtr(DescriptorRegister Value) {
  State().Idtr = Value;
}

DescriptorRegister Gdtr() {
  return State().Gdtr;
}

void SetGdtr(DescriptorRegister Value) {
  State().Gdtr = Value;
}

void ResetProcessor() {
  State() = ProcessorState{};
}

uint64_t *IdtrBaseCell() {
  return &State().Idtr.Base;
}

uint16_t SegmentRegister(unsigned Index) {
  return Index < 6 ? State().Segments[Index] : 0;
}

void SetSegmentRegister(unsigned Index, uint16_t Selector) {
  if (Index < 6) {
    State().Segments[Index] = Selector;
  }
}

void NoteCacheInvalidation(bool WriteBack) {
  (WriteBack ? State().WriteBackInvalidations : State().Invalidations)++;
}

uint64_t CacheInvalidationCount(bool WriteBack) {
  return WriteBack ? State().WriteBackInvalidations : State().Invalidations;
}

namespace internal {
void ResetProcessorState() {
  State() = ProcessorState{};
}
}  // namespace internal

}  // namespace testbed::devices

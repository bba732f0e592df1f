// The processors' state the firmware reads and writes: CPUID leaves, MSRs, the time stamp
// counter, the interrupt flag, control and debug registers and the descriptor-table registers,
// one record per processor (the calling thread's, Processors.cpp), the CPUID overrides shared.
#include <cpuid.h>
#include <x86intrin.h>

#include <map>
#include <utility>

#include <Testbed/Processors.h>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

struct ProcessorState {
  std::map<uint32_t, uint64_t> Msrs;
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

// What every processor shares: the CPUID overrides and the test's MSR handler.
struct SharedState {
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> Cpuid;
  MsrHandler Msr;
};

SharedState &Shared() {
  static SharedState Instance;
  return Instance;
}

std::vector<ProcessorState> &All() {
  static std::vector<ProcessorState> Instance(1);
  return Instance;
}

ProcessorState &State() {
  return All()[internal::CurrentProcessorIndex()];
}

}  // namespace

void SetCpuid(uint32_t Leaf, uint32_t SubLeaf, CpuidResult Result) {
  Shared().Cpuid[{Leaf, SubLeaf}] = Result;
}

CpuidResult Cpuid(uint32_t Leaf, uint32_t SubLeaf) {
  auto &Table = Shared().Cpuid;
  auto It = Table.find({Leaf, SubLeaf});
  CpuidResult Result{};
  if (It != Table.end()) {
    Result = It->second;
  } else if (!internal::TopologyCpuid(Leaf, SubLeaf, Result)) {
    __cpuid_count(Leaf, SubLeaf, Result.Eax, Result.Ebx, Result.Ecx, Result.Edx);
  }
  internal::ApplyApicIdToCpuid(Leaf, Result);
  return Result;
}

void SetMsrHandler(MsrHandler Handler) {
  Shared().Msr = std::move(Handler);
}

uint64_t ReadMsr(uint32_t Index) {
  ProcessorState &Cpu = State();
  uint64_t Value = 0;
  if (Shared().Msr && Shared().Msr(Index, false, Value)) {
    return Value;
  }
  if (internal::LocalApicMsr(Index, false, Value) || internal::MtrrMsrAccess(Index, false, Value)) {
    return Value;
  }
  auto It = Cpu.Msrs.find(Index);
  return It == Cpu.Msrs.end() ? 0 : It->second;
}

void WriteMsr(uint32_t Index, uint64_t Value) {
  ProcessorState &Cpu = State();
  internal::NoteHypervisorMsrWrite(Index, Value);
  if (Shared().Msr && Shared().Msr(Index, true, Value)) {
    return;
  }
  if (internal::LocalApicMsr(Index, true, Value)) {
    // The x2APIC command register may have started processors.
    internal::AwaitStartedProcessors();
    return;
  }
  if (internal::MtrrMsrAccess(Index, true, Value)) {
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
  StopProcessors();
  internal::ResetProcessorState();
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
  Shared() = SharedState{};
  All().assign(ProcessorCount(), ProcessorState{});
  ResetLocalApics();
  ResetMtrrs();
  ResetHypervisor();
}

void ResetProcessorAtInit() {
  // INIT: the registers go back to power-on; the MSRs (MTRRs among them) are kept.
  ProcessorState &Cpu = State();
  ProcessorState Fresh;
  Fresh.Msrs = std::move(Cpu.Msrs);
  Cpu = std::move(Fresh);
}
}  // namespace internal

}  // namespace testbed::devices

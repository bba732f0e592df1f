// The Vyr hypervisor as the processor shows it: its CPUID range (the signature leaf, the version
// leaf after it and the hypercall leaf with the page count and the registration MSR), and the
// registration MSR's writes, each recorded in order.
#include <cstring>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

struct HypervisorState {
  bool Present = false;
  uint32_t Msr = 0;
  std::vector<uint64_t> Writes;
};

HypervisorState &State() {
  static HypervisorState Instance;
  return Instance;
}

uint32_t Text4(const char *At) {
  uint32_t Value;
  std::memcpy(&Value, At, 4);
  return Value;
}

}  // namespace

void SetVyrHypervisor(const VyrHypervisor &Hypervisor) {
  HypervisorState &S = State();
  S = HypervisorState{};
  S.Present = true;
  S.Msr = Hypervisor.HypercallMsr;
  const char *Signature = "VyrVMMVyrVMM";
  SetCpuid(Hypervisor.Leaf, 0, {Hypervisor.Leaf + 2, Text4(Signature), Text4(Signature + 4), Text4(Signature + 8)});
  SetCpuid(Hypervisor.Leaf + 1, 0, {uint32_t(Hypervisor.Major) << 16 | Hypervisor.Minor, 0, 0, 0});
  SetCpuid(Hypervisor.Leaf + 2, 0, {Hypervisor.HypercallPages, Hypervisor.HypercallMsr, 0, 0});
}

const std::vector<uint64_t> &VyrHypercallMsrWrites() { return State().Writes; }

namespace internal {

void NoteHypervisorMsrWrite(uint32_t Index, uint64_t Value) {
  if (State().Present && Index == State().Msr) {
    State().Writes.push_back(Value);
  }
}

void ResetHypervisor() { State() = HypervisorState{}; }

}  // namespace internal

}  // namespace testbed::devices

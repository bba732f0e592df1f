// The machine's processors: each with its own local APIC and its own register state, the
// application processors (APs) as host threads that INIT-SIPI-SIPI starts. Host code.
//
// Processor 0 is the boot processor (BSP): every thread the model did not start is processor 0.
// Until SetProcessors is called the machine has one processor whose CPUID answers are the
// host's, as before; with a topology set, CPUID 1 EBX bits 24-31 and CPUID 0xB EDX answer each
// processor's APIC id (leaf 0xB reports one SMT level and one core level of shift 8 unless a
// test set the leaf itself, and leaf 0 reports at least 0xB).
//
// The local APIC of each processor: IA32_APIC_BASE (MSR 0x1B: bit 8 BSP, bit 10 x2APIC, bit 11
// enable, the base from bit 12; power-on 0xFEE00900 on the BSP, 0xFEE00800 on the APs), the
// xAPIC page at kLocalApicBase (claimed MMIO, the calling processor's APIC, while it is in xAPIC
// mode), the x2APIC MSRs 0x800-0x8FF (in x2APIC mode), and the id, version, spurious-vector,
// LINT0/1, timer and interrupt-command registers. The interrupt command's delivery status
// (bit 12 of ICR low) reads as pending once after each command. The timer counts down from its
// initial count at kApicTimerFrequency / divide on the host's clock, or on a stepped clock.
//
// Start-up: INIT moves a processor to wait-for-SIPI (a running AP is stopped at its next pause,
// halt or mwait, and its stack is abandoned); the first start-up IPI after it starts it at
// vector x 4096. The AP then plays the start-up code's contract from the exchange record the
// BSP left at vector x 4096 + kTrampolineCodeSize (see MpInitLib): lock, count, stack top,
// BIST pushed below it, the floating-point set-up routine and the entry routine (record,
// index), called on a host thread running on that stack. A halt parks it until the next
// INIT-SIPI-SIPI; mwait waits for the monitored word to change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testbed::devices {

constexpr uint64_t kLocalApicBase = 0xFEE00000;
constexpr uint64_t kApicTimerFrequency = 100000000;  // 100 MHz before the divider
// Where the exchange record sits behind the start-up code in the wake-up buffer.
constexpr uint64_t kTrampolineCodeSize = 0x191;

struct ProcessorConfig {
  uint32_t ApicId = 0;
  uint32_t Bist = 0;       // what EAX holds when the processor starts
  bool Answers = true;     // false: INIT and start-up IPIs are ignored (it never starts)
};
// Sets the topology (entry 0 the BSP) and returns every processor to power-on; APs stop.
void SetProcessors(const std::vector<ProcessorConfig> &Processors);
// For image code, whose CPUID the host answers: Count processors, each pinned to a host processor
// of its own (the calling thread is the BSP), with that processor's APIC id as its id, so that
// the image and the model see the same ids. False, with the reason, when the process may run on
// fewer host processors. The pinning ends with the next topology.
bool UseHostProcessors(unsigned Count, std::string &Why);
unsigned ProcessorCount();
unsigned CurrentProcessor();
uint32_t ProcessorApicId(unsigned Index);

// Runs Function on the calling thread as processor Index: every processor-state accessor of
// Devices.h (MSRs, control registers, CPUID, the APIC page) then sees that processor. Tests use
// it to look at an AP's state, or to call a service from an AP.
void AsProcessor(unsigned Index, const std::function<void()> &Function);

// The native half of a BSP switch: the calling thread goes on as processor Other (its context
// stays on its host thread; the processors' identities are what the exchange moves). An AP
// thread takes its park and INIT machinery along.
void ExchangeProcessorIdentity(unsigned Other);

// Stops every AP thread (they leave their stacks at the next pause, halt or mwait) and joins
// them; ResetDevices and SetProcessors do it first.
void StopProcessors();
// How often processor Index was started by a start-up IPI since the topology was set.
unsigned ProcessorStartCount(unsigned Index);
// Whether AP Index is parked in a halt (or mwait) right now.
bool ProcessorParked(unsigned Index);
// Waits (up to Milliseconds) until every started AP is parked; false on a time-out.
bool WaitProcessorsParked(unsigned Milliseconds = 5000);

// ---- Local APIC ----
struct IpiRecord {
  unsigned From;          // sending processor
  uint32_t Destination;   // APIC id (ICR high bits 24-31 in xAPIC mode, bits 32-63 in x2APIC)
  uint32_t Command;       // ICR low
};
std::vector<IpiRecord> IpiLog();
void ClearIpiLog();
struct LocalApicView {
  uint64_t BaseMsr;
  uint32_t Svr, Lint0, Lint1, TimerLvt, InitialCount, Divide;
  std::vector<uint64_t> BaseMsrWrites;  // every value written to MSR 0x1B, in order
  unsigned InvalidModeChanges;          // x2APIC -> xAPIC without disabling first, and the like
  unsigned InvalidAccesses;             // x2APIC MSRs in xAPIC mode, the page in x2APIC mode
};
LocalApicView LocalApic(unsigned Index);
// The timer's clock: 0 follows the host clock; otherwise it advances by Step ticks (before the
// divider) at every read of the current count.
void SetApicTimerStep(uint32_t Step);

}  // namespace testbed::devices

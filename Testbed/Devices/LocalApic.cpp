// The local APIC of each processor: IA32_APIC_BASE, the xAPIC page, the x2APIC MSRs, the timer
// and the interrupt command register, whose INIT and start-up IPIs Processors.cpp delivers.
#include <chrono>
#include <map>

#include <Testbed/Processors.h>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

// IA32_APIC_BASE is the one MSR that LocalApicMsr answers in either APIC mode; the 0x800 range
// works only in x2APIC mode.
constexpr uint32_t kMsrApicBase = 0x1B;
constexpr uint64_t kApicBsp = 1ull << 8, kApicX2 = 1ull << 10, kApicEnable = 1ull << 11;
constexpr uint32_t kMasked = 1u << 16;

// One processor's registers as software last wrote them. BaseMsr alone decides the mode, and
// IsXApic and IsX2Apic test it at each access. The local vector entries start masked.
struct ApicState {
  uint64_t BaseMsr = 0;
  uint32_t Svr = 0xFF, Lint0 = kMasked, Lint1 = kMasked, TimerLvt = kMasked, Error = kMasked;
  uint32_t InitialCount = 0, Divide = 0, Tpr = 0, Ldr = 0, Dfr = 0xFFFFFFFF, IcrLow = 0, IcrHigh = 0;
  // Set by a write of ICR low and cleared by the next read, so a polling loop sees bit 12 set once
  // and then ends.
  bool DeliveryPending = false;
  uint64_t TimerStart = 0;  // clock ticks when the initial count was written
  std::vector<uint64_t> BaseWrites;
  unsigned InvalidModeChanges = 0, InvalidAccesses = 0;
};

// State shared by the processors: their APICs by index, one interrupt log and one timer clock.
struct ApicModel {
  std::vector<ApicState> Apics;  // filled at the first access after a reset
  std::vector<IpiRecord> Log;
  uint32_t Step = 0;
  uint64_t SteppedTicks = 0;
  std::chrono::steady_clock::time_point Origin = std::chrono::steady_clock::now();
};

ApicModel &Model() {
  static ApicModel Instance;
  return Instance;
}

// Finds the calling processor's APIC, building the set first if it is smaller than the topology.
// The reference lasts only until ResetLocalApics replaces the vector.
ApicState &Current() {
  if (Model().Apics.size() < ProcessorCount()) {
    internal::ResetLocalApics();
  }
  return Model().Apics[internal::CurrentProcessorIndex()];
}

bool IsX2Apic(const ApicState &Apic) {
  return (Apic.BaseMsr & (kApicEnable | kApicX2)) == (kApicEnable | kApicX2);
}

bool IsXApic(const ApicState &Apic) {
  return (Apic.BaseMsr & (kApicEnable | kApicX2)) == kApicEnable;
}

// The time base for TimerStart and CurrentCount, in ticks before the divider.
uint64_t ClockTicks() {
  ApicModel &M = Model();
  if (M.Step != 0) {
    return M.SteppedTicks;
  }
  auto Elapsed = std::chrono::steady_clock::now() - M.Origin;
  uint64_t Nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count();
  // At 100 MHz one tick is 10 ns. The product is taken in 128 bits because nanoseconds times
  // 100,000,000 would pass 64 bits after about 184 seconds.
  return (unsigned __int128)Nanoseconds * kApicTimerFrequency / 1000000000u;
}

uint32_t DivideBy(uint32_t Register) {
  // The divide code is split: register bit 3 becomes bit 2 of Code, above bits 0-1. Register 0
  // gives 2, 3 gives 16, 0xA gives Code 6 and so 128, and 0xB gives Code 7, the special case of 1.
  uint32_t Code = ((Register & 8) >> 1) | (Register & 3);
  return Code == 7 ? 1 : 2u << Code;
}

// The count is computed at each read from the ticks passed since TimerStart; nothing runs in
// between.
uint32_t CurrentCount(ApicState &Apic) {
  ApicModel &M = Model();
  uint64_t Now = ClockTicks();
  // The clock moves after Now is taken, so on a stepped clock the first read after arming returns
  // the full initial count. With step 10 and divide by 2, later reads fall by 5.
  M.SteppedTicks += M.Step;
  // Zero means a stopped timer, and this return also keeps zero out of the modulo below.
  if (Apic.InitialCount == 0) {
    return 0;
  }
  uint64_t Elapsed = (Now - Apic.TimerStart) / DivideBy(Apic.Divide);
  // Bit 17 selects periodic mode. With an initial count of 100 and 250 elapsed, 250 % 100 = 50
  // leaves 50. One-shot mode stays at 0 once 100 have passed.
  if ((Apic.TimerLvt & (1u << 17)) != 0) {
    return Apic.InitialCount - uint32_t(Elapsed % Apic.InitialCount);
  }
  return Elapsed >= Apic.InitialCount ? 0 : Apic.InitialCount - uint32_t(Elapsed);
}

// Sends the command in ICR low with the destination (an APIC id) from the sender's processor.
void SendIpi(uint32_t Command, uint32_t Destination) {
  unsigned From = internal::CurrentProcessorIndex();
  // Logged before any filtering, so commands that start or stop nothing appear in the log too.
  Model().Log.push_back({From, Destination, Command});
  // Mode 5 is INIT and 6 is start-up. 0xC4500 decodes as mode 5, assert, shorthand 3: INIT to all
  // but the sender. 0xC4608 sends start-up vector 8 to the same processors, address 0x8000.
  unsigned Mode = (Command >> 8) & 7;
  unsigned Shorthand = (Command >> 18) & 3;
  bool Assert = (Command & (1u << 14)) != 0;
  if ((Mode != 5 && Mode != 6) || (Mode == 5 && !Assert)) {
    return;  // fixed interrupts, NMI and INIT de-assert change nothing here
  }
  for (unsigned Index = 0; Index < ProcessorCount(); Index++) {
    // Without a shorthand the destination must equal an APIC id, which need not be the processor's
    // index. With a shorthand the destination is ignored.
    bool Target = Shorthand == 0   ? ProcessorApicId(Index) == Destination
                  : Shorthand == 1 ? Index == From
                  : Shorthand == 2 ? true
                                   : Index != From;
    if (!Target) {
      continue;
    }
    if (Mode == 5) {
      internal::DeliverInit(Index);
    } else {
      internal::DeliverStartup(Index, uint8_t(Command & 0xFF));
    }
  }
}

// Reads the register at Offset (xAPIC page offsets; x2APIC MSRs map to them).
uint32_t ReadRegister(ApicState &Apic, uint32_t Offset, bool X2) {
  switch (Offset) {
    case 0x20: {
      uint32_t Id = ProcessorApicId(internal::CurrentProcessorIndex());
      // xAPIC mode holds the id in the top byte, so id 2 reads 0x02000000; x2APIC mode returns all
      // 32 bits.
      return X2 ? Id : Id << 24;
    }
    case 0x30: return 0x00050014;  // version 0x14, six LVT entries
    case 0x80: return Apic.Tpr;
    case 0xD0: return Apic.Ldr;
    case 0xE0: return Apic.Dfr;
    case 0xF0: return Apic.Svr;
    case 0x280: return 0;
    case 0x300: {
      uint32_t Value = Apic.IcrLow | (Apic.DeliveryPending ? 1u << 12 : 0);
      // Reading has this side effect, which is why Apic is not const here.
      Apic.DeliveryPending = false;
      return Value;
    }
    case 0x310: return Apic.IcrHigh;
    case 0x320: return Apic.TimerLvt;
    case 0x350: return Apic.Lint0;
    case 0x360: return Apic.Lint1;
    case 0x370: return Apic.Error;
    case 0x380: return Apic.InitialCount;
    case 0x390: return CurrentCount(Apic);
    case 0x3E0: return Apic.Divide;
    default: return 0;
  }
}

void WriteRegister(ApicState &Apic, uint32_t Offset, uint32_t Value) {
  switch (Offset) {
    case 0x80: Apic.Tpr = Value & 0xFF; break;
    case 0xD0: Apic.Ldr = Value; break;
    case 0xE0: Apic.Dfr = Value; break;
    case 0xF0: Apic.Svr = Value & 0x13FF; break;
    // Writing the low half sends the command, so software must write the destination to 0x310
    // first. Bit 12 is status, not command, and is not stored.
    case 0x300:
      Apic.IcrLow = Value & ~(1u << 12);
      Apic.DeliveryPending = true;
      SendIpi(Value, Apic.IcrHigh >> 24);
      break;
    case 0x310: Apic.IcrHigh = Value; break;
    case 0x320: Apic.TimerLvt = Value; break;
    case 0x350: Apic.Lint0 = Value; break;
    case 0x360: Apic.Lint1 = Value; break;
    case 0x370: Apic.Error = Value; break;
    case 0x380:
      Apic.InitialCount = Value;
      // Writing the initial count restarts the countdown, even when the value is unchanged.
      Apic.TimerStart = ClockTicks();
      break;
    // Keeps just the bits DivideBy uses, 0, 1 and 3.
    case 0x3E0: Apic.Divide = Value & 0xB; break;
    default: break;  // EOI, ids and read-only registers
  }
}

// The page at the base: 32-bit registers on 16-byte boundaries.
uint64_t PageRead(uint64_t Address, unsigned Width) {
  ApicState &Apic = Current();
  if (!IsXApic(Apic)) {
    Apic.InvalidAccesses++;
    return ~0ull;
  }
  // Offsets count from the fixed page address, not from the base field of BaseMsr.
  uint32_t Offset = uint32_t(Address - kLocalApicBase);
  // An access inside a register's 16-byte slot reaches that register, shifted by the byte offset:
  // a read at 0x23 returns the id from its top byte.
  return ReadRegister(Apic, Offset & ~0xFu, false) >> (8 * (Offset & 3));
}

void PageWrite(uint64_t Address, unsigned Width, uint64_t Value) {
  ApicState &Apic = Current();
  if (!IsXApic(Apic)) {
    Apic.InvalidAccesses++;
    return;
  }
  WriteRegister(Apic, uint32_t(Address - kLocalApicBase) & ~0xFu, uint32_t(Value));
}

// Which (EN, EXTD) changes the processor accepts: not x2APIC to xAPIC, not disabled to x2APIC,
// never EXTD without EN.
bool ValidModeChange(uint64_t From, uint64_t To) {
  // Just the enable and x2APIC bits are compared, so a write that changes only the base address is
  // valid.
  uint64_t F = From & (kApicEnable | kApicX2), T = To & (kApicEnable | kApicX2);
  if (T == kApicX2) {
    return false;
  }
  if (F == (kApicEnable | kApicX2) && T == kApicEnable) {
    return false;
  }
  if (F == 0 && T == (kApicEnable | kApicX2)) {
    return false;
  }
  return true;
}

}  // namespace

namespace internal {

// Returns true when the MSR belongs to the APIC, even if the access is invalid in the current
// mode, and false to leave the number to others.
bool LocalApicMsr(uint32_t Index, bool IsWrite, uint64_t &Value) {
  if (Index != kMsrApicBase && (Index < 0x800 || Index > 0x8FF)) {
    return false;
  }
  internal::MachineGuard Guard;
  ApicState &Apic = Current();
  if (Index == kMsrApicBase) {
    if (!IsWrite) {
      Value = Apic.BaseMsr;
      return true;
    }
    // Each write is recorded, and an invalid mode change is counted but still stored below, so
    // BaseMsr reads back what was written.
    Apic.BaseWrites.push_back(Value);
    if (!ValidModeChange(Apic.BaseMsr, Value)) {
      Apic.InvalidModeChanges++;
    }
    Apic.BaseMsr = Value;
    return true;
  }
  if (!IsX2Apic(Apic)) {
    Apic.InvalidAccesses++;
    Value = 0;
    return true;
  }
  // x2APIC MSRs are one per 16-byte page slot: MSR 0x808 gives offset 0x80, the task priority.
  uint32_t Offset = (Index - 0x800) * 16;
  // Here the interrupt command is one 64-bit register with the destination in its upper half, so
  // it bypasses the two page registers and has no pending state.
  if (Index == 0x830) {
    if (IsWrite) {
      Apic.IcrLow = uint32_t(Value);
      SendIpi(uint32_t(Value), uint32_t(Value >> 32));
    } else {
      Value = Apic.IcrLow;
    }
    return true;
  }
  if (Offset == 0x310 || Offset == 0xE0) {
    Apic.InvalidAccesses++;  // no MSR in x2APIC mode
    Value = 0;
    return true;
  }
  if (IsWrite) {
    WriteRegister(Apic, Offset, uint32_t(Value));
  } else {
    Value = ReadRegister(Apic, Offset, true);
  }
  return true;
}

void ResetLocalApics() {
  ApicModel &M = Model();
  // Replaces the whole model, so the log, the timer step and the clock origin are reset along with
  // the registers.
  M = ApicModel{};
  M.Apics.assign(ProcessorCount(), ApicState{});
  for (unsigned Index = 0; Index < M.Apics.size(); Index++) {
    M.Apics[Index].BaseMsr = kLocalApicBase | kApicEnable | (Index == 0 ? kApicBsp : 0);
  }
}

}  // namespace internal

std::vector<IpiRecord> IpiLog() {
  internal::MachineGuard Guard;
  return Model().Log;
}

void ClearIpiLog() {
  internal::MachineGuard Guard;
  Model().Log.clear();
}

LocalApicView LocalApic(unsigned Index) {
  internal::MachineGuard Guard;
  // Called for its side effect of filling Apics, which may still be empty; at() then throws for an
  // index outside the topology.
  Current();
  const ApicState &A = Model().Apics.at(Index);
  return {A.BaseMsr, A.Svr, A.Lint0, A.Lint1, A.TimerLvt, A.InitialCount, A.Divide,
          A.BaseWrites, A.InvalidModeChanges, A.InvalidAccesses};
}

void SetApicTimerStep(uint32_t Step) {
  Model().Step = Step;
  // The stepped clock restarts from 0, so the readings of a test do not depend on earlier reads.
  Model().SteppedTicks = 0;
}

// The page is claimed; the APICs' power-on state (enabled, xAPIC mode, the standard base) comes
// with the processors' reset.
void InstallLocalApic() {
  // One registration serves every processor, since the handlers look up the caller's APIC at each
  // access.
  RegisterMmio(kLocalApicBase, 0x1000, MmioHandler{PageRead, PageWrite});
}

}  // namespace testbed::devices

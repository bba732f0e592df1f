// The local APIC in xAPIC mode (the MMIO page at the APIC base) and x2APIC mode (MSRs).
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>

extern "C" {
// Gives firmware one register-level interface to the processor's local APIC, whichever of its two
// access modes is active. Register traffic passes through ReadLocalApicReg and WriteLocalApicReg,
// which ask GetApicMode on each call and then use the MMIO page or an MSR; SendApicIpi makes the
// same choice itself because the interrupt command register is laid out differently in the two
// modes. No state is cached here, so a mode change takes effect on the next call. The timer and
// LINT routines are read-modify-write sequences without a lock, acting on the processor that runs
// them.
extern const UINT64 _gPcd_FixedAtBuild_PcdCpuLocalApicBaseAddress;
}

namespace {

// The 3-bit code is split over register bits 0, 1 and 3, so bit 3 is moved down to bit 2. Register
// 0xA gives code 6 and 2 << 6 = 128; 0xB gives code 7, the special case for divide by 1.
UINT32 DecodeDivide(UINT32 Register) {
  UINT32 Code = ((Register & BIT3) >> 1) | (Register & 3);
  return Code == 7 ? 1 : 2u << Code;
}

}  // namespace

BOOLEAN EFIAPI IsAmdCpuVendor(VOID) {
  UINT32 Ebx, Ecx, Edx;
  CpuidLeaf(0, nullptr, &Ebx, &Ecx, &Edx);
  return Ebx == 0x68747541 && Edx == 0x69746E65 && Ecx == 0x444D4163;
}

BOOLEAN EFIAPI IsApicBaseMsrSupported(VOID) {
  UINT32 Eax;
  CpuidLeaf(1, &Eax, nullptr, nullptr, nullptr);
  // Only the base family field is examined: signature 0x543 yields 5 and so FALSE.
  UINT32 Family = (Eax >> 8) & 0xF;
  return Family != 4 && Family != 5;
}

UINTN EFIAPI GetLocalApicBase(VOID) {
  if (!IsApicBaseMsrSupported()) {
    return (UINTN)FixedPcdGet64(PcdCpuLocalApicBaseAddress);
  }
  return (UINTN)(ReadMsr64(MSR_IA32_APIC_BASE) & MSR_IA32_APIC_BASE_ADDRESS_MASK);
}

UINTN EFIAPI GetApicMode(VOID) {
  if (!IsApicBaseMsrSupported()) {
    return LOCAL_APIC_MODE_XAPIC;
  }
  MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr;
  ApicBaseMsr.Uint64 = ReadMsr64(MSR_IA32_APIC_BASE);
  ASSERT(ApicBaseMsr.Bits.EN != 0);
  return ApicBaseMsr.Bits.EXTD != 0 ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

VOID EFIAPI SetApicMode(UINTN ApicMode) {
  UINTN CurrentMode = GetApicMode();
  // Also keeps a request for xAPIC mode away from the MSR on processors that lack it.
  if (CurrentMode == ApicMode) {
    return;
  }
  UINT64 ApicBase = ReadMsr64(MSR_IA32_APIC_BASE);
  if (CurrentMode == LOCAL_APIC_MODE_XAPIC && ApicMode == LOCAL_APIC_MODE_X2APIC) {
    WriteMsr64(MSR_IA32_APIC_BASE, ApicBase | MSR_IA32_APIC_BASE_EXTD);
  } else if (CurrentMode == LOCAL_APIC_MODE_X2APIC && ApicMode == LOCAL_APIC_MODE_XAPIC) {
    // x2APIC to xAPIC goes through the disabled state.
    ApicBase &= ~(UINT64)(MSR_IA32_APIC_BASE_EXTD | MSR_IA32_APIC_BASE_EN);
    // The processor faults on a write that clears EXTD alone, hence two writes: from 0xFEE00D00 to
    // 0xFEE00100, then 0xFEE00900.
    WriteMsr64(MSR_IA32_APIC_BASE, ApicBase);
    WriteMsr64(MSR_IA32_APIC_BASE, ApicBase | MSR_IA32_APIC_BASE_EN);
  } else {
    ASSERT(FALSE);
  }
}

UINT32 EFIAPI GetInitialApicId(VOID) {
  UINT32 MaxLeaf;
  CpuidLeaf(0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= 0xB) {
    UINT32 Ebx, Edx;
    CpuidLeafEx(0xB, 0, nullptr, &Ebx, nullptr, &Edx);
    // EBX of 0 means the leaf is within range but not implemented; the 8-bit id of leaf 1 is used
    // then.
    if (Ebx != 0) {
      return Edx;
    }
  }
  UINT32 Ebx;
  CpuidLeaf(1, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

UINT32 EFIAPI GetApicId(VOID) {
  if (GetApicMode() == LOCAL_APIC_MODE_XAPIC) {
    // The xAPIC id register holds 8 bits; a larger initial id is the processor's real one.
    UINT32 InitialApicId = GetInitialApicId();
    if (InitialApicId > 0xFF) {
      return InitialApicId;
    }
    return ReadLocalApicReg(XAPIC_ID_OFFSET) >> 24;
  }
  // In x2APIC mode the id fills the whole 32-bit register, so there is no shift.
  return ReadLocalApicReg(XAPIC_ID_OFFSET);
}

UINT32 EFIAPI ReadLocalApicReg(UINTN MmioOffset) {
  ASSERT((MmioOffset & 0xf) == 0);
  if (GetApicMode() == LOCAL_APIC_MODE_XAPIC) {
    return MmioRead32(GetLocalApicBase() + MmioOffset);
  }
  // Registers without an MSR in x2APIC mode: the destination format and ICR high.
  ASSERT(MmioOffset != 0x0e0);
  ASSERT(MmioOffset != 0x310);
  // MSRs are numbered one per 16-byte register slot: offset 0x020 becomes the MSR base plus 2.
  return (UINT32)ReadMsr64((UINT32)(X2APIC_MSR_BASE_ADDRESS + (MmioOffset >> 4)));
}

VOID EFIAPI WriteLocalApicReg(UINTN MmioOffset, UINT32 Value) {
  ASSERT((MmioOffset & 0xf) == 0);
  if (GetApicMode() == LOCAL_APIC_MODE_XAPIC) {
    MmioWrite32(GetLocalApicBase() + MmioOffset, Value);
    return;
  }
  ASSERT(MmioOffset != 0x0e0);
  // The command register is a single 64-bit MSR in this mode, so a 32-bit write would send with
  // destination 0. SendApicIpi writes it whole.
  ASSERT(MmioOffset != 0x300);
  ASSERT(MmioOffset != 0x310);
  WriteMsr64((UINT32)(X2APIC_MSR_BASE_ADDRESS + (MmioOffset >> 4)), Value);
}

VOID EFIAPI SendApicIpi(UINT32 IcrLow, UINT32 ApicId) {
  if (GetApicMode() == LOCAL_APIC_MODE_X2APIC) {
    // Destination 7 with command 0x4500 is written as 0x0000000700004500; one write sends it, so
    // no interrupt guard or status polling is needed.
    WriteMsr64(X2APIC_MSR_ICR_ADDRESS, LShiftU64(ApicId, 32) | IcrLow);
    return;
  }
  ASSERT(ApicId <= 0xff);
  // An interrupt handler that sent its own IPI between the two register writes below would replace
  // the destination.
  BOOLEAN InterruptState = SaveAndDisableInterrupts();
  UINTN Base = GetLocalApicBase();
  UINT32 IcrHigh = MmioRead32(Base + XAPIC_ICR_HIGH_OFFSET);
  // An earlier command must have left before the register is reused. The wait has no timeout.
  while ((MmioRead32(Base + XAPIC_ICR_LOW_OFFSET) & APIC_ICR_DELIVERY_STATUS) != 0) {
    CpuPause();
  }
  // The destination goes first because writing the low half sends the command.
  MmioWrite32(Base + XAPIC_ICR_HIGH_OFFSET, ApicId << 24);
  MmioWrite32(Base + XAPIC_ICR_LOW_OFFSET, IcrLow);
  // ICR high is put back only after this command has been delivered.
  while ((MmioRead32(Base + XAPIC_ICR_LOW_OFFSET) & APIC_ICR_DELIVERY_STATUS) != 0) {
    CpuPause();
  }
  MmioWrite32(Base + XAPIC_ICR_HIGH_OFFSET, IcrHigh);
  RestoreInterrupts(InterruptState);
}

VOID EFIAPI SendInitIpi(UINT32 ApicId) {
  SendApicIpi(LOCAL_APIC_IPI_INIT, ApicId);
}

VOID EFIAPI SendInitIpiAllExcludingSelf(VOID) {
  // The command's shorthand selects the targets, so the destination of 0 is ignored.
  SendApicIpi(LOCAL_APIC_IPI_INIT_ALL_EXCLUDING_SELF, 0);
}

VOID EFIAPI SendSmiIpi(UINT32 ApicId) {
  SendApicIpi(LOCAL_APIC_IPI_SMI, ApicId);
}

VOID EFIAPI SendSmiIpiAllExcludingSelf(VOID) {
  SendApicIpi(LOCAL_APIC_IPI_SMI_ALL_EXCLUDING_SELF, 0);
}

VOID EFIAPI SetApicSoftwareEnable(BOOLEAN Enable) {
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  BOOLEAN Enabled = (Svr & APIC_SVR_SOFTWARE_ENABLE) != 0;
  // Comparing with FALSE normalises Enable, so any nonzero value counts as TRUE.
  if (Enabled == (Enable != FALSE)) {
    return;
  }
  Svr = Enable ? (Svr | APIC_SVR_SOFTWARE_ENABLE) : (Svr & ~APIC_SVR_SOFTWARE_ENABLE);
  WriteLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, Svr);
}

namespace {

// An unmasked, edge-triggered, active-high entry of the given delivery mode.
UINT32 VirtualWireEntry(UINT32 Entry, UINT32 DeliveryMode) {
  // The vector bits are left as they were.
  Entry &= ~(APIC_LVT_DELIVERY_MODE_MASK | APIC_LVT_MASKED | APIC_LVT_TRIGGER_LEVEL | APIC_LVT_POLARITY_LOW);
  return Entry | (DeliveryMode << APIC_LVT_DELIVERY_MODE_SHIFT);
}

}  // namespace

VOID EFIAPI ProgramApicVirtualWire(VOID) {
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  // Replaces bits 0 to 8 with the enable bit and vector 0x0F, keeping the rest: 0x10FF becomes
  // 0x110F.
  WriteLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, (Svr & ~0x1FFu) | 0x10F);
  WriteLocalApicReg(XAPIC_LVT_LINT0_OFFSET,
                    VirtualWireEntry(ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET), APIC_DELIVERY_MODE_EXTINT));
  WriteLocalApicReg(XAPIC_LVT_LINT1_OFFSET,
                    VirtualWireEntry(ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET), APIC_DELIVERY_MODE_NMI));
}

VOID EFIAPI MaskApicLint(VOID) {
  WriteLocalApicReg(XAPIC_LVT_LINT0_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET) | APIC_LVT_MASKED);
  WriteLocalApicReg(XAPIC_LVT_LINT1_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET) | APIC_LVT_MASKED);
}

VOID EFIAPI InitApicTimer(UINTN DivideValue, UINT32 InitCount, BOOLEAN PeriodicMode, UINT8 Vector) {
  SetApicSoftwareEnable(TRUE);
  WriteLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET, InitCount);
  if (DivideValue != 0) {
    // Zero never gets here; it leaves the current divider in place.
    ASSERT(DivideValue <= 128);
    ASSERT(DivideValue == GetPowerOfTwo32((UINT32)DivideValue));
    // Divide by 2^(n + 1) is code n; divide by 1 is code 7. Bits 0, 1 and 3 hold the code.
    UINT32 Code = (UINT32)(HighestSetBit32((UINT32)DivideValue) + 7) & 7;
    // Clears just the three code bits. For 128, code (7 + 7) & 7 = 6 is stored as 0xA; for 1, code
    // 7 is stored as 0xB.
    UINT32 Register = ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET) & ~0xBu;
    WriteLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET, Register | ((Code & 4) << 1) | (Code & 3));
  }
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  // Bits 17 and 18 together select the timer mode, so both are cleared before periodic may be set.
  // Clearing the mask bit means the timer interrupt is enabled on return.
  Lvt &= ~(APIC_LVT_TIMER_PERIODIC | BIT18 | APIC_LVT_MASKED | APIC_LVT_VECTOR_MASK);
  Lvt |= (PeriodicMode ? APIC_LVT_TIMER_PERIODIC : 0) | Vector;
  WriteLocalApicReg(XAPIC_LVT_TIMER_OFFSET, Lvt);
}

VOID EFIAPI GetApicTimerState(UINTN *DivideValue, BOOLEAN *PeriodicMode, UINT8 *Vector) {
  // The APIC must be software-enabled before the call, as InitApicTimer leaves it.
  ASSERT((ReadLocalApicReg(0x0f0) & 0x00000100) != 0);
  if (DivideValue != nullptr) {
    *DivideValue = DecodeDivide(ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET));
  }
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  if (PeriodicMode != nullptr) {
    *PeriodicMode = (Lvt & APIC_LVT_TIMER_PERIODIC) != 0;
  }
  if (Vector != nullptr) {
    *Vector = (UINT8)(Lvt & APIC_LVT_VECTOR_MASK);
  }
}

UINT32 EFIAPI ReadApicTimerCount(VOID) {
  return ReadLocalApicReg(XAPIC_TIMER_CURRENT_COUNT_OFFSET);
}

VOID EFIAPI UnmaskApicTimerInterrupt(VOID) {
  WriteLocalApicReg(XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) & ~APIC_LVT_MASKED);
}

VOID EFIAPI MaskApicTimerInterrupt(VOID) {
  WriteLocalApicReg(XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) | APIC_LVT_MASKED);
}

BOOLEAN EFIAPI IsApicTimerInterruptEnabled(VOID) {
  // Tests the mask bit alone, not whether the timer is counting.
  return (ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) & APIC_LVT_MASKED) == 0;
}

VOID EFIAPI EnableSseState(VOID) {
  UINT16 ControlWord = 0x037F;
  UINT32 Mxcsr = 0x1F80;
  __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(ControlWord));
  // OSFXSR has to be set before ldmxcsr, which otherwise raises an invalid-opcode exception.
  WriteCr4(ReadCr4() | BIT9);
  __asm__ __volatile__("ldmxcsr %0" : : "m"(Mxcsr));
}

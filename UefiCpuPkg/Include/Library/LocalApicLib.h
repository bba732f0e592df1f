// The local APIC in xAPIC and x2APIC mode (BaseXApicX2ApicLib): mode, ids, registers, IPIs and
// the start-up sequence, virtual-wire mode, the timer, the processor's package, core and thread,
// and the floating-point set-up every AP runs before its entry routine.
#pragma once

#include <Base.h>
#include <Register/LocalApic.h>

BOOLEAN EFIAPI IsAmdCpuVendor(VOID);
// FALSE on family 4 and 5 processors, which have no IA32_APIC_BASE.
BOOLEAN EFIAPI IsApicBaseMsrSupported(VOID);
UINTN EFIAPI GetLocalApicBase(VOID);
// LOCAL_APIC_MODE_XAPIC or LOCAL_APIC_MODE_X2APIC.
UINTN EFIAPI GetApicMode(VOID);
VOID EFIAPI SetApicMode(UINTN ApicMode);
UINT32 EFIAPI GetInitialApicId(VOID);
UINT32 EFIAPI GetApicId(VOID);

// Registers by their xAPIC page offset, through the page or, in x2APIC mode, the MSR.
UINT32 EFIAPI ReadLocalApicReg(UINTN MmioOffset);
VOID EFIAPI WriteLocalApicReg(UINTN MmioOffset, UINT32 Value);

VOID EFIAPI SendApicIpi(UINT32 IcrLow, UINT32 ApicId);
VOID EFIAPI SendInitIpi(UINT32 ApicId);
VOID EFIAPI SendInitIpiAllExcludingSelf(VOID);
VOID EFIAPI SendSmiIpi(UINT32 ApicId);
VOID EFIAPI SendSmiIpiAllExcludingSelf(VOID);
// INIT, the INIT delay, start-up IPI, 200 microseconds, start-up IPI. StartupRoutine: a page
// below 1 MiB.
VOID EFIAPI SendInitSipiSipi(UINT32 ApicId, UINT32 StartupRoutine);
VOID EFIAPI SendInitSipiSipiAllExcludingSelf(UINT32 StartupRoutine);

VOID EFIAPI SetApicSoftwareEnable(BOOLEAN Enable);
VOID EFIAPI ProgramApicVirtualWire(VOID);
VOID EFIAPI MaskApicLint(VOID);

// DivideValue: 0 keeps the divider, else a power of two up to 128.
VOID EFIAPI InitApicTimer(UINTN DivideValue, UINT32 InitCount, BOOLEAN PeriodicMode, UINT8 Vector);
// Each output may be NULL.
VOID EFIAPI GetApicTimerState(UINTN *DivideValue, BOOLEAN *PeriodicMode, UINT8 *Vector);
UINT32 EFIAPI ReadApicTimerCount(VOID);
VOID EFIAPI UnmaskApicTimerInterrupt(VOID);
VOID EFIAPI MaskApicTimerInterrupt(VOID);
BOOLEAN EFIAPI IsApicTimerInterruptEnabled(VOID);

// Package, core and thread of the processor with that initial APIC id (each output may be NULL).
VOID EFIAPI GetProcessorLocation(UINT32 InitialApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread);

// FNINIT, control word 0x037F, CR4.OSFXSR, MXCSR 0x1F80.
VOID EFIAPI EnableSseState(VOID);

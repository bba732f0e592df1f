// The processor layer: every privileged instruction the firmware uses (port I/O, MSRs, CPUID,
// control and debug registers, descriptor-table registers, the interrupt flag, breakpoint and
// halt) and memory-mapped device access, as one small set of functions.
//
// In images each function is the instruction itself. In the native build each calls the
// testbed's device and processor models (Testbed/Devices), so library code above this layer is
// the same in both builds and its native tests exercise it against the models.
//
// MMIO: in images a plain volatile access. Natively an address a device model claims (the PCI
// configuration window, ...) goes to that model; any other address is an ordinary memory access.
//
// Dead loop: in images it never returns. Natively it calls the testbed's dead-loop hook and
// returns, so a native test never hangs on a failed assertion.
#pragma once

#include <Base.h>
#include <Library/BaseLib.h>  // IA32_DESCRIPTOR

// ---- Port I/O ----
UINT8 EFIAPI ProcessorIoRead8(UINT16 Port);
UINT16 EFIAPI ProcessorIoRead16(UINT16 Port);
UINT32 EFIAPI ProcessorIoRead32(UINT16 Port);
VOID EFIAPI ProcessorIoWrite8(UINT16 Port, UINT8 Value);
VOID EFIAPI ProcessorIoWrite16(UINT16 Port, UINT16 Value);
VOID EFIAPI ProcessorIoWrite32(UINT16 Port, UINT32 Value);
// String forms (rep ins / rep outs): Count units between the one port and consecutive buffer
// positions, as one instruction.
VOID EFIAPI ProcessorIoReadString8(UINT16 Port, UINTN Count, VOID *Buffer);
VOID EFIAPI ProcessorIoReadString16(UINT16 Port, UINTN Count, VOID *Buffer);
VOID EFIAPI ProcessorIoReadString32(UINT16 Port, UINTN Count, VOID *Buffer);
VOID EFIAPI ProcessorIoWriteString8(UINT16 Port, UINTN Count, CONST VOID *Buffer);
VOID EFIAPI ProcessorIoWriteString16(UINT16 Port, UINTN Count, CONST VOID *Buffer);
VOID EFIAPI ProcessorIoWriteString32(UINT16 Port, UINTN Count, CONST VOID *Buffer);

// ---- Memory-mapped I/O ----
UINT8 EFIAPI ProcessorMmioRead8(UINTN Address);
UINT16 EFIAPI ProcessorMmioRead16(UINTN Address);
UINT32 EFIAPI ProcessorMmioRead32(UINTN Address);
UINT64 EFIAPI ProcessorMmioRead64(UINTN Address);
VOID EFIAPI ProcessorMmioWrite8(UINTN Address, UINT8 Value);
VOID EFIAPI ProcessorMmioWrite16(UINTN Address, UINT16 Value);
VOID EFIAPI ProcessorMmioWrite32(UINTN Address, UINT32 Value);
VOID EFIAPI ProcessorMmioWrite64(UINTN Address, UINT64 Value);

// ---- Identification, model-specific registers, time stamp ----
VOID EFIAPI ProcessorCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT64 EFIAPI ProcessorReadMsr(UINT32 Index);
VOID EFIAPI ProcessorWriteMsr(UINT32 Index, UINT64 Value);
UINT64 EFIAPI ProcessorReadTsc(VOID);

// ---- Interrupt flag and flags register ----
VOID EFIAPI ProcessorDisableInterrupts(VOID);
VOID EFIAPI ProcessorEnableInterrupts(VOID);
BOOLEAN EFIAPI ProcessorInterruptsEnabled(VOID);
UINTN EFIAPI ProcessorReadEflags(VOID);

// ---- Stopping and waiting ----
VOID EFIAPI ProcessorBreakpoint(VOID);
VOID EFIAPI ProcessorHalt(VOID);
VOID EFIAPI ProcessorSleep(VOID);   // enable interrupts and halt, as one step
VOID EFIAPI ProcessorPause(VOID);
VOID EFIAPI ProcessorDeadLoop(VOID);
VOID EFIAPI ProcessorMemoryFence(VOID);
VOID EFIAPI ProcessorMonitor(UINTN Eax, UINTN Ecx, UINTN Edx);
VOID EFIAPI ProcessorMwait(UINTN Eax, UINTN Ecx);

// ---- Control, debug and segment registers, caches ----
UINTN EFIAPI ProcessorReadCr0(VOID);
UINTN EFIAPI ProcessorReadCr2(VOID);
UINTN EFIAPI ProcessorReadCr3(VOID);
UINTN EFIAPI ProcessorReadCr4(VOID);
VOID EFIAPI ProcessorWriteCr0(UINTN Value);
VOID EFIAPI ProcessorWriteCr2(UINTN Value);
VOID EFIAPI ProcessorWriteCr3(UINTN Value);
VOID EFIAPI ProcessorWriteCr4(UINTN Value);
UINTN EFIAPI ProcessorReadDr(UINTN Index);              // Index 0-3, 6 or 7
VOID EFIAPI ProcessorWriteDr(UINTN Index, UINTN Value);  // Index 0-3, 6 or 7
UINT16 EFIAPI ProcessorReadCs(VOID);
UINT16 EFIAPI ProcessorReadDs(VOID);
// Loads DS, ES, FS, GS and SS with Selector (natively: recorded by the processor model).
VOID EFIAPI ProcessorWriteDataSelectors(UINT16 Selector);
VOID EFIAPI ProcessorWriteBackInvalidateCaches(VOID);   // wbinvd
VOID EFIAPI ProcessorInvalidateCaches(VOID);            // invd

// ---- Descriptor-table registers ----
// The early-phase services pointer is kept in the 8 bytes just below the IDT's base; natively
// the IDTR is a model a test points at a buffer of its own.
VOID EFIAPI ProcessorReadIdtr(IA32_DESCRIPTOR *Idtr);
VOID EFIAPI ProcessorWriteIdtr(CONST IA32_DESCRIPTOR *Idtr);
VOID EFIAPI ProcessorReadGdtr(IA32_DESCRIPTOR *Gdtr);
VOID EFIAPI ProcessorWriteGdtr(CONST IA32_DESCRIPTOR *Gdtr);

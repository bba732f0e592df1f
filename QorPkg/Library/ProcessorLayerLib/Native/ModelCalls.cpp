// The processor layer in the native build: every function calls the testbed's device and
// processor models. Memory-mapped addresses no model claims are ordinary memory.
#include <Library/ProcessorLayerLib.h>

#include <Testbed/Devices.h>

namespace dev = testbed::devices;

// The second argument is the access width in bytes, 1, 2 or 4, and the result is narrowed to that
// width.
UINT8 EFIAPI ProcessorIoRead8(UINT16 Port) { return (UINT8)dev::PortRead(Port, 1); }
UINT16 EFIAPI ProcessorIoRead16(UINT16 Port) { return (UINT16)dev::PortRead(Port, 2); }
UINT32 EFIAPI ProcessorIoRead32(UINT16 Port) { return dev::PortRead(Port, 4); }
VOID EFIAPI ProcessorIoWrite8(UINT16 Port, UINT8 Value) { dev::PortWrite(Port, 1, Value); }
VOID EFIAPI ProcessorIoWrite16(UINT16 Port, UINT16 Value) { dev::PortWrite(Port, 2, Value); }
VOID EFIAPI ProcessorIoWrite32(UINT16 Port, UINT32 Value) { dev::PortWrite(Port, 4, Value); }

// Width and Count are passed separately. Count is in elements, as in the image build, so 3 at
// width 2 means 6 bytes.
VOID EFIAPI ProcessorIoReadString8(UINT16 Port, UINTN Count, VOID *Buffer) { dev::PortReadString(Port, 1, Count, Buffer); }
VOID EFIAPI ProcessorIoReadString16(UINT16 Port, UINTN Count, VOID *Buffer) { dev::PortReadString(Port, 2, Count, Buffer); }
VOID EFIAPI ProcessorIoReadString32(UINT16 Port, UINTN Count, VOID *Buffer) { dev::PortReadString(Port, 4, Count, Buffer); }
VOID EFIAPI ProcessorIoWriteString8(UINT16 Port, UINTN Count, CONST VOID *Buffer) { dev::PortWriteString(Port, 1, Count, Buffer); }
VOID EFIAPI ProcessorIoWriteString16(UINT16 Port, UINTN Count, CONST VOID *Buffer) { dev::PortWriteString(Port, 2, Count, Buffer); }
VOID EFIAPI ProcessorIoWriteString32(UINT16 Port, UINTN Count, CONST VOID *Buffer) { dev::PortWriteString(Port, 4, Count, Buffer); }

namespace {
// Asks the device models first and falls back to a real load, so code under test can use one
// accessor for device registers and for ordinary buffers.
template <typename T>
T MmioLoad(UINTN Address) {
  // Only the start address is checked; the width goes along with the read that follows.
  if (dev::MmioClaims(Address)) {
    return (T)dev::MmioRead(Address, sizeof(T));
  }
  // An address no model claims must be valid in the test process, since it is really dereferenced.
  return *(volatile T *)Address;
}

template <typename T>
void MmioStore(UINTN Address, T Value) {
  // The same test as in MmioLoad, so a location is read and written through the same side, model
  // or memory.
  if (dev::MmioClaims(Address)) {
    dev::MmioWrite(Address, sizeof(T), Value);
  } else {
    *(volatile T *)Address = Value;
  }
}
}  // namespace

// The type has to be named here, because it appears only in the return type; the stores below
// deduce it from Value.
UINT8 EFIAPI ProcessorMmioRead8(UINTN Address) { return MmioLoad<UINT8>(Address); }
UINT16 EFIAPI ProcessorMmioRead16(UINTN Address) { return MmioLoad<UINT16>(Address); }
UINT32 EFIAPI ProcessorMmioRead32(UINTN Address) { return MmioLoad<UINT32>(Address); }
UINT64 EFIAPI ProcessorMmioRead64(UINTN Address) { return MmioLoad<UINT64>(Address); }
VOID EFIAPI ProcessorMmioWrite8(UINTN Address, UINT8 Value) { MmioStore(Address, Value); }
VOID EFIAPI ProcessorMmioWrite16(UINTN Address, UINT16 Value) { MmioStore(Address, Value); }
VOID EFIAPI ProcessorMmioWrite32(UINTN Address, UINT32 Value) { MmioStore(Address, Value); }
VOID EFIAPI ProcessorMmioWrite64(UINTN Address, UINT64 Value) { MmioStore(Address, Value); }

// The model is asked once and all four values come from that one answer. A null pointer skips its
// register.
VOID EFIAPI ProcessorCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  dev::CpuidResult Result = dev::Cpuid(Leaf, SubLeaf);
  if (Eax != NULL) {
    *Eax = Result.Eax;
  }
  if (Ebx != NULL) {
    *Ebx = Result.Ebx;
  }
  if (Ecx != NULL) {
    *Ecx = Result.Ecx;
  }
  if (Edx != NULL) {
    *Edx = Result.Edx;
  }
}

UINT64 EFIAPI ProcessorReadMsr(UINT32 Index) { return dev::ReadMsr(Index); }
VOID EFIAPI ProcessorWriteMsr(UINT32 Index, UINT64 Value) { dev::WriteMsr(Index, Value); }
UINT64 EFIAPI ProcessorReadTsc(VOID) { return dev::ReadTsc(); }

// Interrupts are a flag in the model, so nothing changes for the host process.
// ProcessorInterruptsEnabled and ProcessorReadEflags report the same flag.
VOID EFIAPI ProcessorDisableInterrupts(VOID) { dev::SetInterruptsEnabled(false); }
VOID EFIAPI ProcessorEnableInterrupts(VOID) { dev::SetInterruptsEnabled(true); }
BOOLEAN EFIAPI ProcessorInterruptsEnabled(VOID) { return dev::InterruptsEnabled() ? TRUE : FALSE; }
// Gives 0x202 with interrupts enabled and 0x2 with them disabled; other flags are not modelled
// here.
UINTN EFIAPI ProcessorReadEflags(VOID) {
  // Reserved bit 1 always reads as one; IF comes from the model.
  return BIT1 | (dev::InterruptsEnabled() ? BIT9 : 0);
}

VOID EFIAPI ProcessorBreakpoint(VOID) { dev::Breakpoint(); }
VOID EFIAPI ProcessorHalt(VOID) { dev::Halt(); }
VOID EFIAPI ProcessorSleep(VOID) {
  // Enabling comes before halting, the order of sti and hlt, so the model is halted with
  // interrupts already on.
  dev::SetInterruptsEnabled(true);
  dev::Halt();
}
VOID EFIAPI ProcessorPause(VOID) { dev::Pause(); }
// There is no loop here: whether the call returns is up to the model.
VOID EFIAPI ProcessorDeadLoop(VOID) { dev::DeadLoop(); }
// A real fence, not a model call, so it orders memory accesses between threads of the host.
VOID EFIAPI ProcessorMemoryFence(VOID) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// Only the address reaches the model; the extension and hint values are dropped, and
// ProcessorMwait drops both of its arguments.
VOID EFIAPI ProcessorMonitor(UINTN Eax, UINTN Ecx, UINTN Edx) { dev::Monitor(Eax); }
VOID EFIAPI ProcessorMwait(UINTN Eax, UINTN Ecx) { dev::Mwait(); }
// The flag tells the model whether modified lines are written back (true) or discarded (false,
// below).
VOID EFIAPI ProcessorWriteBackInvalidateCaches(VOID) { dev::NoteCacheInvalidation(true); }
VOID EFIAPI ProcessorInvalidateCaches(VOID) { dev::NoteCacheInvalidation(false); }

UINTN EFIAPI ProcessorReadCr0(VOID) { return dev::ControlRegister(0); }
UINTN EFIAPI ProcessorReadCr2(VOID) { return dev::ControlRegister(2); }
UINTN EFIAPI ProcessorReadCr3(VOID) { return dev::ControlRegister(3); }
UINTN EFIAPI ProcessorReadCr4(VOID) { return dev::ControlRegister(4); }
VOID EFIAPI ProcessorWriteCr0(UINTN Value) { dev::SetControlRegister(0, Value); }
VOID EFIAPI ProcessorWriteCr2(UINTN Value) { dev::SetControlRegister(2, Value); }
VOID EFIAPI ProcessorWriteCr3(UINTN Value) { dev::SetControlRegister(3, Value); }
VOID EFIAPI ProcessorWriteCr4(UINTN Value) { dev::SetControlRegister(4, Value); }
// The index is not filtered here, so what happens for numbers without a register is decided by the
// model.
UINTN EFIAPI ProcessorReadDr(UINTN Index) { return dev::DebugRegister((unsigned)Index); }
VOID EFIAPI ProcessorWriteDr(UINTN Index, UINTN Value) { dev::SetDebugRegister((unsigned)Index, Value); }

// Runs the real instruction, which is allowed at any privilege level, so the result is the host
// process's own selector.
UINT16 EFIAPI ProcessorReadCs(VOID) {
  UINT16 Value;
  __asm__ volatile("mov %%cs, %0" : "=r"(Value));
  return Value;
}

// This too is the host's selector, not the one kept in the model.
UINT16 EFIAPI ProcessorReadDs(VOID) {
  UINT16 Value;
  __asm__ volatile("mov %%ds, %0" : "=r"(Value));
  return Value;
}

VOID EFIAPI ProcessorWriteDataSelectors(UINT16 Selector) {
  // The numbers follow the processor's segment encoding. Index 1 is CS, left out because a data
  // selector must not go there.
  for (unsigned Index : {0u, 2u, 3u, 4u, 5u}) {  // ES, SS, DS, FS, GS
    dev::SetSegmentRegister(Index, Selector);
  }
}

// The model has its own descriptor type, so the two fields are copied one by one.
VOID EFIAPI ProcessorReadIdtr(IA32_DESCRIPTOR *Idtr) {
  dev::DescriptorRegister Value = dev::Idtr();
  Idtr->Limit = Value.Limit;
  Idtr->Base = Value.Base;
}

// Changes only the modelled register, which is what ProcessorReadIdtr returns afterwards. The
// initialiser takes the limit first, then the base.
VOID EFIAPI ProcessorWriteIdtr(CONST IA32_DESCRIPTOR *Idtr) { dev::SetIdtr({Idtr->Limit, Idtr->Base}); }

VOID EFIAPI ProcessorReadGdtr(IA32_DESCRIPTOR *Gdtr) {
  dev::DescriptorRegister Value = dev::Gdtr();
  Gdtr->Limit = Value.Limit;
  Gdtr->Base = Value.Base;
}

// Segment registers in the model are not touched by this call; ProcessorWriteDataSelectors sets
// them separately.
VOID EFIAPI ProcessorWriteGdtr(CONST IA32_DESCRIPTOR *Gdtr) { dev::SetGdtr({Gdtr->Limit, Gdtr->Base}); }

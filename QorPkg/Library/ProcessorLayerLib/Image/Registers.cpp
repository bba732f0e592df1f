// Control, debug, segment and descriptor-table registers.
#include <Library/ProcessorLayerLib.h>

UINTN EFIAPI ProcessorReadCr0(VOID) {
  UINTN Value;
  __asm__ volatile("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

// CR2 holds the linear address of the latest page fault, so a handler must read it before another
// fault can replace it.
UINTN EFIAPI ProcessorReadCr2(VOID) {
  UINTN Value;
  __asm__ volatile("mov %%cr2, %0" : "=r"(Value));
  return Value;
}

UINTN EFIAPI ProcessorReadCr3(VOID) {
  UINTN Value;
  __asm__ volatile("mov %%cr3, %0" : "=r"(Value));
  return Value;
}

UINTN EFIAPI ProcessorReadCr4(VOID) {
  UINTN Value;
  __asm__ volatile("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

// CR0 controls paging and caching, so the memory clobber keeps the compiler from moving memory
// accesses across the change.
VOID EFIAPI ProcessorWriteCr0(UINTN Value) {
  __asm__ volatile("mov %0, %%cr0" : : "r"(Value) : "memory");
}

VOID EFIAPI ProcessorWriteCr2(UINTN Value) {
  __asm__ volatile("mov %0, %%cr2" : : "r"(Value) : "memory");
}

// Switches the page tables. The code, the stack and the data in use must be mapped at the same
// addresses in the new ones.
VOID EFIAPI ProcessorWriteCr3(UINTN Value) {
  __asm__ volatile("mov %0, %%cr3" : : "r"(Value) : "memory");
}

VOID EFIAPI ProcessorWriteCr4(UINTN Value) {
  __asm__ volatile("mov %0, %%cr4" : : "r"(Value) : "memory");
}

// The register number is part of the instruction encoding, so each register needs its own case.
// Other indexes, such as 4 and 5, read as 0.
UINTN EFIAPI ProcessorReadDr(UINTN Index) {
  UINTN Value = 0;
  switch (Index) {
    case 0: __asm__ volatile("mov %%dr0, %0" : "=r"(Value)); break;
    case 1: __asm__ volatile("mov %%dr1, %0" : "=r"(Value)); break;
    case 2: __asm__ volatile("mov %%dr2, %0" : "=r"(Value)); break;
    case 3: __asm__ volatile("mov %%dr3, %0" : "=r"(Value)); break;
    case 6: __asm__ volatile("mov %%dr6, %0" : "=r"(Value)); break;
    case 7: __asm__ volatile("mov %%dr7, %0" : "=r"(Value)); break;
    default: break;
  }
  return Value;
}

VOID EFIAPI ProcessorWriteDr(UINTN Index, UINTN Value) {
  switch (Index) {
    case 0: __asm__ volatile("mov %0, %%dr0" : : "r"(Value)); break;
    case 1: __asm__ volatile("mov %0, %%dr1" : : "r"(Value)); break;
    case 2: __asm__ volatile("mov %0, %%dr2" : : "r"(Value)); break;
    case 3: __asm__ volatile("mov %0, %%dr3" : : "r"(Value)); break;
    case 6: __asm__ volatile("mov %0, %%dr6" : : "r"(Value)); break;
    case 7: __asm__ volatile("mov %0, %%dr7" : : "r"(Value)); break;
    // Writes to any other index are silently ignored.
    default: break;
  }
}

UINT16 EFIAPI ProcessorReadCs(VOID) {
  UINT16 Value;
  __asm__ volatile("mov %%cs, %0" : "=r"(Value));
  return Value;
}

UINT16 EFIAPI ProcessorReadDs(VOID) {
  UINT16 Value;
  __asm__ volatile("mov %%ds, %0" : "=r"(Value));
  return Value;
}

// CS is not among them, because mov cannot load it; changing it takes a far transfer.
VOID EFIAPI ProcessorWriteDataSelectors(UINT16 Selector) {
  __asm__ volatile(
      "mov %0, %%ds\n\t"
      "mov %0, %%es\n\t"
      "mov %0, %%fs\n\t"
      "mov %0, %%gs\n\t"
      "mov %0, %%ss"
      :
      : "r"(Selector)
      : "memory");
}

// sidt stores a 2-byte limit followed at once by an 8-byte base, so IA32_DESCRIPTOR must have no
// padding between them.
VOID EFIAPI ProcessorReadIdtr(IA32_DESCRIPTOR *Idtr) {
  __asm__ volatile("sidt %0" : "=m"(*Idtr));
}

// Only the limit and base are loaded. The table they describe must stay in place as long as it is
// in use.
VOID EFIAPI ProcessorWriteIdtr(CONST IA32_DESCRIPTOR *Idtr) {
  __asm__ volatile("lidt %0" : : "m"(*Idtr) : "memory");
}

VOID EFIAPI ProcessorReadGdtr(IA32_DESCRIPTOR *Gdtr) {
  __asm__ volatile("sgdt %0" : "=m"(*Gdtr));
}

// Segment registers keep their cached descriptors until they are reloaded, so a new table takes
// effect for the data segments only after a call such as ProcessorWriteDataSelectors.
VOID EFIAPI ProcessorWriteGdtr(CONST IA32_DESCRIPTOR *Gdtr) {
  __asm__ volatile("lgdt %0" : : "m"(*Gdtr) : "memory");
}

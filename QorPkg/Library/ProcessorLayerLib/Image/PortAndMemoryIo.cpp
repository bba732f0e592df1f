// Port I/O and memory-mapped access inside images: the in/out instructions and volatile loads
// and stores of the natural width.
#include <Library/ProcessorLayerLib.h>

// The "Nd" constraint lets a constant port up to 255 be encoded in the instruction and puts others
// in DX. Volatile keeps a read whose result is unused, because reading a port can change device
// state.
UINT8 EFIAPI ProcessorIoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 EFIAPI ProcessorIoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ volatile("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 EFIAPI ProcessorIoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ volatile("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

// AT&T operand order puts the value first and the port second, the reverse of the reads.
VOID EFIAPI ProcessorIoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID EFIAPI ProcessorIoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ volatile("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID EFIAPI ProcessorIoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ volatile("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// The volatile access keeps each call a load of its own that is not merged or dropped.
UINT8 EFIAPI ProcessorMmioRead8(UINTN Address) {
  return *(volatile UINT8 *)Address;
}

UINT16 EFIAPI ProcessorMmioRead16(UINTN Address) {
  return *(volatile UINT16 *)Address;
}

UINT32 EFIAPI ProcessorMmioRead32(UINTN Address) {
  return *(volatile UINT32 *)Address;
}

// Done as one 64-bit load, not two 32-bit halves that a device could change in between.
UINT64 EFIAPI ProcessorMmioRead64(UINTN Address) {
  return *(volatile UINT64 *)Address;
}

VOID EFIAPI ProcessorMmioWrite8(UINTN Address, UINT8 Value) {
  *(volatile UINT8 *)Address = Value;
}

VOID EFIAPI ProcessorMmioWrite16(UINTN Address, UINT16 Value) {
  *(volatile UINT16 *)Address = Value;
}

VOID EFIAPI ProcessorMmioWrite32(UINTN Address, UINT32 Value) {
  *(volatile UINT32 *)Address = Value;
}

VOID EFIAPI ProcessorMmioWrite64(UINTN Address, UINT64 Value) {
  *(volatile UINT64 *)Address = Value;
}

// The string forms. The direction flag is clear (the calling convention guarantees it).
VOID EFIAPI ProcessorIoReadString8(UINT16 Port, UINTN Count, VOID *Buffer) {
  // The instruction advances RDI and counts RCX down to zero, so both are in-out operands. A Count
  // of 0 transfers nothing.
  __asm__ volatile("rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

// Count is in port-width units, not bytes: 3 fills 6 bytes of Buffer.
VOID EFIAPI ProcessorIoReadString16(UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ volatile("rep insw" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

VOID EFIAPI ProcessorIoReadString32(UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ volatile("rep insl" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

// Here RSI walks the source. The memory clobber makes the compiler finish pending stores to Buffer
// before the instruction reads it.
VOID EFIAPI ProcessorIoWriteString8(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  __asm__ volatile("rep outsb" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

VOID EFIAPI ProcessorIoWriteString16(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  __asm__ volatile("rep outsw" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

// A Count of 4 sends 16 bytes, all to the same port.
VOID EFIAPI ProcessorIoWriteString32(UINT16 Port, UINTN Count, CONST VOID *Buffer) {
  __asm__ volatile("rep outsl" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

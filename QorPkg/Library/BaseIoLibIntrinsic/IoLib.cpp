// Read-modify-write port helpers and memory-mapped access. Each MMIO access stands between two
// ordering barriers.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/ProcessorLayerLib.h>

// Updates port and memory-mapped registers by one read, a bitwise change and one write of the same
// width. The port helpers go through IoRead and IoWrite, the MMIO helpers through the MmioRead and
// MmioWrite functions below, which add the fences and, above one byte, an alignment assertion. An
// update returns the value it wrote, not a fresh read of the register. The read and the write are
// separate accesses, so callers that share a register must serialize their updates.
UINT8 EFIAPI IoOr8(UINTN Port, UINT8 OrData) {
  return IoWrite8(Port, (UINT8)(IoRead8(Port) | OrData));
}

UINT16 EFIAPI IoOr16(UINTN Port, UINT16 OrData) {
  return IoWrite16(Port, (UINT16)(IoRead16(Port) | OrData));
}

UINT32 EFIAPI IoOr32(UINTN Port, UINT32 OrData) {
  return IoWrite32(Port, IoRead32(Port) | OrData);
}

UINT8 EFIAPI IoAnd8(UINTN Port, UINT8 AndData) {
  return IoWrite8(Port, (UINT8)(IoRead8(Port) & AndData));
}

UINT16 EFIAPI IoAnd16(UINTN Port, UINT16 AndData) {
  return IoWrite16(Port, (UINT16)(IoRead16(Port) & AndData));
}

UINT32 EFIAPI IoAnd32(UINTN Port, UINT32 AndData) {
  return IoWrite32(Port, IoRead32(Port) & AndData);
}

// The AND comes before the OR, so a bit set in OrData ends up set even if AndData clears it: 0xC4
// with AndData 0x0F and OrData 0x80 becomes 0x04, then 0x84.
UINT8 EFIAPI IoAndThenOr8(UINTN Port, UINT8 AndData, UINT8 OrData) {
  return IoWrite8(Port, (UINT8)((IoRead8(Port) & AndData) | OrData));
}

UINT16 EFIAPI IoAndThenOr16(UINTN Port, UINT16 AndData, UINT16 OrData) {
  return IoWrite16(Port, (UINT16)((IoRead16(Port) & AndData) | OrData));
}

UINT32 EFIAPI IoAndThenOr32(UINTN Port, UINT32 AndData, UINT32 OrData) {
  return IoWrite32(Port, (IoRead32(Port) & AndData) | OrData);
}

// A single byte has no alignment to check, so the 8-bit accessors carry no assertion.
UINT8 EFIAPI MmioRead8(UINTN Address) {
  // Orders the caller's earlier memory accesses before the device read; the second fence orders
  // the read before whatever the caller does next.
  MemoryFence();
  UINT8 Value = ProcessorMmioRead8(Address);
  MemoryFence();
  return Value;
}

UINT16 EFIAPI MmioRead16(UINTN Address) {
  ASSERT ((Address & 1) == 0);
  MemoryFence();
  UINT16 Value = ProcessorMmioRead16(Address);
  MemoryFence();
  return Value;
}

UINT32 EFIAPI MmioRead32(UINTN Address) {
  ASSERT ((Address & 3) == 0);
  MemoryFence();
  UINT32 Value = ProcessorMmioRead32(Address);
  MemoryFence();
  return Value;
}

UINT64 EFIAPI MmioRead64(UINTN Address) {
  // The low three bits must be clear: 0x1008 passes, 0x1004 does not.
  ASSERT ((Address & 7) == 0);
  MemoryFence();
  UINT64 Value = ProcessorMmioRead64(Address);
  MemoryFence();
  return Value;
}

UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value) {
  MemoryFence();
  ProcessorMmioWrite8(Address, Value);
  // Without this fence a later access, such as a status read after a command write, could be
  // ordered ahead of the write.
  MemoryFence();
  return Value;
}

UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value) {
  ASSERT ((Address & 1) == 0);
  MemoryFence();
  ProcessorMmioWrite16(Address, Value);
  MemoryFence();
  return Value;
}

UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value) {
  ASSERT ((Address & 3) == 0);
  MemoryFence();
  ProcessorMmioWrite32(Address, Value);
  MemoryFence();
  return Value;
}

UINT64 EFIAPI MmioWrite64(UINTN Address, UINT64 Value) {
  ASSERT ((Address & 7) == 0);
  MemoryFence();
  ProcessorMmioWrite64(Address, Value);
  MemoryFence();
  return Value;
}

UINT8 EFIAPI MmioOr8(UINTN Address, UINT8 OrData) {
  return MmioWrite8(Address, (UINT8)(MmioRead8(Address) | OrData));
}

UINT16 EFIAPI MmioOr16(UINTN Address, UINT16 OrData) {
  return MmioWrite16(Address, (UINT16)(MmioRead16(Address) | OrData));
}

UINT32 EFIAPI MmioOr32(UINTN Address, UINT32 OrData) {
  return MmioWrite32(Address, MmioRead32(Address) | OrData);
}

UINT8 EFIAPI MmioAnd8(UINTN Address, UINT8 AndData) {
  return MmioWrite8(Address, (UINT8)(MmioRead8(Address) & AndData));
}

UINT16 EFIAPI MmioAnd16(UINTN Address, UINT16 AndData) {
  return MmioWrite16(Address, (UINT16)(MmioRead16(Address) & AndData));
}

// Bits that are 0 in AndData are cleared and bits that are 1 are kept, so callers pass the inverse
// of the bits to clear.
UINT32 EFIAPI MmioAnd32(UINTN Address, UINT32 AndData) {
  return MmioWrite32(Address, MmioRead32(Address) & AndData);
}

UINT8 EFIAPI MmioAndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData) {
  return MmioWrite8(Address, (UINT8)((MmioRead8(Address) & AndData) | OrData));
}

UINT16 EFIAPI MmioAndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData) {
  return MmioWrite16(Address, (UINT16)((MmioRead16(Address) & AndData) | OrData));
}

UINT32 EFIAPI MmioAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData) {
  return MmioWrite32(Address, (MmioRead32(Address) & AndData) | OrData);
}

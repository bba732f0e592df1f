// Port I/O and memory-mapped register access, and the string (FIFO) transfers through one port.
// 16-bit ports must be 2-aligned and 32-bit ports 4-aligned; MMIO addresses aligned to their
// width (assertions in the current release). Every MMIO access stands between two ordering
// barriers, so the compiler neither merges nor reorders it.
#pragma once

#include <Base.h>

UINT8 EFIAPI IoRead8(UINTN Port);
UINT16 EFIAPI IoRead16(UINTN Port);
UINT32 EFIAPI IoRead32(UINTN Port);
UINT64 EFIAPI IoRead64(UINTN Port);  // not supported on this processor: assertion, 0
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value);
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value);
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value);
UINT64 EFIAPI IoWrite64(UINTN Port, UINT64 Value);  // not supported: assertion, 0

// Read, combine, write back; each returns the value written.
UINT8 EFIAPI IoOr8(UINTN Port, UINT8 OrData);
UINT16 EFIAPI IoOr16(UINTN Port, UINT16 OrData);
UINT32 EFIAPI IoOr32(UINTN Port, UINT32 OrData);
UINT8 EFIAPI IoAnd8(UINTN Port, UINT8 AndData);
UINT16 EFIAPI IoAnd16(UINTN Port, UINT16 AndData);
UINT32 EFIAPI IoAnd32(UINTN Port, UINT32 AndData);
UINT8 EFIAPI IoAndThenOr8(UINTN Port, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI IoAndThenOr16(UINTN Port, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI IoAndThenOr32(UINTN Port, UINT32 AndData, UINT32 OrData);

// Count units between the one port and consecutive buffer positions.
VOID EFIAPI IoReadFifo8(UINTN Port, UINTN Count, VOID *Buffer);
VOID EFIAPI IoReadFifo16(UINTN Port, UINTN Count, VOID *Buffer);
VOID EFIAPI IoReadFifo32(UINTN Port, UINTN Count, VOID *Buffer);
VOID EFIAPI IoWriteFifo8(UINTN Port, UINTN Count, VOID *Buffer);
VOID EFIAPI IoWriteFifo16(UINTN Port, UINTN Count, VOID *Buffer);
VOID EFIAPI IoWriteFifo32(UINTN Port, UINTN Count, VOID *Buffer);
// TRUE when string port I/O must go one unit at a time: a hypervisor guest whose memory is
// encrypted without encrypted register state (the hypervisor cannot read the buffer).
BOOLEAN EFIAPI IoFifoMustUnroll(VOID);

UINT8 EFIAPI MmioRead8(UINTN Address);
UINT16 EFIAPI MmioRead16(UINTN Address);
UINT32 EFIAPI MmioRead32(UINTN Address);
UINT64 EFIAPI MmioRead64(UINTN Address);
UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value);
UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value);
UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value);
UINT64 EFIAPI MmioWrite64(UINTN Address, UINT64 Value);
UINT8 EFIAPI MmioOr8(UINTN Address, UINT8 OrData);
UINT16 EFIAPI MmioOr16(UINTN Address, UINT16 OrData);
UINT32 EFIAPI MmioOr32(UINTN Address, UINT32 OrData);
UINT8 EFIAPI MmioAnd8(UINTN Address, UINT8 AndData);
UINT16 EFIAPI MmioAnd16(UINTN Address, UINT16 AndData);
UINT32 EFIAPI MmioAnd32(UINTN Address, UINT32 AndData);
UINT8 EFIAPI MmioAndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI MmioAndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI MmioAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData);

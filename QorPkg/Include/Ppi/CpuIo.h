// CPU I/O PPI (PI specification, volume 1): port and memory access for early-phase modules,
// reached through the CpuIo slot of the PEI services table.
#pragma once

#include <PiPei.h>

// Describes a table of function pointers through which early-phase code reads and writes I/O ports
// and memory. Two general access pairs take a width, a count and a buffer, and the single-value
// functions behind them move one item of fixed size. Callers pass the PEI services table and the
// table itself as the first two arguments of a call. Slot positions are the binary contract
// between provider and caller, so the asserts pin the size and one inner offset.
#define EFI_PEI_CPU_IO_PPI_INSTALLED_GUID \
  { 0xe6af1f7b, 0xfc3f, 0x46da, { 0xa8, 0x28, 0xa3, 0xb4, 0x57, 0xa4, 0x42, 0x82 } }

// The order carries meaning: the low two bits give the element size as a power of two and the next
// two bits the mode. EfiPeiCpuIoWidthFifoUint32 is 6, so 6 & 3 = 2 and 1 << 2 = 4 bytes. FIFO
// widths keep the address fixed while the buffer advances; fill widths keep the buffer fixed while
// the address advances.
typedef enum {
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  EfiPeiCpuIoWidthMaximum
} EFI_PEI_CPU_IO_PPI_WIDTH;

// Count is in elements, not bytes: EfiPeiCpuIoWidthUint32 with Count 3 moves 12 bytes.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_MEM)(CONST EFI_PEI_SERVICES **PeiServices,
                                                      CONST EFI_PEI_CPU_IO_PPI *This,
                                                      EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count,
                                                      VOID *Buffer);

typedef struct {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
} EFI_PEI_CPU_IO_PPI_ACCESS;

// The value itself is the return value, so there is no status through which a read could report
// failure.
typedef UINT8(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ8)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT16(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ16)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT32(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ32)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT64(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ64)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE8)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT8 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE16)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT16 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE32)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT32 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE64)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT64 Data);
// These are aliases of the port types, so the compiler accepts a port function in a memory slot;
// only careful initialization keeps them apart.
typedef EFI_PEI_CPU_IO_PPI_IO_READ8 EFI_PEI_CPU_IO_PPI_MEM_READ8;
typedef EFI_PEI_CPU_IO_PPI_IO_READ16 EFI_PEI_CPU_IO_PPI_MEM_READ16;
typedef EFI_PEI_CPU_IO_PPI_IO_READ32 EFI_PEI_CPU_IO_PPI_MEM_READ32;
typedef EFI_PEI_CPU_IO_PPI_IO_READ64 EFI_PEI_CPU_IO_PPI_MEM_READ64;
typedef EFI_PEI_CPU_IO_PPI_IO_WRITE8 EFI_PEI_CPU_IO_PPI_MEM_WRITE8;
typedef EFI_PEI_CPU_IO_PPI_IO_WRITE16 EFI_PEI_CPU_IO_PPI_MEM_WRITE16;
typedef EFI_PEI_CPU_IO_PPI_IO_WRITE32 EFI_PEI_CPU_IO_PPI_MEM_WRITE32;
typedef EFI_PEI_CPU_IO_PPI_IO_WRITE64 EFI_PEI_CPU_IO_PPI_MEM_WRITE64;

// Twenty function slots.
struct _EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  EFI_PEI_CPU_IO_PPI_IO_READ8 IoRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 IoRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 IoRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 IoRead64;
  EFI_PEI_CPU_IO_PPI_IO_WRITE8 IoWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 IoWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 IoWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 IoWrite64;
  EFI_PEI_CPU_IO_PPI_MEM_READ8 MemRead8;
  EFI_PEI_CPU_IO_PPI_MEM_READ16 MemRead16;
  EFI_PEI_CPU_IO_PPI_MEM_READ32 MemRead32;
  EFI_PEI_CPU_IO_PPI_MEM_READ64 MemRead64;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE8 MemWrite8;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE16 MemWrite16;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE32 MemWrite32;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE64 MemWrite64;
};
static_assert(sizeof(EFI_PEI_CPU_IO_PPI) == 20 * 8, "CPU I/O PPI layout");
// Mem and Io take two slots apiece and the eight port functions follow, so 2 + 2 + 8 = 12 slots
// come before MemRead8, at byte 96.
static_assert(OFFSET_OF(EFI_PEI_CPU_IO_PPI, MemRead8) == 12 * 8, "CPU I/O PPI slot order");

inline EFI_GUID gEfiPeiCpuIoPpiInstalledGuid = EFI_PEI_CPU_IO_PPI_INSTALLED_GUID;

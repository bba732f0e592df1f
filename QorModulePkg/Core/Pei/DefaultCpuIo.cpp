// The CPU I/O and PCI configuration PPIs the services table carries until a platform module
// stores its own into slots 18 and 19: the block accessors answer EFI_NOT_AVAILABLE_YET, reads
// give 0 and writes do nothing.
#include "PeiMain.h"

namespace {

// One function fills four slots, reads and writes of both memory and I/O, since they share a
// signature. Buffer is left untouched, so a caller must look at the status before using it.
EFI_STATUS EFIAPI NotAvailableIoMem(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_CPU_IO_PPI *This,
                                    EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return EFI_NOT_AVAILABLE_YET;
}

// T is the access width and only changes the return type. These accessors have no status, so a
// caller cannot tell this 0 from a 0 read from a device.
template <typename T>
T EFIAPI ReadsZero(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address) {
  return 0;
}

// T sets the width of Data, which is dropped; the caller gets no sign that nothing was written.
template <typename T>
VOID EFIAPI WritesNothing(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address,
                          T Data) {}

// Serves both Read and Write; as with the CPU I/O blocks, Buffer keeps what it held.
EFI_STATUS EFIAPI NotAvailablePciIo(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *This,
                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer) {
  return EFI_NOT_AVAILABLE_YET;
}

// Modify needs a function of its own because it takes two buffers, the bits to set and the bits to
// clear.
EFI_STATUS EFIAPI NotAvailablePciModify(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *This,
                                        EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *SetBits,
                                        VOID *ClearBits) {
  return EFI_NOT_AVAILABLE_YET;
}

}  // namespace

// Each width gets its own template instance, so a new width needs a matching read and write entry
// here.
CONST EFI_PEI_CPU_IO_PPI gPeiDefaultCpuIoPpi = {
    .Mem = {.Read = NotAvailableIoMem, .Write = NotAvailableIoMem},
    .Io = {.Read = NotAvailableIoMem, .Write = NotAvailableIoMem},
    .IoRead8 = ReadsZero<UINT8>,
    .IoRead16 = ReadsZero<UINT16>,
    .IoRead32 = ReadsZero<UINT32>,
    .IoRead64 = ReadsZero<UINT64>,
    .IoWrite8 = WritesNothing<UINT8>,
    .IoWrite16 = WritesNothing<UINT16>,
    .IoWrite32 = WritesNothing<UINT32>,
    .IoWrite64 = WritesNothing<UINT64>,
    .MemRead8 = ReadsZero<UINT8>,
    .MemRead16 = ReadsZero<UINT16>,
    .MemRead32 = ReadsZero<UINT32>,
    .MemRead64 = ReadsZero<UINT64>,
    .MemWrite8 = WritesNothing<UINT8>,
    .MemWrite16 = WritesNothing<UINT16>,
    .MemWrite32 = WritesNothing<UINT32>,
    .MemWrite64 = WritesNothing<UINT64>,
};

CONST EFI_PEI_PCI_CFG2_PPI gPeiDefaultPciCfgPpi = {
    .Read = NotAvailablePciIo,
    .Write = NotAvailablePciIo,
    .Modify = NotAvailablePciModify,
    .Segment = 0,
};

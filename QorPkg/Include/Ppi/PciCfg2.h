// PCI configuration PPI (PI specification, volume 1), reached through the PciCfg slot of the
// PEI services table. Addresses use EFI_PEI_PCI_CFG_ADDRESS.
#pragma once

#include <PiPei.h>

// Defines an interface that reads, writes and modifies PCI configuration registers. The address is
// packed into a 64-bit value by the macro below, and the structure after it names the same bytes.
#define EFI_PEI_PCI_CFG2_PPI_GUID \
  { 0x057a449a, 0x1fdc, 0x4c06, { 0xbf, 0xc9, 0xf5, 0x3f, 0x6a, 0x99, 0xbb, 0x92 } }

// The value is the power of two of the access size: EfiPeiPciCfgWidthUint32 is 2, so 1 << 2 = 4
// bytes.
typedef enum {
  EfiPeiPciCfgWidthUint8 = 0,
  EfiPeiPciCfgWidthUint16 = 1,
  EfiPeiPciCfgWidthUint32 = 2,
  EfiPeiPciCfgWidthUint64 = 3,
  EfiPeiPciCfgWidthMaximum
} EFI_PEI_PCI_CFG_PPI_WIDTH;

// Register in bits 0-7 (or ExtendedRegister when not zero), function 8-15, device 16-23, bus 24-31.
#define EFI_PEI_PCI_CFG_ADDRESS(bus, dev, func, reg) \
  (((UINT64)(reg) < 256) ? ((UINT64)(((UINTN)(bus)) << 24) | (((UINTN)(dev)) << 16) | (((UINTN)(func)) << 8) | ((UINTN)(reg))) \
                         : ((UINT64)(((UINTN)(bus)) << 24) | (((UINTN)(dev)) << 16) | (((UINTN)(func)) << 8) | (((UINT64)(reg)) << 32)))

// Field order mirrors the macro in little-endian memory. Bus 0, device 31, function 3, register
// 0x40 gives 0x1F0340; register 0x100 goes to the upper half instead, giving 0x100001F0300.
typedef struct {
  UINT8 Register;
  UINT8 Function;
  UINT8 Device;
  UINT8 Bus;
  UINT32 ExtendedRegister;
} EFI_PEI_PCI_CFG_PPI_PCI_ADDRESS;
static_assert(sizeof(EFI_PEI_PCI_CFG_PPI_PCI_ADDRESS) == 8, "PCI configuration address layout");

typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_IO)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_PCI_CFG2_PPI *This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer);
// SetBits and ClearBits point to values of the given width, not to bit numbers.
typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_RW)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_PCI_CFG2_PPI *This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *SetBits,
                                                    VOID *ClearBits);

struct _EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_PEI_PCI_CFG2_PPI_RW Modify;
  // The packed address has no segment field, so the segment comes from the interface instance.
  UINT16 Segment;
};
static_assert(OFFSET_OF(EFI_PEI_PCI_CFG2_PPI, Segment) == 24, "PCI configuration PPI layout");

inline EFI_GUID gEfiPciCfg2PpiGuid = EFI_PEI_PCI_CFG2_PPI_GUID;

// PCI configuration access through the memory-mapped configuration area (ECAM) at the build-time
// base PcdPciExpressBaseAddress (256 MiB): a register lives at base + address. The address packs
// bus (bits 20-27), device (15-19), function (12-14) and register (0-11, all 4 KiB of a function);
// bits 28-63 must be clear and the register aligned to the access width (asserted).
#pragma once

#include <Base.h>

#define PCI_EXPRESS_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN)(Bus)) << 20) | (((UINTN)(Device)) << 15) | (((UINTN)(Function)) << 12) | ((UINTN)(Register)))

UINT8 EFIAPI PciExpressRead8(UINTN Address);
UINT16 EFIAPI PciExpressRead16(UINTN Address);
UINT32 EFIAPI PciExpressRead32(UINTN Address);
UINT8 EFIAPI PciExpressWrite8(UINTN Address, UINT8 Value);
UINT16 EFIAPI PciExpressWrite16(UINTN Address, UINT16 Value);
UINT32 EFIAPI PciExpressWrite32(UINTN Address, UINT32 Value);
// Read, combine, write back; each returns the value written.
UINT8 EFIAPI PciExpressOr8(UINTN Address, UINT8 OrData);
UINT16 EFIAPI PciExpressOr16(UINTN Address, UINT16 OrData);
UINT32 EFIAPI PciExpressOr32(UINTN Address, UINT32 OrData);
UINT8 EFIAPI PciExpressAnd8(UINTN Address, UINT8 AndData);
UINT16 EFIAPI PciExpressAnd16(UINTN Address, UINT16 AndData);
UINT32 EFIAPI PciExpressAnd32(UINTN Address, UINT32 AndData);
UINT8 EFIAPI PciExpressAndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI PciExpressAndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI PciExpressAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData);

// PCI configuration access through the legacy mechanism of ports 0xCF8 (address) and 0xCFC
// (data): the first 256 bytes of each function. The address packs bus (bits 20-27), device
// (15-19), function (12-14) and register (0-11); the register must be below 256 and aligned to the
// access width (asserted). Each access saves and disables interrupts around the address/data pair
// and puts back the value port 0xCF8 held before.
#pragma once

#include <Base.h>

#define PCI_CF8_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN)(Bus)) << 20) | (((UINTN)(Device)) << 15) | (((UINTN)(Function)) << 12) | ((UINTN)(Register)))

#define PCI_CF8_ADDRESS_PORT 0xCF8
#define PCI_CF8_DATA_PORT 0xCFC

UINT8 EFIAPI PciCf8Read8(UINTN Address);
UINT16 EFIAPI PciCf8Read16(UINTN Address);
UINT32 EFIAPI PciCf8Read32(UINTN Address);
UINT8 EFIAPI PciCf8Write8(UINTN Address, UINT8 Value);
UINT16 EFIAPI PciCf8Write16(UINTN Address, UINT16 Value);
UINT32 EFIAPI PciCf8Write32(UINTN Address, UINT32 Value);
// Read, combine, write back; each returns the value written.
UINT8 EFIAPI PciCf8Or8(UINTN Address, UINT8 OrData);
UINT16 EFIAPI PciCf8Or16(UINTN Address, UINT16 OrData);
UINT32 EFIAPI PciCf8Or32(UINTN Address, UINT32 OrData);
UINT8 EFIAPI PciCf8And8(UINTN Address, UINT8 AndData);
UINT16 EFIAPI PciCf8And16(UINTN Address, UINT16 AndData);
UINT32 EFIAPI PciCf8And32(UINTN Address, UINT32 AndData);
UINT8 EFIAPI PciCf8AndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI PciCf8AndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI PciCf8AndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData);

// PCI configuration access for every image, whatever the mechanism: the early-phase images'
// instance (BasePciLibCf8) always uses ports 0xCF8/0xCFC; the DXE images' instance
// (DxePciLibHostBridge) uses the memory-mapped area on host bridge 0x29C0 and the ports
// otherwise. The address packs bus (bits 20-27), device (15-19), function (12-14) and register
// (0-11); a register not aligned to the access width, or beyond what the mechanism reaches (256
// bytes through the ports), is an assertion failure.
#pragma once

#include <Base.h>

#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN)(Bus)) << 20) | (((UINTN)(Device)) << 15) | (((UINTN)(Function)) << 12) | ((UINTN)(Register)))

UINT8 EFIAPI PciRead8(UINTN Address);
UINT16 EFIAPI PciRead16(UINTN Address);
UINT32 EFIAPI PciRead32(UINTN Address);
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value);
UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value);
UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value);
// Read, combine, write back; each returns the value written.
UINT8 EFIAPI PciOr8(UINTN Address, UINT8 OrData);
UINT16 EFIAPI PciOr16(UINTN Address, UINT16 OrData);
UINT32 EFIAPI PciOr32(UINTN Address, UINT32 OrData);
UINT8 EFIAPI PciAnd8(UINTN Address, UINT8 AndData);
UINT16 EFIAPI PciAnd16(UINTN Address, UINT16 AndData);
UINT32 EFIAPI PciAnd32(UINTN Address, UINT32 AndData);
UINT8 EFIAPI PciAndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI PciAndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI PciAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData);

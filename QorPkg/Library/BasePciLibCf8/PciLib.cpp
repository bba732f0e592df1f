// The early-phase images' PCI library: every access goes through ports 0xCF8/0xCFC.
#include <Library/PciCf8Lib.h>
#include <Library/PciLib.h>

// The generic PCI calls are bound here to the port mechanism by passing every argument and result
// through unchanged. No checks or state are added, so the limits are those of the PciCf8
// functions: registers 0-255, aligned to the access width, with violations reported by their
// assertions.
UINT8 EFIAPI PciRead8(UINTN Address) { return PciCf8Read8(Address); }
UINT16 EFIAPI PciRead16(UINTN Address) { return PciCf8Read16(Address); }
UINT32 EFIAPI PciRead32(UINTN Address) { return PciCf8Read32(Address); }
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value) { return PciCf8Write8(Address, Value); }
UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value) { return PciCf8Write16(Address, Value); }
UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value) { return PciCf8Write32(Address, Value); }
// The modifying calls must forward to their PciCf8 counterparts rather than combine PciRead8 and
// PciWrite8, since only there do the read and the write share one interrupts-off stretch.
UINT8 EFIAPI PciOr8(UINTN Address, UINT8 OrData) { return PciCf8Or8(Address, OrData); }
UINT16 EFIAPI PciOr16(UINTN Address, UINT16 OrData) { return PciCf8Or16(Address, OrData); }
UINT32 EFIAPI PciOr32(UINTN Address, UINT32 OrData) { return PciCf8Or32(Address, OrData); }
UINT8 EFIAPI PciAnd8(UINTN Address, UINT8 AndData) { return PciCf8And8(Address, AndData); }
UINT16 EFIAPI PciAnd16(UINTN Address, UINT16 AndData) { return PciCf8And16(Address, AndData); }
UINT32 EFIAPI PciAnd32(UINTN Address, UINT32 AndData) { return PciCf8And32(Address, AndData); }

UINT8 EFIAPI PciAndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData) {
  return PciCf8AndThenOr8(Address, AndData, OrData);
}

UINT16 EFIAPI PciAndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData) {
  return PciCf8AndThenOr16(Address, AndData, OrData);
}

UINT32 EFIAPI PciAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData) {
  return PciCf8AndThenOr32(Address, AndData, OrData);
}

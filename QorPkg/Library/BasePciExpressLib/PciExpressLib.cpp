// PCI configuration access through the memory-mapped configuration area.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciExpressLib.h>
#include <Library/PcdLib.h>

// The area covers 256 buses of 32 devices of 8 functions of 4 KiB: bits 28-63 clear, and the
// register aligned to the access width.
#define ASSERT_INVALID_PCI_ADDRESS(A, M) ASSERT (((A) & (~0xfffffff | (M))) == 0)

// Configuration space is reached as ordinary memory: each function's registers lie at a fixed
// offset from a platform-configured base. The plain reads and writes check the address and perform
// one memory-mapped access, and the OR, AND and combined forms are built from one such read
// followed by one write. No register has to be selected first, so there is no shared port to save
// and interrupts are left alone.
static inline UINTN PciExpressAddress(UINTN Address) {
  // The library address already is the byte offset into the area: device 0x1F, function 0,
  // register 0x44 on bus 0 gives 0xF8044.
  return (UINTN)FixedPcdGet64(PcdPciExpressBaseAddress) + Address;
}

UINT8 EFIAPI PciExpressRead8(UINTN Address) {
  // Mask 0 leaves bytes free of alignment; masks 1 and 3 demand even and four-byte-aligned
  // registers.
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return MmioRead8(PciExpressAddress(Address));
}

UINT16 EFIAPI PciExpressRead16(UINTN Address) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return MmioRead16(PciExpressAddress(Address));
}

UINT32 EFIAPI PciExpressRead32(UINTN Address) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return MmioRead32(PciExpressAddress(Address));
}

UINT8 EFIAPI PciExpressWrite8(UINTN Address, UINT8 Value) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return MmioWrite8(PciExpressAddress(Address), Value);
}

UINT16 EFIAPI PciExpressWrite16(UINTN Address, UINT16 Value) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return MmioWrite16(PciExpressAddress(Address), Value);
}

UINT32 EFIAPI PciExpressWrite32(UINTN Address, UINT32 Value) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return MmioWrite32(PciExpressAddress(Address), Value);
}

UINT8 EFIAPI PciExpressOr8(UINTN Address, UINT8 OrData) {
  // The address is checked in both the read and the write, so a bad one is reported by each. The
  // cast narrows the int that C++ promotes the operands to.
  return PciExpressWrite8(Address, (UINT8)(PciExpressRead8(Address) | OrData));
}

UINT16 EFIAPI PciExpressOr16(UINTN Address, UINT16 OrData) {
  return PciExpressWrite16(Address, (UINT16)(PciExpressRead16(Address) | OrData));
}

UINT32 EFIAPI PciExpressOr32(UINTN Address, UINT32 OrData) {
  return PciExpressWrite32(Address, PciExpressRead32(Address) | OrData);
}

UINT8 EFIAPI PciExpressAnd8(UINTN Address, UINT8 AndData) {
  return PciExpressWrite8(Address, (UINT8)(PciExpressRead8(Address) & AndData));
}

UINT16 EFIAPI PciExpressAnd16(UINTN Address, UINT16 AndData) {
  return PciExpressWrite16(Address, (UINT16)(PciExpressRead16(Address) & AndData));
}

UINT32 EFIAPI PciExpressAnd32(UINTN Address, UINT32 AndData) {
  return PciExpressWrite32(Address, PciExpressRead32(Address) & AndData);
}

UINT8 EFIAPI PciExpressAndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData) {
  // Clearing before setting lets OrData fill a field that AndData has just emptied.
  return PciExpressWrite8(Address, (UINT8)((PciExpressRead8(Address) & AndData) | OrData));
}

UINT16 EFIAPI PciExpressAndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData) {
  return PciExpressWrite16(Address, (UINT16)((PciExpressRead16(Address) & AndData) | OrData));
}

UINT32 EFIAPI PciExpressAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData) {
  // For example 0xA5A55A5A with masks 0xFFFF0000 and 1 is written, and returned, as 0xA5A50001.
  return PciExpressWrite32(Address, (PciExpressRead32(Address) & AndData) | OrData);
}

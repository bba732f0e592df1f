// PCI configuration access through ports 0xCF8/0xCFC.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciCf8Lib.h>

// The port mechanism reaches registers 0-255: bits 8-11 and 28-63 clear, and the register
// aligned to the access width.
#define ASSERT_INVALID_PCI_ADDRESS(A, M) ASSERT (((A) & (~0xffff0ff | (M))) == 0)

// Library address to the 0xCF8 form: enable bit 31, bus 16-23, device 11-15, function 8-10,
// register bits 2-7.
#define PCI_TO_CF8_ADDRESS(A) ((UINT32)((((A) >> 4) & 0x00ffff00) | ((A) & 0xfc) | 0x80000000))

namespace {

// Each public entry asserts that the address suits the port mechanism, then hands it to Cf8Access
// with a width, an operation and two masks. Cf8Access does the whole transaction: it selects the
// register through the address port, then reads, writes or does both through the data port. A
// modify therefore runs its read and its write inside one stretch with interrupts off. The only
// state shared between calls is the hardware's address port, which every access leaves as it found
// it.
enum class Operation { Read, Write, Modify };

// One access of Width bytes. Interrupts are off and the old 0xCF8 value is put back, so that an
// interrupt handler's own configuration access cannot come between address and data.
UINT32 Cf8Access(UINTN Address, UINTN Width, Operation Op, UINT32 AndData, UINT32 OrData) {
  BOOLEAN InterruptState = SaveAndDisableInterrupts();
  UINT32 SavedAddress = IoRead32(PCI_CF8_ADDRESS_PORT);
  // Library address 0xB03D (device 1, function 3, register 0x3D) becomes 0x80000B3C: the low two
  // bits are dropped because this port selects whole 32-bit registers.
  IoWrite32(PCI_CF8_ADDRESS_PORT, PCI_TO_CF8_ADDRESS(Address));
  // The two dropped bits choose the byte lane instead, so register 0x3D is reached at port 0xCFD.
  UINTN DataPort = PCI_CF8_DATA_PORT + (Address & 3);
  UINT32 Value = 0;
  if (Op != Operation::Write) {
    Value = Width == 1 ? IoRead8(DataPort) : Width == 2 ? IoRead16(DataPort) : IoRead32(DataPort);
  }
  if (Op != Operation::Read) {
    // The AND comes before the OR, so a bit set in OrData ends up set whatever AndData holds.
    // Value is also the return value: a write or modify returns what was sent, not a fresh read of
    // the register.
    Value = Op == Operation::Write ? OrData : ((Value & AndData) | OrData);
    if (Width == 1) {
      IoWrite8(DataPort, (UINT8)Value);
    } else if (Width == 2) {
      IoWrite16(DataPort, (UINT16)Value);
    } else {
      IoWrite32(DataPort, Value);
    }
  }
  // This must precede RestoreInterrupts, or a handler could run while the port still selects this
  // access's register.
  IoWrite32(PCI_CF8_ADDRESS_PORT, SavedAddress);
  RestoreInterrupts(InterruptState);
  return Value;
}

}  // namespace

UINT8 EFIAPI PciCf8Read8(UINTN Address) {
  // Mask 0 permits any byte register; the 16-bit entries pass 1 and the 32-bit ones 3, which
  // refuse addresses with those low bits set.
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return (UINT8)Cf8Access(Address, 1, Operation::Read, 0, 0);
}

UINT16 EFIAPI PciCf8Read16(UINTN Address) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return (UINT16)Cf8Access(Address, 2, Operation::Read, 0, 0);
}

UINT32 EFIAPI PciCf8Read32(UINTN Address) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return Cf8Access(Address, 4, Operation::Read, 0, 0);
}

UINT8 EFIAPI PciCf8Write8(UINTN Address, UINT8 Value) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return (UINT8)Cf8Access(Address, 1, Operation::Write, 0, Value);
}

UINT16 EFIAPI PciCf8Write16(UINTN Address, UINT16 Value) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return (UINT16)Cf8Access(Address, 2, Operation::Write, 0, Value);
}

UINT32 EFIAPI PciCf8Write32(UINTN Address, UINT32 Value) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return Cf8Access(Address, 4, Operation::Write, 0, Value);
}

UINT8 EFIAPI PciCf8Or8(UINTN Address, UINT8 OrData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  // An all-ones AndData keeps every bit that was read, which leaves a pure OR.
  return (UINT8)Cf8Access(Address, 1, Operation::Modify, MAX_UINT32, OrData);
}

UINT16 EFIAPI PciCf8Or16(UINTN Address, UINT16 OrData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return (UINT16)Cf8Access(Address, 2, Operation::Modify, MAX_UINT32, OrData);
}

UINT32 EFIAPI PciCf8Or32(UINTN Address, UINT32 OrData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return Cf8Access(Address, 4, Operation::Modify, MAX_UINT32, OrData);
}

UINT8 EFIAPI PciCf8And8(UINTN Address, UINT8 AndData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  // AndData widens with zero upper bits, which is harmless because only the low Width bytes are
  // written.
  return (UINT8)Cf8Access(Address, 1, Operation::Modify, AndData, 0);
}

UINT16 EFIAPI PciCf8And16(UINTN Address, UINT16 AndData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return (UINT16)Cf8Access(Address, 2, Operation::Modify, AndData, 0);
}

UINT32 EFIAPI PciCf8And32(UINTN Address, UINT32 AndData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return Cf8Access(Address, 4, Operation::Modify, AndData, 0);
}

UINT8 EFIAPI PciCf8AndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return (UINT8)Cf8Access(Address, 1, Operation::Modify, AndData, OrData);
}

UINT16 EFIAPI PciCf8AndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return (UINT16)Cf8Access(Address, 2, Operation::Modify, AndData, OrData);
}

UINT32 EFIAPI PciCf8AndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData) {
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return Cf8Access(Address, 4, Operation::Modify, AndData, OrData);
}

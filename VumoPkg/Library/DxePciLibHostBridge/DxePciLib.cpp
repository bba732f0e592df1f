// The DXE images' PCI library: the memory-mapped area on host bridge 0x29C0, the ports on any
// other. The choice is made once, by the constructor.
#include <Uefi.h>

#include <Library/PciCf8Lib.h>
#include <Library/PciExpressLib.h>
#include <Library/PciLib.h>

#include <HostBridge.h>

// TRUE: memory-mapped access (host bridge 0x29C0).
static BOOLEAN mUseMemoryMappedAccess;

// The id is read through the ports, which work before the choice is made. This has to run before
// constructors that use PciRead32 and the like, such as the DXE timer library's; until then the
// flag is FALSE and accesses go to the ports. An unknown bridge also gets the ports and still
// returns EFI_SUCCESS.
EFI_STATUS EFIAPI DxePciLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mUseMemoryMappedAccess = (BOOLEAN)(InternalHostBridgeDevId() == HOST_BRIDGE_DEVICE_ID_29C0);
  return EFI_SUCCESS;
}

// Address is passed on unchanged, as both mechanisms take the same PCI library encoding. Registers
// above 255 can be reached through the memory-mapped area alone.
UINT8 EFIAPI PciRead8(UINTN Address) {
  return mUseMemoryMappedAccess ? PciExpressRead8(Address) : PciCf8Read8(Address);
}

// Address must be even, as for the other 16-bit accesses here.
UINT16 EFIAPI PciRead16(UINTN Address) {
  return mUseMemoryMappedAccess ? PciExpressRead16(Address) : PciCf8Read16(Address);
}

// Address must be a multiple of four, as for the other 32-bit accesses here.
UINT32 EFIAPI PciRead32(UINTN Address) {
  return mUseMemoryMappedAccess ? PciExpressRead32(Address) : PciCf8Read32(Address);
}

// Returns the value written, as the wider writes do.
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value) {
  return mUseMemoryMappedAccess ? PciExpressWrite8(Address, Value) : PciCf8Write8(Address, Value);
}

UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value) {
  return mUseMemoryMappedAccess ? PciExpressWrite16(Address, Value) : PciCf8Write16(Address, Value);
}

UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value) {
  return mUseMemoryMappedAccess ? PciExpressWrite32(Address, Value) : PciCf8Write32(Address, Value);
}

// Reads the register, sets the bits of OrData and writes it back, returning the new value: 0x01
// with OrData 0x80 gives 0x81.
UINT8 EFIAPI PciOr8(UINTN Address, UINT8 OrData) {
  return mUseMemoryMappedAccess ? PciExpressOr8(Address, OrData) : PciCf8Or8(Address, OrData);
}

UINT16 EFIAPI PciOr16(UINTN Address, UINT16 OrData) {
  return mUseMemoryMappedAccess ? PciExpressOr16(Address, OrData) : PciCf8Or16(Address, OrData);
}

UINT32 EFIAPI PciOr32(UINTN Address, UINT32 OrData) {
  return mUseMemoryMappedAccess ? PciExpressOr32(Address, OrData) : PciCf8Or32(Address, OrData);
}

// Clears the bits that are 0 in AndData and returns the new value: 0x81 with AndData 0x0F gives
// 0x01.
UINT8 EFIAPI PciAnd8(UINTN Address, UINT8 AndData) {
  return mUseMemoryMappedAccess ? PciExpressAnd8(Address, AndData) : PciCf8And8(Address, AndData);
}

UINT16 EFIAPI PciAnd16(UINTN Address, UINT16 AndData) {
  return mUseMemoryMappedAccess ? PciExpressAnd16(Address, AndData) : PciCf8And16(Address, AndData);
}

UINT32 EFIAPI PciAnd32(UINTN Address, UINT32 AndData) {
  return mUseMemoryMappedAccess ? PciExpressAnd32(Address, AndData) : PciCf8And32(Address, AndData);
}

UINT8 EFIAPI PciAndThenOr8(UINTN Address, UINT8 AndData, UINT8 OrData) {
  return mUseMemoryMappedAccess ? PciExpressAndThenOr8(Address, AndData, OrData) : PciCf8AndThenOr8(Address, AndData, OrData);
}

UINT16 EFIAPI PciAndThenOr16(UINTN Address, UINT16 AndData, UINT16 OrData) {
  return mUseMemoryMappedAccess ? PciExpressAndThenOr16(Address, AndData, OrData)
                       : PciCf8AndThenOr16(Address, AndData, OrData);
}

// The AND comes first, so bits of OrData end up set even where AndData clears them: 0x10B with
// 0xFF and 0x200 becomes 0x0B and then 0x20B.
UINT32 EFIAPI PciAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData) {
  return mUseMemoryMappedAccess ? PciExpressAndThenOr32(Address, AndData, OrData)
                       : PciCf8AndThenOr32(Address, AndData, OrData);
}

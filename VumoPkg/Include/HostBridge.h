// The virtual machine's two host bridges and their power-management functions, as the PCI and
// ACPI-timer libraries use them.
//
// | host bridge | PM base register            | AND mask   | OR value | enable register | bit  |
// | 0x1237      | 0:1.3 register 0x40         | 0xFFFF003F | 0xB000   | 0:1.3 reg 0x80  | 0x01 |
// | 0x29C0      | 0:0x1F.0 register 0x40      | 0xFFFF007F | 0x600    | 0:0x1F.0 0x44   | 0x80 |
//
// The timer register sits at (PM base register & ~1) + 8.
#pragma once

#include <Base.h>
#include <Library/PciCf8Lib.h>

#define HOST_BRIDGE_DEVICE_ID_1237 0x1237
#define HOST_BRIDGE_DEVICE_ID_29C0 0x29C0
// Configuration register 2 of bus 0, device 0, function 0: the host bridge's device id.
#define HOST_BRIDGE_DEVICE_ID_REGISTER PCI_CF8_LIB_ADDRESS (0, 0, 0, 2)

#define ACPI_TIMER_OFFSET 0x8

struct HOST_BRIDGE_PM_FUNCTION {
  UINT16 HostBridgeDevId;
  UINTN PmBaseRegister;   // PCI library address
  UINT32 PmBaseAndMask;
  UINT32 PmBaseOrValue;
  UINTN EnableRegister;   // PCI library address
  UINT8 EnableBit;
};

inline constexpr HOST_BRIDGE_PM_FUNCTION kHostBridgePmFunctions[] = {
    {HOST_BRIDGE_DEVICE_ID_1237, PCI_CF8_LIB_ADDRESS(0, 1, 3, 0x40), 0xFFFF003F, 0xB000, PCI_CF8_LIB_ADDRESS(0, 1, 3, 0x80), 0x01},
    {HOST_BRIDGE_DEVICE_ID_29C0, PCI_CF8_LIB_ADDRESS(0, 0x1F, 0, 0x40), 0xFFFF007F, 0x600, PCI_CF8_LIB_ADDRESS(0, 0x1F, 0, 0x44), 0x80},
};

// The power-management function of a host bridge, NULL for one not in the table.
inline CONST HOST_BRIDGE_PM_FUNCTION *FindHostBridgePmFunction(UINT16 HostBridgeDevId) {
  for (CONST HOST_BRIDGE_PM_FUNCTION &Entry : kHostBridgePmFunctions) {
    if (Entry.HostBridgeDevId == HostBridgeDevId) {
      return &Entry;
    }
  }
  return NULL;
}

// The host-bridge id the DXE libraries choose by. The platform module stores this same value,
// read from the host bridge's device id register, as the configuration value
// PcdHostBridgeDevId; until the configuration-value client is linked into DXE images they read
// the register themselves, through the port mechanism that every host bridge decodes.
inline UINT16 InternalHostBridgeDevId() {
  return PciCf8Read16(HOST_BRIDGE_DEVICE_ID_REGISTER);
}

// pci: what its listing, dump and register explanation share.
#pragma once

#include "Debug1Commands.h"

#include <Protocol/PciRootBridgeIo.h>

// The three class names (base, sub-class, interface) of the 24-bit class code base << 16 |
// sub << 8 | interface; "UNDEFINED" for each level not found.
VOID PciClassNames(UINT32 ClassCode, CONST CHAR16 *Names[3]);
// "%s - %s - %s" (WithInterface) or "%s - %s" at the cursor, from the three class-code bytes of
// configuration space in their order (interface, sub-class, base).
VOID PciPrintClass(CONST UINT8 *ClassCodeBytes, BOOLEAN WithInterface);

// The offset of the capability in the classic list of a 256-byte configuration header, 0 when
// absent. The walk is bounded: pointers at least 0x40 and multiples of 4, 48 steps at most, and a
// pointer seen before ends it.
UINT8 PciFindCapability(CONST UINT8 *ConfigSpace, UINT8 CapabilityId);

// The explanation of "-i": the common header (and, in the older release, the rest of the header
// by type, with the base address registers sized through the root bridge at Address), then the PCI
// Express capability at Capability with the extended capabilities of ExtendedSpace (offsets
// 0x100-0xFFF, ExtendedSize bytes of them read; NULL when none), those of Filter only unless it
// is 0xFFFF. Every field and dump stays inside the data read.
VOID PciShowHeader(CONST UINT8 *ConfigSpace, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge);
VOID PciShowExpress(CONST UINT8 *ConfigSpace, UINT8 Capability, CONST UINT8 *ExtendedSpace, UINTN ExtendedSize,
                    UINT16 Filter);

SHELL_STATUS EFIAPI PciCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// What the boot manager page's tests reach beside the library's constructor and destructor.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// The BBS device type of a legacy option's path (its first node a BBS node long enough to hold
// the type); FALSE for any other path.
BOOLEAN BootManagerLegacyDeviceType(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 *DeviceType);

// The group of a BBS device type: its low four bits, 7 for those above 6.
UINTN BootManagerDeviceTypeIndex(UINT16 DeviceType);

// Moves every legacy option of "BootOrder" behind the first legacy option of its device type's
// group, in their former order, the other options keeping theirs; writes "BootOrder" back
// (attributes 7, its size) whether or not it changed. An option that cannot be read stays where
// it is; a trailing odd byte is kept.
VOID BootManagerGroupLegacyOptions(VOID);

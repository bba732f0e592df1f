// The shell's command library: what the shell core and the built-in commands share beyond the
// shell protocols. This part: consistent mapping names, which depend only on where a storage
// device sits in the machine and on its media (HD0a1: for the first partition of the master disk
// of the primary ATA channel of the first controller), so that the same machine gives the same
// names from boot to boot.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Builds the consistent-name table: a NULL-ended array of the distinct hardware-only paths of the
// handles that carry the block I/O or the simple file system protocol, sorted by their text
// without case. EFI_OUT_OF_RESOURCES when memory is short; EFI_INVALID_PARAMETER for a NULL Table.
EFI_STATUS EFIAPI ShellCommandConsistMapInit(EFI_DEVICE_PATH_PROTOCOL ***Table);

// Frees every path of the table and the array (NULL: nothing).
VOID EFIAPI ShellCommandConsistMapUninit(EFI_DEVICE_PATH_PROTOCOL **Table);

// The consistent name of the device, with its ':' (allocated; the caller frees it), or NULL when
// its hardware-only path is not in the table, the path is not a valid device path, or memory is
// short.
CHAR16 *EFIAPI ShellCommandConsistMapName(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          EFI_DEVICE_PATH_PROTOCOL **Table);

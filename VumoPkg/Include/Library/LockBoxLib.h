// The lock box in the early phase: data the DXE phase saved before a suspend (its home address,
// a saved copy and a size, under a GUID), read back on S3 resume from the page the platform
// reserves at the fixed setting PcdVumoLockBoxStorageBase.
#pragma once

#include <Base.h>

// Entry attribute: the data goes back to its home address.
#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE 0x1ull

// Restores the entry named Guid: into Buffer (Length in: its size; out: the entry's size), or,
// with neither, to its home address when the entry has the in-place attribute.
// EFI_INVALID_PARAMETER: no GUID, or only one of Buffer and Length; EFI_NOT_FOUND: no such entry
// or a damaged one; EFI_WRITE_PROTECTED: no buffer for an entry without the in-place attribute;
// EFI_BUFFER_TOO_SMALL: *Length is smaller than the entry (it is set to the entry's size).
RETURN_STATUS EFIAPI RestoreLockBox(CONST GUID *Guid, VOID *Buffer, UINTN *Length);

// Copies every entry with the in-place attribute back to its home address, once every entry has
// been checked; EFI_VOLUME_CORRUPTED (and nothing copied) when one is damaged.
RETURN_STATUS EFIAPI RestoreAllLockBoxInPlace(VOID);

// Reading the lock box back on S3 resume. Every entry is checked before any byte is copied: the
// addresses come from memory the operating system could have changed while the machine slept.
#include "LockBoxLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

namespace {

// The processor's physical address width: CPUID 0x80000008, else 36 bits.
UINT64 LockBoxAddressLimit(VOID) {
  UINT32 MaxExtendedLeaf = 0;
  CpuidLeaf(0x80000000, &MaxExtendedLeaf, NULL, NULL, NULL);
  UINT32 Width = 36;
  // The processor reports its highest extended leaf first. Leaf 0x80000008 is read only when it
  // exists; otherwise, or when its low byte is 0, the width stays 36.
  if (MaxExtendedLeaf >= 0x80000008) {
    UINT32 Eax = 0;
    CpuidLeaf(0x80000008, &Eax, NULL, NULL, NULL);
    if ((Eax & 0xFF) != 0) {
      Width = Eax & 0xFF;
    }
  }
  // Shifting a 64-bit value by 64 or more is undefined, so the width stops at 63.
  if (Width > 63) {
    Width = 63;
  }
  return 1ull << Width;
}

// Comparing Size with the room left avoids Address + Size, which could wrap; the first test keeps
// the subtraction from going below zero. With a limit of 2^36 and a size of 16, address 2^36 - 16
// fits, while 2^36 - 8 leaves only 8 bytes and is refused.
BOOLEAN LockBoxRangeFits(UINT64 Address, UINT32 Size, UINT64 Limit) {
  return Address <= Limit && Size <= Limit - Address;
}

LOCK_BOX_ENTRY *FirstEntry(LOCK_BOX_GLOBAL *Global) { return (LOCK_BOX_ENTRY *) (Global + 1); }

// Entries that fit wholly in the page.
LOCK_BOX_ENTRY *EntriesEnd(LOCK_BOX_GLOBAL *Global) {
  // The division drops a partial entry at the end: a 4096-byte page gives (4096 - 12) / 44 = 92
  // entries, with 36 bytes left over.
  const UINTN Count = (FixedPcdGet32(PcdVumoLockBoxStorageSize) - sizeof(LOCK_BOX_GLOBAL)) / sizeof(LOCK_BOX_ENTRY);
  return FirstEntry(Global) + Count;
}

}  // namespace

LOCK_BOX_GLOBAL *LockBoxGlobal(VOID) {
  return (LOCK_BOX_GLOBAL *) (UINTN) FixedPcdGet32(PcdVumoLockBoxStorageBase);
}

BOOLEAN LockBoxEntryIsDamaged(CONST LOCK_BOX_ENTRY *Entry) {
  const UINT64 Limit = LockBoxAddressLimit();
  return !LockBoxRangeFits(Entry->OrigAddress, Entry->Size, Limit) ||
         !LockBoxRangeFits(Entry->CopyAddress, Entry->Size, Limit);
}

LOCK_BOX_ENTRY *EFIAPI LockBoxFindEntry(CONST GUID *Guid) {
  LOCK_BOX_GLOBAL *Global = LockBoxGlobal();
  for (LOCK_BOX_ENTRY *Entry = FirstEntry(Global); Entry < EntriesEnd(Global); Entry++) {
    // A free entry is returned for an absent GUID too, so callers must test Size before treating
    // the result as a match.
    if (Entry->Size == 0 || CompareGuid(&Entry->Guid, Guid)) {
      return Entry;
    }
  }
  return NULL;
}

RETURN_STATUS EFIAPI RestoreLockBox(CONST GUID *Guid, VOID *Buffer, UINTN *Length) {
  DEBUG((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", __FUNCTION__, Guid, Buffer));
  // Buffer and Length go together: both for a copy into the caller's buffer, neither for a restore
  // in place.
  if (Guid == NULL || ((Buffer == NULL) != (Length == NULL))) {
    return RETURN_INVALID_PARAMETER;
  }
  LOCK_BOX_ENTRY *Entry = LockBoxFindEntry(Guid);
  if (Entry == NULL || Entry->Size == 0 || LockBoxEntryIsDamaged(Entry)) {
    return RETURN_NOT_FOUND;
  }
  VOID *Destination = Buffer;
  if (Buffer == NULL) {
    if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      return RETURN_WRITE_PROTECTED;
    }
    Destination = (VOID *) (UINTN) Entry->OrigAddress;
  }
  if (Length != NULL) {
    // The needed size is handed back before anything is copied, so the caller can retry: a length
    // of 4 for a 16-byte entry becomes 16.
    if (*Length < Entry->Size) {
      *Length = Entry->Size;
      return RETURN_BUFFER_TOO_SMALL;
    }
    *Length = Entry->Size;
  }
  CopyMem(Destination, (VOID *) (UINTN) Entry->CopyAddress, Entry->Size);
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI RestoreAllLockBoxInPlace(VOID) {
  LOCK_BOX_GLOBAL *Global = LockBoxGlobal();
  // This pass checks entries without the in-place attribute as well, so damage found in it ends
  // the call before the first copy.
  for (LOCK_BOX_ENTRY *Entry = FirstEntry(Global); Entry < EntriesEnd(Global) && Entry->Size != 0; Entry++) {
    if (LockBoxEntryIsDamaged(Entry)) {
      return RETURN_VOLUME_CORRUPTED;
    }
  }
  for (LOCK_BOX_ENTRY *Entry = FirstEntry(Global); Entry < EntriesEnd(Global) && Entry->Size != 0; Entry++) {
    if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0) {
      // A home inside the page could have changed the entries after they were checked.
      if (LockBoxEntryIsDamaged(Entry)) {
        return RETURN_VOLUME_CORRUPTED;
      }
      VOID *Home = (VOID *) (UINTN) Entry->OrigAddress;
      DEBUG((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", __FUNCTION__, &Entry->Guid, Home));
      CopyMem(Home, (VOID *) (UINTN) Entry->CopyAddress, Entry->Size);
    }
  }
  return RETURN_SUCCESS;
}

EFI_STATUS EFIAPI LockBoxLibInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;
  ASSERT(!FixedPcdGetBool(PcdSmmSmramRequire));
  LOCK_BOX_GLOBAL *Global = LockBoxGlobal();
  // Only the signature is written; entries already in the page stay as they are.
  if (Global->Signature != LOCK_BOX_GLOBAL_SIGNATURE) {
    Global->Signature = LOCK_BOX_GLOBAL_SIGNATURE;
  }
  return EFI_SUCCESS;
}

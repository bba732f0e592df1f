// The lock box page as the DXE phase writes it and the early phase reads it (packed,
// little-endian): a 12-byte header with the signature "LBGS", then 44-byte entries up to the end
// of the page. An entry of size 0 is the first free one and ends every walk.
#pragma once

#include <Base.h>
#include <Library/LockBoxLib.h>
#include <PiPei.h>

extern "C" {
extern const UINT32 _gPcd_FixedAtBuild_PcdVumoLockBoxStorageBase;
extern const UINT32 _gPcd_FixedAtBuild_PcdVumoLockBoxStorageSize;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdSmmSmramRequire;
}

#define LOCK_BOX_GLOBAL_SIGNATURE SIGNATURE_32('L', 'B', 'G', 'S')

#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;
  UINT32 WriterField1;  // the writer's own (not read here)
  UINT32 WriterField2;
} LOCK_BOX_GLOBAL;

typedef struct {
  GUID Guid;
  EFI_PHYSICAL_ADDRESS OrigAddress;  // home: where the data lives
  EFI_PHYSICAL_ADDRESS CopyAddress;  // the saved copy
  UINT32 Size;                       // 0: free
  UINT64 Attributes;
} LOCK_BOX_ENTRY;
#pragma pack(pop)
static_assert(sizeof(LOCK_BOX_GLOBAL) == 12, "lock box header layout");
static_assert(sizeof(LOCK_BOX_ENTRY) == 44, "lock box entry layout");
static_assert(OFFSET_OF(LOCK_BOX_ENTRY, Attributes) == 36, "lock box entry layout");

// The page at the fixed setting PcdVumoLockBoxStorageBase.
LOCK_BOX_GLOBAL *LockBoxGlobal(VOID);

// The first entry whose GUID matches or that is free; NULL when the page holds neither.
LOCK_BOX_ENTRY *EFIAPI LockBoxFindEntry(CONST GUID *Guid);

// TRUE when the entry's home or saved-copy range wraps past 2^64 or reaches past the processor's
// physical address width: such an entry is never copied from or to.
BOOLEAN LockBoxEntryIsDamaged(CONST LOCK_BOX_ENTRY *Entry);

// Constructor (early phase): writes the signature when the page does not hold it.
EFI_STATUS EFIAPI LockBoxLibInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

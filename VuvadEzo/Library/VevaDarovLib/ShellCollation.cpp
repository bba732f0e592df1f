// Name comparison of the shell library: flag names collate equal when the Unicode collation
// protocol's case-insensitive comparison says so.
#include "ShellLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Compares names through a Unicode collation protocol, looked up on first need and kept in this
// pointer. The prefix comparison cuts out its prefix and hands it to the whole-name comparison, so
// both follow the same rule, including the exact comparison used when no protocol is found.
EFI_UNICODE_COLLATION_PROTOCOL *mShellLibCollation;

// A failed lookup is not remembered, so the next call tries again.
EFI_UNICODE_COLLATION_PROTOCOL *ShellLibCollation() {
  if (mShellLibCollation == NULL && gBS != NULL) {
    VOID *Interface = NULL;
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, NULL, &Interface);
    if (EFI_ERROR (Status)) {
      Interface = NULL;
      Status = gBS->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, NULL, &Interface);
    }
    if (EFI_ERROR (Status) || Interface == NULL) {
      DEBUG ((DEBUG_WARN, "ShellLib: no Unicode collation protocol, names compare exactly\n"));
      return NULL;
    }
    mShellLibCollation = (EFI_UNICODE_COLLATION_PROTOCOL *) Interface;
  }
  return mShellLibCollation;
}

BOOLEAN ShellLibNamesEqual(CONST CHAR16 *First, CONST CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellLibCollation();
  if (Collation == NULL) {
    return StrCompare(First, Second) == 0;
  }
  return Collation->StriColl(Collation, (CHAR16 *) First, (CHAR16 *) Second) == 0;
}

BOOLEAN ShellLibNamePrefixEqual(CONST CHAR16 *First, UINTN Length, CONST CHAR16 *Second) {
  // The limit of Length + 1 shows whether First goes on past the prefix; if not, it is compared
  // whole without a copy.
  UINTN FirstLength = StrnLenS(First, Length + 1);
  if (FirstLength <= Length) {
    return ShellLibNamesEqual(First, Second);
  }
  // Flag names are short: a stack copy serves them, a pool copy anything longer.
  CHAR16 Small[64];
  CHAR16 *Start = Small;
  // Length 63 still fits with its terminator; 64 needs the pool.
  if (Length >= ARRAY_SIZE (Small)) {
    Start = (CHAR16 *) AllocatePoolBuffer((Length + 1) * sizeof (CHAR16));
    if (Start == NULL) {
      // A failed allocation reads as "not equal".
      return FALSE;
    }
  }
  CopyMem(Start, First, Length * sizeof (CHAR16));
  Start[Length] = 0;
  BOOLEAN Equal = ShellLibNamesEqual(Start, Second);
  if (Start != Small) {
    FreePoolBuffer(Start);
  }
  return Equal;
}

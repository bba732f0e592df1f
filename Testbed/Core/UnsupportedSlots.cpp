// Table slots that no part of the testbed fills answer EFI_UNSUPPORTED, so an image that
// reaches one sees a clean failure instead of a jump through a null pointer.
#include <cstdio>

#include "CoreInternal.h"

namespace testbed {
namespace {

// Called through slots of every signature: the Microsoft x64 convention lets the callee ignore
// its arguments (the caller owns their space), and the status comes back in RAX.
EFI_STATUS EFIAPI UnsupportedService() { return EFI_UNSUPPORTED; }

}  // namespace

void FillUnsupportedTable(VOID **Slots, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Slots[Index] = reinterpret_cast<VOID *>(&UnsupportedService);
  }
}

void FillUnsupportedBootServices(EFI_BOOT_SERVICES *Bs) {
  FillUnsupportedTable(reinterpret_cast<VOID **>(reinterpret_cast<UINT8 *>(Bs) + sizeof(EFI_TABLE_HEADER)),
                       (sizeof(*Bs) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *));
  Bs->Reserved = nullptr;
}

void FillUnsupportedRuntimeServices(EFI_RUNTIME_SERVICES *Rt) {
  FillUnsupportedTable(reinterpret_cast<VOID **>(reinterpret_cast<UINT8 *>(Rt) + sizeof(EFI_TABLE_HEADER)),
                       (sizeof(*Rt) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *));
}

}  // namespace testbed

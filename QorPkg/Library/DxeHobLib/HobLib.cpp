// The DXE phase's HOB list: found once in the system configuration table, where the DXE
// foundation publishes it, and kept for the image's life.
#include <Uefi.h>
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

namespace {
VOID *mHobList = NULL;
}  // namespace

VOID *EFIAPI GetHobList(VOID) {
  if (mHobList == NULL) {
    EFI_STATUS Status = FindConfigurationTable(&gEfiHobListGuid, &mHobList);
    ASSERT_EFI_ERROR (Status);
    ASSERT (mHobList != NULL);
  }
  return mHobList;
}

EFI_STATUS EFIAPI DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // A new image (or a new native machine) looks the list up again.
  mHobList = NULL;
  GetHobList();
  return EFI_SUCCESS;
}

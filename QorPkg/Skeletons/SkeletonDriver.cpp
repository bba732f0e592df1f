// Skeleton driver (DXE, UEFI or runtime): loads, stays resident and agrees to be unloaded.
#include <Uefi.h>

namespace {
EFI_STATUS EFIAPI SkeletonStart(EFI_HANDLE ImageHandle) { return EFI_SUCCESS; }

}  // namespace

// The driver's steps as a table of function pointers, as real drivers' protocol tables are; a
// plain global, so that the compiler keeps it (and its relocations) in the image.
typedef EFI_STATUS(EFIAPI *SKELETON_STEP)(EFI_HANDLE ImageHandle);
SKELETON_STEP mSkeletonSteps[] = {SkeletonStart};

EFI_STATUS EFIAPI SkeletonDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  for (SKELETON_STEP Step : mSkeletonSteps) {
    EFI_STATUS Status = Step(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SkeletonDriverUnload(EFI_HANDLE ImageHandle) {
  return EFI_SUCCESS;
}

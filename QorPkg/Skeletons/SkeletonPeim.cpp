// Skeleton early-phase module: runs in place and returns success.
#include <PiPei.h>

namespace {
EFI_GUID mSkeletonPpiGuid = {0x5d1e6d2a, 0x4c9b, 0x4f3e, {0x9a, 0x61, 0x2b, 0x7e, 0x0c, 0x44, 0x81, 0x3f}};
}  // namespace

// A PPI descriptor as real modules publish them: pointers the loader relocates.
EFI_PEI_PPI_DESCRIPTOR mSkeletonPpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mSkeletonPpiGuid, nullptr};

EFI_STATUS EFIAPI SkeletonPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  return mSkeletonPpiList.Guid != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Skeleton early-phase foundation: entered from SEC with its hand-off record, runs its library
// constructors and returns.
#include <PiPei.h>

EFI_STATUS EFIAPI ProcessLibraryConstructorList(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

typedef EFI_STATUS(EFIAPI *SKELETON_STEP)(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
// The foundation's start-up steps as a table of pointers the loader relocates.
SKELETON_STEP mSkeletonSteps[] = {ProcessLibraryConstructorList};

VOID EFIAPI SkeletonPeiCoreEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  for (SKELETON_STEP Step : mSkeletonSteps) {
    Step(nullptr, nullptr);
  }
}

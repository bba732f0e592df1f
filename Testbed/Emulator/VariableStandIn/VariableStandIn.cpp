// The variable stand-in (kind peim, both releases): the read-only variable PPI over an empty
// store, so that every variable the early phase asks for is absent.
#include <PiPei.h>

#include <Library/PeiServicesLib.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

EFI_STATUS EFIAPI GetVariableFromEmptyStore(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, CONST CHAR16 *VariableName,
                                            CONST EFI_GUID *VariableGuid, UINT32 *Attributes, UINTN *DataSize,
                                            VOID *Data) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NextVariableNameOfEmptyStore(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *VariableNameSize,
                                               CHAR16 *VariableName, EFI_GUID *VariableGuid) {
  return EFI_NOT_FOUND;
}

CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI mVariablePpi = {GetVariableFromEmptyStore, NextVariableNameOfEmptyStore};
CONST EFI_PEI_PPI_DESCRIPTOR mVariableDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiPeiReadOnlyVariable2PpiGuid, (VOID *) &mVariablePpi};

}  // namespace

EFI_STATUS EFIAPI VariableStandInEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  return PeiServicesInstallPpi(&mVariableDescriptor);
}

// knobseed's entry: the database HOB, then the two PPI lists, each descriptor in the module's
// data (the loader relocates their pointers).
#include "PcdPeim.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

// Publishes the configuration service once its database exists. Four function tables are bound to
// PPI GUIDs by two descriptor lists: the first list offers values, callbacks and enumeration, the
// second token information and the SKU in force. The tables share their member functions, so a
// value set through one PPI is what the other one reads. The members look up their data in the HOB
// list, which is why the database has to be built before either list is installed.
PCD_PPI mPcdPpiInstance = {
    PeiPcdSetSku,     PeiPcdGet8,       PeiPcdGet16,      PeiPcdGet32,       PeiPcdGet64,          PeiPcdGetPtr,
    PeiPcdGetBool,    PeiPcdGetSize,    PeiPcdGet8Ex,     PeiPcdGet16Ex,     PeiPcdGet32Ex,        PeiPcdGet64Ex,
    PeiPcdGetPtrEx,   PeiPcdGetBoolEx,  PeiPcdGetSizeEx,  PeiPcdSet8,        PeiPcdSet16,          PeiPcdSet32,
    PeiPcdSet64,      PeiPcdSetPtr,     PeiPcdSetBool,    PeiPcdSet8Ex,      PeiPcdSet16Ex,        PeiPcdSet32Ex,
    PeiPcdSet64Ex,    PeiPcdSetPtrEx,   PeiPcdSetBoolEx,  PeiPcdCallbackOnSet, PeiPcdCancelCallback, PeiPcdGetNextToken,
    PeiPcdGetNextTokenSpace};

// Filled by position, so the order has to follow the PPI structure. The getters and setters here
// are the Ex ones, which take a GUID with the token number.
EFI_PEI_PCD_PPI mEfiPcdPpiInstance = {
    PeiPcdSetSku,   PeiPcdGet8Ex,    PeiPcdGet16Ex,       PeiPcdGet32Ex,        PeiPcdGet64Ex,      PeiPcdGetPtrEx,
    PeiPcdGetBoolEx, PeiPcdGetSizeEx, PeiPcdSet8Ex,       PeiPcdSet16Ex,        PeiPcdSet32Ex,      PeiPcdSet64Ex,
    PeiPcdSetPtrEx, PeiPcdSetBoolEx, PeiPcdCallbackOnSet, PeiPcdCancelCallback, PeiPcdGetNextToken, PeiPcdGetNextTokenSpace};

GET_PCD_INFO_PPI mGetPcdInfoInstance = {PeiPcdGetInfo, PeiPcdGetInfoEx, PeiPcdGetSku};
EFI_GET_PCD_INFO_PPI mEfiGetPcdInfoInstance = {PeiPcdGetInfoEx, PeiPcdGetSku};

EFI_PEI_PPI_DESCRIPTOR mPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gPcdPpiGuid, &mPcdPpiInstance},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiPcdPpiGuid, &mEfiPcdPpiInstance}};

EFI_PEI_PPI_DESCRIPTOR mPpiList2[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGetPcdInfoPpiGuid, &mGetPcdInfoInstance},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiGetPcdInfoPpiGuid,
     &mEfiGetPcdInfoInstance}};

EFI_STATUS EFIAPI PcdPeimInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  if (BuildPcdDatabase(FileHandle) == NULL) {
    // Without a database no member could answer: leave the PPIs uninstalled.
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_STATUS Status = PeiServicesInstallPpi(&mPpiList[0]);
  ASSERT_EFI_ERROR(Status);
  Status = PeiServicesInstallPpi(&mPpiList2[0]);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

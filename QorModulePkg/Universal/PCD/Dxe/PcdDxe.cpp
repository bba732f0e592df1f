// knobvault's entry: the database from the driver's own raw section and the early HOB, the four
// protocols on one new handle, and the lock requests once the variable-lock protocol exists.
#include "PcdDxe.h"

#include <Library/DebugLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/VariableLock.h>

// Brings the configuration database up and publishes it. PcdDxeInit refuses a second instance,
// reads the driver's raw section and lets PcdDxeBuildDatabase copy it. Only then does
// PcdDxeInstallProtocols run, since a client may call in as soon as the protocols are installed.
// The four tables are filled by position and share one set of functions, so both protocol families
// work on the same mPcdDatabase.
PCD_PROTOCOL mPcdInstance = {
    DxePcdSetSku,    DxePcdGet8,      DxePcdGet16,     DxePcdGet32,         DxePcdGet64,          DxePcdGetPtr,
    DxePcdGetBool,   DxePcdGetSize,   DxePcdGet8Ex,    DxePcdGet16Ex,       DxePcdGet32Ex,        DxePcdGet64Ex,
    DxePcdGetPtrEx,  DxePcdGetBoolEx, DxePcdGetSizeEx, DxePcdSet8,          DxePcdSet16,          DxePcdSet32,
    DxePcdSet64,     DxePcdSetPtr,    DxePcdSetBool,   DxePcdSet8Ex,        DxePcdSet16Ex,        DxePcdSet32Ex,
    DxePcdSet64Ex,   DxePcdSetPtrEx,  DxePcdSetBoolEx, DxePcdCallbackOnSet, DxePcdCancelCallback, DxePcdGetNextToken,
    DxePcdGetNextTokenSpace};

// Its gets and sets name a token by GUID and number, so the plain forms are absent. Position alone
// binds an entry: DxePcdCallbackOnSet and DxePcdCancelCallback have the same signature, and
// swapping them would still compile.
EFI_PCD_PROTOCOL mEfiPcdInstance = {
    DxePcdSetSku,    DxePcdGet8Ex,    DxePcdGet16Ex,       DxePcdGet32Ex,        DxePcdGet64Ex,      DxePcdGetPtrEx,
    DxePcdGetBoolEx, DxePcdGetSizeEx, DxePcdSet8Ex,        DxePcdSet16Ex,        DxePcdSet32Ex,      DxePcdSet64Ex,
    DxePcdSetPtrEx,  DxePcdSetBoolEx, DxePcdCallbackOnSet, DxePcdCancelCallback, DxePcdGetNextToken, DxePcdGetNextTokenSpace};

GET_PCD_INFO_PROTOCOL mDxeGetPcdInfoInstance = {DxePcdGetInfo, DxePcdGetInfoEx, DxePcdGetSku};
EFI_GET_PCD_INFO_PROTOCOL mDxeEfiGetPcdInfoInstance = {DxePcdGetInfoEx, DxePcdGetSku};

EFI_STATUS PcdDxeInstallProtocols(EFI_HANDLE *Handle) {
  // With *Handle NULL this creates the handle and writes it back; the second call then adds its
  // pair to that same handle.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(Handle, &gPcdProtocolGuid, &mPcdInstance,
                                                             &gEfiPcdProtocolGuid, &mEfiPcdInstance, NULL);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->InstallMultipleProtocolInterfaces(Handle, &gGetPcdInfoProtocolGuid, &mDxeGetPcdInfoInstance,
                                                  &gEfiGetPcdInfoProtocolGuid, &mDxeEfiGetPcdInfoInstance, NULL);
  ASSERT_EFI_ERROR(Status);
  VOID *Registration;
  // Waiting for a notification means this driver need not be loaded after the one that provides
  // the variable lock.
  CreateProtocolNotifyEvent(&gVariableLockProtocolGuid, TPL_CALLBACK, DxePcdLockBackingVariables, NULL, &Registration);
  return Status;
}

EFI_STATUS EFIAPI PcdDxeInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Existing;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, NULL, &Existing))) {
    DEBUG((DEBUG_ERROR, "knobvault - a configuration database is already installed\n"));
    ASSERT(FALSE);
    return EFI_ALREADY_STARTED;
  }
  VOID *Section = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadSectionFromOwnFile(EFI_SECTION_RAW, 0, &Section, &Size);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PcdDxeBuildDatabase(Section, Size);
  // The database keeps its own copy of the image, so the section can go whether the build
  // succeeded or not.
  FreePoolBuffer(Section);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = NULL;
  return PcdDxeInstallProtocols(&Handle);
}

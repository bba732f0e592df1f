// memvolume's entry point (the form, the RAM disk protocol, the ready-to-boot ACPI check), the
// check itself and the image's unload.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "RamDiskImpl.h"

// Starts the driver, publishes its disks to ACPI once the platform is ready to boot, and takes it
// all down on unload. The entry point installs the form first, then puts the RAM disk protocol and
// the form's private data on mRamDiskHandle; RamDiskUnload gets that data back from the same
// handle. Disks registered before ready to boot wait in RegisteredRamDisks until RamDiskAcpiCheck
// walks the list.
EFI_HANDLE mRamDiskHandle = NULL;

VOID EFIAPI RamDiskAcpiCheck(EFI_EVENT Event, VOID *Context) {
  // Makes the check run once: a later ready-to-boot signal no longer reaches it.
  gBS->CloseEvent(Event);
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&mAcpiTableProtocol);
  if (EFI_ERROR(Status)) {
    mAcpiTableProtocol = NULL;
    DEBUG((DEBUG_INFO,
           "RamDiskAcpiCheck: Cannot locate the EFI ACPI Table Protocol, unable to publish RAM disks to NFIT.\n"));
    return;
  }
  Status = gBS->LocateProtocol(&gEfiAcpiSdtProtocolGuid, NULL, (VOID **)&mAcpiSdtProtocol);
  if (EFI_ERROR(Status)) {
    mAcpiSdtProtocol = NULL;
    DEBUG((DEBUG_INFO,
           "RamDiskAcpiCheck: Cannot locate the EFI ACPI Sdt Protocol, unable to publish RAM disks to NFIT.\n"));
    // Publishing needs both protocols, so the table protocol that was found is dropped again when
    // the other is absent.
    mAcpiTableProtocol = NULL;
    return;
  }
  for (LIST_ENTRY *Entry = RegisteredRamDisks.ForwardLink; Entry != &RegisteredRamDisks; Entry = Entry->ForwardLink) {
    RamDiskPublishNfit(RAM_DISK_PRIVATE_FROM_THIS(Entry));
  }
}

EFI_STATUS EFIAPI RamDiskDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, NULL, &Existing))) {
    DEBUG((DEBUG_INFO, "Driver already started!\n"));
    return EFI_ALREADY_STARTED;
  }
  InitListHead(&RegisteredRamDisks);
  mRamDiskHandle = NULL;
  mAcpiTableProtocol = NULL;
  mAcpiSdtProtocol = NULL;
  mRamDiskSsdtInstalled = FALSE;
  // The form works on a pool copy, which keeps the template's defaults unchanged.
  auto *ConfigPrivate = (RAM_DISK_CONFIG_PRIVATE_DATA *)AllocateCopyPool(sizeof(RAM_DISK_CONFIG_PRIVATE_DATA),
                                                                          &mRamDiskConfigPrivateDataTemplate);
  if (ConfigPrivate == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = InstallRamDiskConfigForm(ConfigPrivate);
  if (EFI_ERROR(Status)) {
    // A failed form installation leaves the copy with the caller, so it is freed here.
    FreePoolBuffer(ConfigPrivate);
    return Status;
  }
  Status = gBS->InstallMultipleProtocolInterfaces(&mRamDiskHandle, &gEfiRamDiskProtocolGuid, &mRamDiskProtocol,
                                                  &gRamDiskDriverFileGuid, ConfigPrivate, NULL);
  if (EFI_ERROR(Status)) {
    // This call also frees ConfigPrivate, so no separate free may follow.
    UninstallRamDiskConfigForm(ConfigPrivate);
    mRamDiskHandle = NULL;
    return Status;
  }
  EFI_EVENT Event = NULL;
  Status = CreateReadyToBootEvent(TPL_CALLBACK, RamDiskAcpiCheck, NULL, &Event);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RamDiskUnload(EFI_HANDLE ImageHandle) {
  RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate = NULL;
  // Without the private data nothing can be taken down, so a failure leaves before the disks are
  // touched.
  EFI_STATUS Status = gBS->HandleProtocol(mRamDiskHandle, &gRamDiskDriverFileGuid, (VOID **)&ConfigPrivate);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ASSERT(ConfigPrivate->Signature == RAM_DISK_CONFIG_SIGNATURE);
  // Disks the operating system was told about leave the NFIT (and the SSDT with the last) before
  // their memory goes.
  while (!IsListEmpty(&RegisteredRamDisks)) {
    // Takes the head of the list on each pass, so the loop ends only because RamDiskRemove unlinks
    // the record.
    RAM_DISK_PRIVATE_DATA *PrivateData = RAM_DISK_PRIVATE_FROM_THIS(RegisteredRamDisks.ForwardLink);
    if (PrivateData->InNfit) {
      RamDiskUnpublishNfit(PrivateData);
    }
    RamDiskRemove(PrivateData);
  }
  // Must come before the form is uninstalled: ConfigPrivate is one of the interfaces named here,
  // and UninstallRamDiskConfigForm frees it.
  gBS->UninstallMultipleProtocolInterfaces(mRamDiskHandle, &gEfiRamDiskProtocolGuid, &mRamDiskProtocol,
                                           &gRamDiskDriverFileGuid, ConfigPrivate, NULL);
  mRamDiskHandle = NULL;
  UninstallRamDiskConfigForm(ConfigPrivate);
  return EFI_SUCCESS;
}

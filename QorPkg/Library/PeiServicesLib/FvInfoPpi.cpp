// Installation of the firmware-volume information PPIs, which announce a volume for the
// foundation to dispatch from. Everything is taken from early-phase pool, which is never given
// back: the foundation keeps reading the record after the installer returns.
#include <PiPei.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Pi/PiFirmwareVolume.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48, "version-1 record");
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56, "version-2 record");
// The version-2 record starts with the version-1 fields.
static_assert(OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, ParentFileName) ==
              OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFileName), "shared record prefix");

namespace {

VOID *AllocateFromPool(UINTN Size) {
  VOID *Buffer = NULL;
  EFI_STATUS Status = PeiServicesAllocatePool(Size, &Buffer);
  ASSERT_EFI_ERROR (Status);
  return EFI_ERROR (Status) ? NULL : Buffer;
}

// A pool copy of an optional parent name.
EFI_GUID *CopyName(CONST EFI_GUID *Name) {
  if (Name == NULL) {
    return NULL;
  }
  EFI_GUID *Copy = (EFI_GUID *) AllocateFromPool(sizeof(EFI_GUID));
  ASSERT (Copy != NULL);
  if (Copy != NULL) {
    CopyGuid(Copy, Name);
  }
  return Copy;
}

// Fills the fields both versions share, then installs the record under PpiGuid.
VOID InstallFvInfoRecord(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Record, EFI_GUID *PpiGuid, CONST EFI_GUID *FvFormat,
                         CONST VOID *FvInfo, UINT32 FvInfoSize, CONST EFI_GUID *ParentFvName,
                         CONST EFI_GUID *ParentFileName) {
  if (FvFormat != NULL) {
    CopyGuid(&Record->FvFormat, FvFormat);
  } else {
    CopyGuid(&Record->FvFormat, &gEfiFirmwareFileSystem2Guid);
    // Without a format the volume must say of itself that it is in that format.
    ASSERT (CompareGuid(&((CONST EFI_FIRMWARE_VOLUME_HEADER *) FvInfo)->FileSystemGuid, &gEfiFirmwareFileSystem2Guid));
  }
  Record->FvInfo = (VOID *) FvInfo;
  Record->FvInfoSize = FvInfoSize;
  Record->ParentFvName = CopyName(ParentFvName);
  Record->ParentFileName = CopyName(ParentFileName);

  EFI_PEI_PPI_DESCRIPTOR *Descriptor = (EFI_PEI_PPI_DESCRIPTOR *) AllocateFromPool(sizeof(EFI_PEI_PPI_DESCRIPTOR));
  ASSERT (Descriptor != NULL);
  if (Descriptor == NULL) {
    return;
  }
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = PpiGuid;
  Descriptor->Ppi = Record;
  EFI_STATUS Status = PeiServicesInstallPpi(Descriptor);
  ASSERT_EFI_ERROR (Status);
}

}  // namespace

VOID EFIAPI PeiServicesInstallFvInfoPpi(CONST EFI_GUID *FvFormat, CONST VOID *FvInfo, UINT32 FvInfoSize,
                                        CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName) {
  auto *Record = (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *) AllocateFromPool(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  ASSERT (Record != NULL);
  if (Record == NULL) {
    return;
  }
  ZeroMem(Record, sizeof(*Record));
  InstallFvInfoRecord(Record, &gEfiPeiFirmwareVolumeInfoPpiGuid, FvFormat, FvInfo, FvInfoSize, ParentFvName,
                      ParentFileName);
}

VOID EFIAPI PeiServicesInstallFvInfo2Ppi(CONST EFI_GUID *FvFormat, CONST VOID *FvInfo, UINT32 FvInfoSize,
                                         CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName,
                                         UINT32 AuthenticationStatus) {
  auto *Record = (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *) AllocateFromPool(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI));
  ASSERT (Record != NULL);
  if (Record == NULL) {
    return;
  }
  ZeroMem(Record, sizeof(*Record));
  Record->AuthenticationStatus = AuthenticationStatus;
  InstallFvInfoRecord((EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *) Record, &gEfiPeiFirmwareVolumeInfo2PpiGuid, FvFormat,
                      FvInfo, FvInfoSize, ParentFvName, ParentFileName);
}

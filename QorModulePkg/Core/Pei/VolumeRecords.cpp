// The volumes the foundation knows: the boot volume as record 0, volumes announced through the
// two volume-information PPIs (at most 6 records), volumes of a format no volume PPI reads yet
// (deferred until one is installed, at most 5), and the volumes inside volume-image files; the
// services of the services table that reach volumes, files and sections through the record's
// volume PPI.
#include <Guid/FirmwareFileSystem2.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/FirmwareVolumeInfo.h>

#include "PeiMain.h"

// Keeps the table of firmware volumes in Private->Fv and resolves volume and file handles through
// it. RecordBootVolume has to come first: it fills record 0 and registers the callbacks. An
// announcement reaches FvInfoPpiNotify, which has the format's PPI process the volume and hands it
// to RecordVolume, or to DeferVolume when no such PPI is found; DeferredVolumeNotify picks it up
// later. RecordVolume scans the new volume for image files and ProcessFvFile announces what they
// hold, so the path re-enters itself for nested volumes. The services find a record by volume
// handle or file address and forward to its PPI.
EFI_STATUS EFIAPI DeferredVolumeNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                       VOID *Ppi);

namespace {

// Both announcement kinds share one callback, which tells them apart by the descriptor's GUID. The
// terminate flag belongs on the last entry alone, because NotifyPpi walks the list until it meets
// that flag.
const EFI_PEI_NOTIFY_DESCRIPTOR mFvInfoNotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gEfiPeiFirmwareVolumeInfoPpiGuid, FvInfoPpiNotify},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiFirmwareVolumeInfo2PpiGuid,
     FvInfoPpiNotify},
};

// For the services whose signature carries no PeiServices argument. It depends on the services
// pointer having been set beforehand.
PEI_PRIVATE_DATA *RunningPrivate() { return PeiPrivateFromServices(GetPeiServicesPointer()); }

VOID PrintRecorded(UINT64 Index, CONST PEI_FV_RECORD *Record) {
  DEBUG ((DEBUG_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n", (UINT32)Index,
          Record->FvHeader, (UINT32)Record->FvHeader->FvLength, Record->FvHandle));
}

// Publishes the volumes inside the new record's volume-image files, unless a file's dependency
// expression says it is for the dispatcher to do later.
VOID ScanVolumeImageFiles(PEI_PRIVATE_DATA *Private, UINTN Index) {
  // This pointer stays good while nested volumes are added below, since they fill later slots of
  // the same array and no record is moved.
  PEI_FV_RECORD *Record = &Private->Fv[Index];
  // A NULL handle starts the search at the first file; after that the handle of the last file
  // found tells the PPI where to go on.
  EFI_PEI_FILE_HANDLE File = NULL;
  while (!EFI_ERROR(Record->FvPpi->FindFileByType(Record->FvPpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                                  Record->FvHandle, &File))) {
    VOID *Depex = NULL;
    UINT64 DepexSize = 0;
    UINT32 Status = 0;
    // A file without a readable dependency section counts as ready and is published now. The order
    // of the two tests also keeps EvaluateDepex from being called with a NULL expression.
    if (!EFI_ERROR(FindFileSection(Private, Record, EFI_SECTION_PEI_DEPEX, File, &Depex, &DepexSize, &Status)) &&
        !EvaluateDepex(&Private->Services, Depex, DepexSize)) {
      continue;
    }
    DEBUG ((DEBUG_INFO, "Found firmware volume Image File %p in FV[%d] %p\n", File, (UINT32)Index, Record->FvHandle));
    ProcessFvFile(Private, Record, File);
  }
}

// Records a volume its PPI has processed. A volume already recorded is not recorded again (an
// INFO2 announcement updates its authentication status); a seventh is refused with
// EFI_OUT_OF_RESOURCES after the two error lines, in both releases.
EFI_STATUS RecordVolume(PEI_PRIVATE_DATA *Private, EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi, EFI_PEI_FV_HANDLE Handle,
                        VOID *FvInfo, UINT32 AuthenticationStatus, BOOLEAN IsInfo2) {
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    PEI_FV_RECORD *Known = &Private->Fv[Index];
    // The handle returned by ProcessVolume is a volume's identity here, not its address or name.
    // ProcessFvFile announces a volume through both PPIs, so the second announcement normally ends
    // in this branch.
    if (Known->FvHandle == Handle) {
      if (IsInfo2 && Known->AuthenticationStatus != AuthenticationStatus) {
        Known->AuthenticationStatus = AuthenticationStatus;
        DEBUG ((DEBUG_INFO, "Update AuthenticationStatus of the %dth FV to 0x%x!\n", (UINT32)Index,
                AuthenticationStatus));
      }
      DEBUG ((DEBUG_INFO, "The Fv %p has already been processed!\n", FvInfo));
      return EFI_SUCCESS;
    }
  }
  // With records 0 to 5 in use FvCount is 6, and the message for the next volume reads 7 against
  // 6. Known volumes were matched above, so they still succeed when the table is full.
  if (Private->FvCount >= PEI_MAX_FV) {
    DEBUG ((DEBUG_ERROR, "The number of Fv Images (%d) exceed the max supported FVs (%d) in Pei",
            (UINT32)(Private->FvCount + 1), (UINT32)PEI_MAX_FV));
    DEBUG ((DEBUG_ERROR, "PcdEarlyloaderMaxFvSupported value need be reconfigurated in DSC"));
    return EFI_OUT_OF_RESOURCES;
  }
  // The index is kept in a local because the scan at the end can raise FvCount through nested
  // volumes.
  CONST UINTN Index = (UINTN)Private->FvCount;
  PEI_FV_RECORD *Record = &Private->Fv[Index];
  Record->FvHeader = (EFI_FIRMWARE_VOLUME_HEADER *)FvInfo;
  Record->FvPpi = FvPpi;
  Record->FvHandle = Handle;
  Record->AuthenticationStatus = AuthenticationStatus;
  // The print reads the length through Record->FvHeader, so the record has to be filled in first.
  PrintRecorded(Index, Record);
  // The count goes up before the scan. A nested volume is recorded from within that scan at slot
  // FvCount, and would overwrite this record if the slot were not yet counted; counting it also
  // lets handle lookups find this volume meanwhile.
  Private->FvCount++;
  ScanVolumeImageFiles(Private, Index);
  return EFI_SUCCESS;
}

// Parks an announcement until a PPI for its format appears. The fields are copied because the
// caller's Info is a local variable that is gone once the callback returns.
EFI_STATUS DeferVolume(PEI_PRIVATE_DATA *Private, CONST EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *Info) {
  // One slot of the array stays unused: with 4 records 4 + 1 is below 6 and a fifth is taken, with
  // 5 records 5 + 1 reaches 6 and the volume is refused.
  if (Private->UnknownFvInfoCount + 1 >= PEI_MAX_FV) {
    return EFI_OUT_OF_RESOURCES;
  }
  PEI_DEFERRED_FV_RECORD *Deferred = &Private->UnknownFvInfo[Private->UnknownFvInfoCount];
  CopyMem(&Deferred->FvFormat, &Info->FvFormat, sizeof(EFI_GUID));
  Deferred->FvInfo = Info->FvInfo;
  Deferred->FvInfoSize = Info->FvInfoSize;
  Deferred->AuthenticationStatus = Info->AuthenticationStatus;
  Deferred->NotifyDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  // The descriptor points at the format held in its own slot, not at the caller's copy, so the
  // GUID remains readable for as long as the notification is registered.
  Deferred->NotifyDescriptor.Guid = &Deferred->FvFormat;
  Deferred->NotifyDescriptor.Notify = DeferredVolumeNotify;
  Private->UnknownFvInfoCount++;
  // Registration comes last, when the record is complete and counted, so a callback that runs at
  // once can already find it.
  return (*&Private->Services)->NotifyPpi(&Private->Services, &Deferred->NotifyDescriptor);
}

// Removes the first deferred record of Format into Taken, closing the gap; FALSE when none is left.
BOOLEAN TakeDeferredVolume(PEI_PRIVATE_DATA *Private, CONST EFI_GUID *Format, PEI_DEFERRED_FV_RECORD *Taken) {
  for (UINTN Index = 0; Index < Private->UnknownFvInfoCount; Index++) {
    if (CompareGuid(&Private->UnknownFvInfo[Index].FvFormat, Format)) {
      // The record is copied out before the gap closes, since the shift overwrites this slot.
      CopyMem(Taken, &Private->UnknownFvInfo[Index], sizeof(*Taken));
      // The descriptors stay registered where they are; each still names its own record's format.
      for (UINTN Next = Index + 1; Next < Private->UnknownFvInfoCount; Next++) {
        // Just the four data fields move. Copying NotifyDescriptor too would leave its Guid
        // pointing at the neighbouring slot. For formats A, B, A, taking the first A leaves B, A
        // and a count of 2.
        PEI_DEFERRED_FV_RECORD &To = Private->UnknownFvInfo[Next - 1];
        CONST PEI_DEFERRED_FV_RECORD &From = Private->UnknownFvInfo[Next];
        CopyMem(&To.FvFormat, &From.FvFormat, sizeof(EFI_GUID));
        To.FvInfo = From.FvInfo;
        To.FvInfoSize = From.FvInfoSize;
        To.AuthenticationStatus = From.AuthenticationStatus;
      }
      Private->UnknownFvInfoCount--;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// ---- Records ----

PEI_FV_RECORD *VolumeHandleToRecord(PEI_PRIVATE_DATA *Private, EFI_PEI_FV_HANDLE VolumeHandle) {
  // Compares only the counted records, so a stale or unused slot beyond FvCount is never returned.
  // The result points into Private->Fv itself, and changes made through it are seen by later
  // lookups.
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].FvHandle == VolumeHandle) {
      return &Private->Fv[Index];
    }
  }
  return NULL;
}

// Finds a file's volume by address, as a file handle is the address of the file's header. Nested
// volumes can both contain that address, and the one with the highest base, the innermost, wins.
// With an outer volume at 0x10000 of length 0x10000 and an inner one at 0x14000 of length 0x2000,
// handle 0x14800 lies in both and yields the inner record.
PEI_FV_RECORD *FileHandleToVolume(PEI_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_FV_RECORD *Best = NULL;
  CONST UINT64 Handle = (UINT64)(UINTN)FileHandle;
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    PEI_FV_RECORD *Record = &Private->Fv[Index];
    CONST UINT64 Base = (UINT64)(UINTN)Record->FvHeader;
    // The base itself is excluded, because the volume header sits there and not a file. Comparing
    // the distance with FvLength - 1 avoids forming the end address, which could overflow: for
    // length 0x10000, offset 0xFFFF is inside and 0x10000 is not.
    if (Record->FvHeader != NULL && Base < Handle && Handle - Base <= Record->FvHeader->FvLength - 1 &&
        (Best == NULL || Base > (UINT64)(UINTN)Best->FvHeader)) {
      Best = Record;
    }
  }
  return Best;
}

// An index at or past FvCount gives NULL, which PeiFfsFindNextVolume turns into the end of an
// enumeration.
PEI_FV_RECORD *VolumeRecordByIndex(PEI_PRIVATE_DATA *Private, UINTN Index) {
  ASSERT (Private->FvCount <= PEI_MAX_FV);
  return Index < Private->FvCount ? &Private->Fv[Index] : NULL;
}

// Sets up record 0 directly, without RecordVolume, so no volume-image scan is run here. The two
// built-in volume PPIs are installed first because the boot volume's own format is then looked up
// among the installed PPIs.
VOID RecordBootVolume(PEI_PRIVATE_DATA *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  CONST EFI_PEI_SERVICES **Services = &Private->Services;
  (*Services)->InstallPpi(Services, VolumePpiDescriptor(FALSE));
  (*Services)->InstallPpi(Services, VolumePpiDescriptor(TRUE));
  auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)SecCoreData->BootFirmwareVolumeBase;
  VOID *Interface = NULL;
  // A volume PPI is installed under the GUID of the file system it reads, so the GUID in the
  // volume header is also the key for finding its reader.
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &Header->FileSystemGuid, 0, NULL, &Interface);
  ASSERT_EFI_ERROR (Status);
  auto *FvPpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Interface;
  EFI_PEI_FV_HANDLE Handle = NULL;
  if (!EFI_ERROR(Status)) {
    Status = FvPpi->ProcessVolume(FvPpi, Header, (UINTN)SecCoreData->BootFirmwareVolumeSize, &Handle);
    ASSERT_EFI_ERROR (Status);
  }
  if (!EFI_ERROR(Status)) {
    PEI_FV_RECORD *Record = &Private->Fv[0];
    Record->FvHeader = Header;
    Record->FvPpi = FvPpi;
    Record->FvHandle = Handle;
    Record->AuthenticationStatus = 0;
    PrintRecorded(0, Record);
    // The count is set only when both the lookup and ProcessVolume succeeded; after a failure the
    // table stays without a boot record.
    Private->FvCount = 1;
  }
  // The callbacks are registered after record 0 is in place, because an announced volume is
  // appended at slot FvCount.
  Status = (*Services)->NotifyPpi(Services, mFvInfoNotifyList);
  ASSERT_EFI_ERROR (Status);
}

// Replaces the installed descriptors of the two built-in PPIs by those VolumePpiDescriptor returns
// now, and then redirects the records. Without the second step the records would go on calling
// through the replaced interface.
VOID ReinstallVolumePpis(PEI_PRIVATE_DATA *Private) {
  CONST EFI_PEI_SERVICES **Services = &Private->Services;
  for (UINTN Format = 0; Format < 2; Format++) {
    CONST EFI_PEI_PPI_DESCRIPTOR *Running = VolumePpiDescriptor(Format == 1);
    EFI_PEI_PPI_DESCRIPTOR *Old = NULL;
    VOID *OldPpi = NULL;
    // Both the old descriptor and the old interface are needed: the first to say what is replaced,
    // the second to recognise the records that use it.
    EFI_STATUS Status = (*Services)->LocatePpi(Services, Running->Guid, 0, &Old, &OldPpi);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR(Status)) {
      continue;
    }
    Status = (*Services)->ReInstallPpi(Services, Old, Running);
    ASSERT_EFI_ERROR (Status);
    for (UINTN Index = 0; Index < PEI_MAX_FV; Index++) {
      // The loop covers every slot, used or not; records served by some other volume PPI do not
      // match and keep their pointer.
      if (Private->Fv[Index].FvPpi == OldPpi) {
        Private->Fv[Index].FvPpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Running->Ppi;
      }
    }
  }
}

// ---- Announced and deferred volumes ----

EFI_STATUS EFIAPI FvInfoPpiNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                  VOID *Ppi) {
  // Runs for each INFO or INFO2 announcement, including those ProcessFvFile makes while another
  // volume is being recorded, so it can be entered again before an outer call has finished.
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices((CONST EFI_PEI_SERVICES **)PeiServices);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info;
  CONST BOOLEAN IsInfo2 = CompareGuid(NotifyDescriptor->Guid, &gEfiPeiFirmwareVolumeInfo2PpiGuid);
  if (IsInfo2) {
    CopyMem(&Info, Ppi, sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI));
  } else {
    // The shorter INFO structure has the same leading fields as INFO2 and lacks the authentication
    // status. Only its own size is copied, to avoid reading past the announced PPI, and the
    // missing field is set to 0.
    CopyMem(&Info, Ppi, sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
    Info.AuthenticationStatus = 0;
  }
  if (CompareGuid(&Info.FvFormat, &gEfiFirmwareFileSystem2Guid) && Info.FvInfo != NULL) {
    ASSERT (CompareGuid(&((EFI_FIRMWARE_VOLUME_HEADER *)Info.FvInfo)->FileSystemGuid, &gEfiFirmwareFileSystem2Guid));
  }
  VOID *Interface = NULL;
  // The format GUID doubles as the GUID of the PPI that reads it. A failed lookup means no reader
  // yet, so the volume is put aside instead of being treated as broken.
  if (EFI_ERROR((*PeiServices)->LocatePpi((CONST EFI_PEI_SERVICES **)PeiServices, &Info.FvFormat, 0, NULL, &Interface))) {
    DEBUG ((DEBUG_ERROR, "Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n",
            Info.FvInfo));
    DeferVolume(Private, &Info);
    return EFI_SUCCESS;
  }
  auto *FvPpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Interface;
  EFI_PEI_FV_HANDLE Handle = NULL;
  EFI_STATUS Status = FvPpi->ProcessVolume(FvPpi, Info.FvInfo, Info.FvInfoSize, &Handle);
  if (EFI_ERROR(Status)) {
    DEBUG ((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return Status;
  }
  return RecordVolume(Private, FvPpi, Handle, Info.FvInfo, Info.AuthenticationStatus, IsInfo2);
}

EFI_STATUS EFIAPI DeferredVolumeNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                       VOID *Ppi) {
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices((CONST EFI_PEI_SERVICES **)PeiServices);
  EFI_GUID Format;
  // The GUID is copied before the loop because the descriptor points into a deferred record, and
  // TakeDeferredVolume overwrites that record's format when it closes the gap. Reading it through
  // the descriptor again could switch to another format midway.
  CopyMem(&Format, NotifyDescriptor->Guid, sizeof(Format));
  auto *FvPpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Ppi;
  PEI_DEFERRED_FV_RECORD Deferred;
  // Each volume leaves the list before it is processed, so one that fails is dropped and cannot be
  // found again by this loop. The search starts afresh every round, which also picks up records
  // deferred while a volume was being scanned. A later callback for the same format finds none
  // left and simply succeeds.
  while (TakeDeferredVolume(Private, &Format, &Deferred)) {
    EFI_PEI_FV_HANDLE Handle = NULL;
    if (EFI_ERROR(FvPpi->ProcessVolume(FvPpi, Deferred.FvInfo, Deferred.FvInfoSize, &Handle))) {
      DEBUG ((DEBUG_ERROR, "Fail to process the FV 0x%p, FV may be corrupted!\n", Deferred.FvInfo));
      continue;
    }
    RecordVolume(Private, FvPpi, Handle, Deferred.FvInfo, Deferred.AuthenticationStatus, FALSE);
  }
  return EFI_SUCCESS;
}

// Publishes the volume held in a volume-image file: checks that the file was not handled before,
// verifies it, aligns the inner volume if needed, and then announces it and records it in HOBs.
EFI_STATUS ProcessFvFile(PEI_PRIVATE_DATA *Private, PEI_FV_RECORD *ParentRecord, EFI_PEI_FILE_HANDLE FileHandle) {
  auto *File = (CONST EFI_FFS_FILE_HEADER *)FileHandle;
  for (auto *Hob = (EFI_HOB_FIRMWARE_VOLUME2 *)FindFirstHobOfType(EFI_HOB_TYPE_FV2); Hob != NULL;
       Hob = (EFI_HOB_FIRMWARE_VOLUME2 *)FindNextHobOfType(EFI_HOB_TYPE_FV2, GET_NEXT_HOB(Hob))) {
    // The FV2 HOB added at the end carries the file's name, and that is what marks a file as done.
    // A repeated call therefore returns success without announcing the volume again.
    if (CompareGuid(&Hob->FileName, &File->Name)) {
      DEBUG ((DEBUG_INFO, "FV file %p has been dispatched!\r\n", FileHandle));
      return EFI_SUCCESS;
    }
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = ParentRecord->FvPpi;
  VOID *Section = NULL;
  UINT64 SectionSize = 0;
  UINT32 AuthenticationStatus = 0;
  EFI_STATUS Status = FindFileSection(Private, ParentRecord, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, FileHandle, &Section,
                                      &SectionSize, &AuthenticationStatus);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Verification precedes the announcement, so a security violation leaves no PPI and no HOB
  // behind for this file.
  if (VerifyModule(Private, ParentRecord->FvHandle, FileHandle, AuthenticationStatus) == EFI_SECURITY_VIOLATION) {
    return EFI_SECURITY_VIOLATION;
  }
  // The inner volume must lie inside its section, or its announcement would reach past it.
  auto *Inner = (EFI_FIRMWARE_VOLUME_HEADER *)Section;
  // The size test comes first, so that FvLength is read only when a whole header is present.
  if (SectionSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || Inner->FvLength > SectionSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  if ((Inner->Attributes & EFI_FVB2_WEAK_ALIGNMENT) == 0) {
    // The attribute field holds the alignment as a power of two: a field of 4 gives 16, and a
    // field of 0 gives 1, which is raised to 8 below.
    UINT64 Alignment = 1ULL << ((Inner->Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
    if (Alignment < 8) {
      Alignment = 8;
    }
    // With alignment 16, an address ending in 0x8 leaves 8 after the mask and the volume is
    // copied; one ending in 0x0 is used in place.
    if (((UINT64)(UINTN)Inner & (Alignment - 1)) != 0) {
      VOID *Copy = AllocateAlignedPageRange(EFI_SIZE_TO_PAGES((UINTN)Inner->FvLength), (UINTN)Alignment);
      if (Copy == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      CopyMem(Copy, Inner, (UINTN)Inner->FvLength);
      // From here on the copy stands for the volume, so the PPIs and HOBs below carry its address
      // and not the one inside the section.
      Inner = (EFI_FIRMWARE_VOLUME_HEADER *)Copy;
    }
  }
  EFI_FV_INFO ParentInfo;
  EFI_FV_FILE_INFO FileInfo;
  Status = FvPpi->GetVolumeInfo(FvPpi, ParentRecord->FvHandle, &ParentInfo);
  ASSERT_EFI_ERROR (Status);
  Status = FvPpi->GetFileInfo(FvPpi, FileHandle, &FileInfo);
  ASSERT_EFI_ERROR (Status);
  CONST UINT64 Length = Inner->FvLength;
#if QOR_RELEASE_OLDER
  // INFO comes first here, so the volume is recorded with status 0 and the INFO2 announcement that
  // follows corrects it in RecordVolume.
  PeiServicesInstallFvInfoPpi(&Inner->FileSystemGuid, Inner, (UINT32)Length, &ParentInfo.FvName, &FileInfo.FileName);
  PeiServicesInstallFvInfo2Ppi(&Inner->FileSystemGuid, Inner, (UINT32)Length, &ParentInfo.FvName, &FileInfo.FileName,
                               AuthenticationStatus);
#else
  // INFO2 comes first here, so the volume is recorded with its real status at once, and the later
  // INFO announcement leaves that unchanged.
  PeiServicesInstallFvInfo2Ppi(&Inner->FileSystemGuid, Inner, (UINT32)Length, &ParentInfo.FvName, &FileInfo.FileName,
                               AuthenticationStatus);
  PeiServicesInstallFvInfoPpi(&Inner->FileSystemGuid, Inner, (UINT32)Length, &ParentInfo.FvName, &FileInfo.FileName);
#endif
  AddFvHob((EFI_PHYSICAL_ADDRESS)(UINTN)Inner, Length);
  AddFv2Hob((EFI_PHYSICAL_ADDRESS)(UINTN)Inner, Length, &ParentInfo.FvName, &FileInfo.FileName);
  return EFI_SUCCESS;
}

// ---- Services ----

EFI_STATUS EFIAPI PeiFfsFindNextVolume(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Instances count from 0 in the order of recording, so a caller can step through the volumes
  // until EFI_NOT_FOUND.
  PEI_FV_RECORD *Record = VolumeRecordByIndex(PeiPrivateFromServices(PeiServices), Instance);
  if (Record == NULL) {
    *VolumeHandle = NULL;
    return EFI_NOT_FOUND;
  }
  *VolumeHandle = Record->FvHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFindNextFile(CONST EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  PEI_FV_RECORD *Record = VolumeHandleToRecord(PeiPrivateFromServices(PeiServices), VolumeHandle);
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_NOT_FOUND;
  }
  // FileHandle is both input and output: the PPI continues after the file it names.
  return Record->FvPpi->FindFileByType(Record->FvPpi, SearchType, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  PEI_FV_RECORD *Record = FileHandleToVolume(Private, FileHandle);
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_NOT_FOUND;
  }
  // The built-in implementation is called directly, which lets it be given Private. This service
  // has no instance or status argument, so it asks for instance 0 and drops the status.
  if (IsOwnVolumePpi(Record->FvPpi)) {
    UINT32 Discarded = 0;
    return OwnVolumeFindSection(Private, Record->FvPpi, SectionType, 0, FileHandle, SectionData, &Discarded);
  }
  return Record->FvPpi->FindSectionByType(Record->FvPpi, SectionType, FileHandle, SectionData);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData3(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                         UINT32 *AuthenticationStatus) {
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(PeiServices);
  PEI_FV_RECORD *Record = FileHandleToVolume(Private, FileHandle);
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_NOT_FOUND;
  }
  // An interface this check refuses is not called through FindSectionByType2. Such a volume can
  // still be searched with PeiFfsFindSectionData, which uses the older member.
  if (!IsCurrentVolumePpi(Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  if (IsOwnVolumePpi(Record->FvPpi)) {
    return OwnVolumeFindSection(Private, Record->FvPpi, SectionType, SectionInstance, FileHandle, SectionData,
                                AuthenticationStatus);
  }
  return Record->FvPpi->FindSectionByType2(Record->FvPpi, SectionType, SectionInstance, FileHandle, SectionData,
                                           AuthenticationStatus);
}

EFI_STATUS EFIAPI PeiFfsFindFileByName(CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == NULL || VolumeHandle == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FV_RECORD *Record = VolumeHandleToRecord(RunningPrivate(), VolumeHandle);
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_NOT_FOUND;
  }
  // The PPI takes the volume handle by address, so it gets a local to work on.
  EFI_PEI_FV_HANDLE Copy = VolumeHandle;
  return Record->FvPpi->FindFileByName(Record->FvPpi, FileName, &Copy, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PRIVATE_DATA *Private = RunningPrivate();
  PEI_FV_RECORD *Record = FileHandleToVolume(Private, FileHandle);
  // A file outside the recorded volumes counts as a bad argument here, whereas the section
  // services answer EFI_NOT_FOUND.
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsOwnVolumePpi(Record->FvPpi)) {
    return OwnVolumeFileInfo(Private, Record->FvPpi, FileHandle, FileInfo);
  }
  return Record->FvPpi->GetFileInfo(Record->FvPpi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PRIVATE_DATA *Private = RunningPrivate();
  PEI_FV_RECORD *Record = FileHandleToVolume(Private, FileHandle);
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // This has to precede the call through GetFileInfo2; PeiFfsGetFileInfo makes no such demand and
  // serves the remaining volumes.
  if (!IsCurrentVolumePpi(Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  if (IsOwnVolumePpi(Record->FvPpi)) {
    return OwnVolumeFileInfo2(Private, Record->FvPpi, FileHandle, FileInfo);
  }
  return Record->FvPpi->GetFileInfo2(Record->FvPpi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo) {
  if (VolumeHandle == NULL || VolumeInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FV_RECORD *Record = VolumeHandleToRecord(RunningPrivate(), VolumeHandle);
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Record->FvPpi->GetVolumeInfo(Record->FvPpi, VolumeHandle, VolumeInfo);
}

// phaselift's entry and the DXE IPL PPI's Entry: the S3-resume and recovery boot modes, the
// memory-type information HOB, and finding and loading the DXE foundation.
#include <Guid/MemoryTypeInformation.h>
#include <IndustryStandard/PeImage.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/ExtractGuidedSectionLib.h>
#include <Library/HobLib.h>
#include <Library/PeCoffLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/LoadFile.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Ppi/RecoveryModule.h>
#include <Ppi/S3Resume2.h>

#include "DxeIpl.h"

namespace {

// Publishes the PPIs that load the DXE foundation and unpack sections, and carries out the load.
// DxeLoaderEntry installs them, on a normal boot only when run again from memory. DxeLoadCore then
// deals with S3 resume or recovery, builds the memory-type HOB, takes the file from
// FindDxeCoreFile, tries the load-file PPIs in turn and passes the entry point and HOB list to
// HandOffToDxeCore. Failures with no way on go to DxeIplStop or a dead loop.
const EFI_DXE_IPL_PPI mDxeIplPpi = {DxeLoadCore};
const EFI_PEI_DECOMPRESS_PPI mDecompressPpi = {PeiDecompress};
const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI mExtractionPpi = {CustomGuidedSectionExtract};

// The extraction PPI is not in this list, because it is installed once per section GUID with
// descriptors built in DxeLoaderEntry.
const EFI_PEI_PPI_DESCRIPTOR mPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiDxeIplPpiGuid, const_cast<EFI_DXE_IPL_PPI *>(&mDxeIplPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiDecompressPpiGuid,
     const_cast<EFI_PEI_DECOMPRESS_PPI *>(&mDecompressPpi)},
};

// "MemoryTypeInformation" into its HOB, unless the platform module has built one.
VOID BuildMemoryTypeInformationHob(VOID) {
  // An existing HOB wins, so this must be checked before adding one; otherwise there would be two
  // under the same GUID.
  if (FindFirstGuidHob(&gEfiMemoryTypeInformationGuid) != NULL) {
    return;
  }
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = NULL;
  if (EFI_ERROR(PeiServicesLocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, 0, NULL, (VOID **) &Variables))) {
    return;
  }
  EFI_MEMORY_TYPE_INFORMATION Information[DXE_IPL_MEMORY_TYPE_INFO_MAX_BYTES / sizeof(EFI_MEMORY_TYPE_INFORMATION)];
  // Size goes in as the buffer's capacity and comes back as the variable's length. A longer
  // variable makes GetVariable fail, and then no HOB is built.
  UINTN Size = sizeof(Information);
  EFI_STATUS Status = Variables->GetVariable(Variables, EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME,
                                             &gEfiMemoryTypeInformationGuid, NULL, &Size, Information);
  if (!EFI_ERROR(Status) && ValidateMemoryTypeInfo(Information, Size)) {
    AddGuidDataHob(&gEfiMemoryTypeInformationGuid, Information, Size);
  }
}

}  // namespace

// Reports the code before looping, since nothing after the loop is expected to run. Callers still
// return right after this call, so they do not carry on with a missing PPI or file if the loop is
// ever left.
VOID DxeIplStop(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  ReportStatusCodeSimple(Type, Value);
  CpuDeadLoop();
}

// Accepts a whole number of 8-byte entries whose last one has type EfiMaxMemoryType as the end
// mark, with smaller types before it. 24 bytes make 3 entries, of which the first two are range
// checked; 20 bytes are refused.
BOOLEAN ValidateMemoryTypeInfo(CONST VOID *Data, UINTN Size) {
  // An empty variable has no last entry: the check would read before the data.
  if (Data == NULL || Size == 0 || Size % sizeof(EFI_MEMORY_TYPE_INFORMATION) != 0) {
    return FALSE;
  }
  CONST EFI_MEMORY_TYPE_INFORMATION *Entries = (CONST EFI_MEMORY_TYPE_INFORMATION *) Data;
  UINTN Count = Size / sizeof(EFI_MEMORY_TYPE_INFORMATION);
  // The types are read unaligned because Data is a plain byte buffer with no promised alignment.
  if (ReadUnaligned32(&Entries[Count - 1].Type) != EfiMaxMemoryType) {
    return FALSE;
  }
  for (UINTN Index = 0; Index + 1 < Count; Index++) {
    if (ReadUnaligned32(&Entries[Index].Type) > EfiMaxMemoryType - 1) {
      return FALSE;
    }
  }
  return TRUE;
}

// Takes the first DXE foundation in volume order, so an earlier volume takes precedence over a
// later one.
EFI_PEI_FILE_HANDLE FindDxeCoreFile(VOID) {
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_FV_HANDLE Volume = NULL;
    if (EFI_ERROR(PeiServicesFfsFindNextVolume(Instance, &Volume))) {
      break;
    }
    // The handle starts at NULL for each volume, so every search begins at that volume's first
    // file.
    EFI_PEI_FILE_HANDLE File = NULL;
    if (!EFI_ERROR(PeiServicesFfsFindNextFile(EFI_FV_FILETYPE_DXE_CORE, Volume, &File))) {
      return File;
    }
  }
  DEBUG ((DEBUG_ERROR, "DXE IPL: no volume holds the DXE foundation\n"));
  DxeIplStop(EFI_PROGRESS_CODE, DXE_IPL_CORE_NOT_FOUND);
  return NULL;
}

EFI_STATUS EFIAPI DxeLoaderEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  // On a normal boot the first run only asks to be run again from memory.
  if (GetBootMode() != BOOT_ON_S3_RESUME && PeiServicesRegisterForShadow(FileHandle) == EFI_SUCCESS) {
    // Registration succeeds on the first run only; the run from memory gets another status and
    // falls through to the installation. On S3 resume the registration is skipped, so the PPIs are
    // installed on the first run.
    return EFI_SUCCESS;
  }
  // One extraction PPI per registered section GUID, from the last to the first.
  EFI_GUID *Guids = NULL;
  UINTN Count = GuidedSectionHandlerGuidList(&Guids);
  // The test sees the count before it is lowered, so Count is a valid index in the body: 2
  // handlers give 1, then 0, and an empty list gives no round.
  while (Count-- > 0) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
    EFI_STATUS Status = PeiServicesAllocatePool(sizeof(*Descriptor), (VOID **) &Descriptor);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR(Status)) {
      continue;
    }
    // Each descriptor is a list of its own, ended by the flag. It comes from the pool because the
    // PPI database keeps pointing to it after this function returns.
    Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Descriptor->Guid = &Guids[Count];
    Descriptor->Ppi = const_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *>(&mExtractionPpi);
    Status = PeiServicesInstallPpi(Descriptor);
    ASSERT_EFI_ERROR (Status);
  }
  // The load PPI is published after the extraction PPIs, so these are already there when a caller
  // finds it.
  return PeiServicesInstallPpi(mPpiList);
}

EFI_STATUS EFIAPI DxeLoadCore(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  EFI_BOOT_MODE BootMode = GetBootMode();
  if (BootMode == BOOT_ON_S3_RESUME) {
    EFI_PEI_S3_RESUME2_PPI *S3Resume = NULL;
    EFI_STATUS Status = PeiServicesLocatePpi(&gEfiPeiS3Resume2PpiGuid, 0, NULL, (VOID **) &S3Resume);
    if (EFI_ERROR(Status)) {
      DxeIplStop(DXE_IPL_ERROR_CODE, DXE_IPL_S3_RESUME_PPI_NOT_FOUND);
      return Status;
    }
    // A resume that works never comes back; one that does boots normally.
    Status = S3Resume->S3RestoreConfig2(S3Resume);
    DEBUG ((DEBUG_ERROR, "DXE IPL: S3 resume returned %r, booting the DXE phase\n", Status));
  } else if (BootMode == BOOT_IN_RECOVERY_MODE) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, DXE_IPL_RECOVERY_BEGIN);
    EFI_PEI_RECOVERY_MODULE_PPI *Recovery = NULL;
    EFI_STATUS Status = PeiServicesLocatePpi(&gEfiPeiRecoveryModulePpiGuid, 0, NULL, (VOID **) &Recovery);
    if (EFI_ERROR(Status)) {
      DxeIplStop(DXE_IPL_ERROR_CODE, DXE_IPL_RECOVERY_PPI_NOT_FOUND);
      return Status;
    }
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, DXE_IPL_CAPSULE_LOAD);
    Status = Recovery->LoadRecoveryCapsule(PeiServices, Recovery);
    // A capsule that fails to load stops the boot here; a successful one falls through to the
    // normal load path, where FindDxeCoreFile searches the volumes known by then.
    if (EFI_ERROR(Status)) {
      DxeIplStop(DXE_IPL_ERROR_CODE, DXE_IPL_NO_RECOVERY_CAPSULE);
      return Status;
    }
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, DXE_IPL_CAPSULE_START);
  }

  // This comes before the hand-off because the DXE foundation learns of the memory types through
  // the HOB list.
  BuildMemoryTypeInformationHob();

  EFI_PEI_FILE_HANDLE FileHandle = FindDxeCoreFile();
  if (FileHandle == NULL) {
    return EFI_NOT_FOUND;
  }
  // The first load-file PPI that loads it; only an x64 image is entered (the PPI also loads
  // IA-32 and byte-code images, which this processor cannot run here).
  EFI_PHYSICAL_ADDRESS ImageAddress = 0, EntryPoint = 0;
  UINT64 ImageSize = 0;
  // Both a failed load and an image for another machine move on to the next instance. The loop
  // ends with an x64 image or when no load-file PPI is left.
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = NULL;
    if (EFI_ERROR(PeiServicesLocatePpi(&gEfiPeiLoadFilePpiGuid, Instance, NULL, (VOID **) &LoadFile))) {
      DEBUG ((DEBUG_ERROR, "DXE IPL: the DXE foundation cannot be loaded\n"));
      CpuDeadLoop();
      return EFI_LOAD_ERROR;
    }
    UINT32 AuthenticationState = 0;
    if (EFI_ERROR(LoadFile->LoadFile(LoadFile, FileHandle, &ImageAddress, &ImageSize, &EntryPoint, &AuthenticationState))) {
      continue;
    }
    UINT16 Machine = PeCoffLoaderGetMachineType((VOID *) (UINTN) ImageAddress);
    if (Machine == IMAGE_FILE_MACHINE_X64) {
      break;
    }
    DEBUG ((DEBUG_ERROR, "DXE IPL: the DXE foundation's image is for machine 0x%x, not x64\n", Machine));
  }
  // The HOB records the image by its file name GUID, with the size rounded up to whole pages:
  // 0x12345 becomes 0x13000.
  AddModuleHob(&((EFI_FFS_FILE_HEADER *) FileHandle)->Name, ImageAddress, ALIGN_VALUE(ImageSize, EFI_PAGE_SIZE),
               EntryPoint);
  ReportStatusCodeSimple(EFI_PROGRESS_CODE, DXE_IPL_HANDOFF_TO_NEXT);
  HandOffToDxeCore(EntryPoint, HobList);
  // Reached only if the hand-off comes back, which is reported as a failed load.
  return EFI_LOAD_ERROR;
}

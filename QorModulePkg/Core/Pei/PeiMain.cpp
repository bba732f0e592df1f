// The foundation's entry and its main routine with three passes: the first pass in temporary
// RAM, the rebase pass on the new stack after the move to permanent memory, and the shadowed pass
// (in the copy of the image in memory, or in the running one on an S3 resume). Each pass ends in
// the DXE IPL PPI, which never returns.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/FirmwareVolume.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/TemporaryRamDone.h>

#include "PeiMain.h"

namespace {

// Module state of a file that registered for shadow: its image is loaded into permanent memory.
constexpr UINT8 kPeimStateRegisteredForShadow = 2;

CONST EFI_PEI_PPI_DESCRIPTOR mMemoryDiscoveredPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                     &gEfiPeiMemoryDiscoveredPpiGuid, NULL};

[[noreturn]] VOID StopHere() {
  for (;;) {
    CpuDeadLoop();
  }
}

[[noreturn]] VOID PeiFoundationEntryReturned() {
  ASSERT (FALSE);
  StopHere();
}

VOID *AllocateArray(CONST EFI_PEI_SERVICES **PeiServices, UINTN Bytes, BOOLEAN Zeroed) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(PeiAllocatePool(PeiServices, Bytes, &Buffer))) {
    return NULL;
  }
  if (Zeroed) {
    ZeroMem(Buffer, Bytes);
  }
  return Buffer;
}

// The first pass's arrays, from the foundation's own pool (memory-pool HOBs in the temporary
// heap), so that they move with the heap. The six volume records share one block of module states
// and one of file handles, 32 entries each.
VOID AllocateFirstPassArrays(PEI_PRIVATE_DATA &PrivateData) {
  CONST EFI_PEI_SERVICES **PeiServices = &PrivateData.Services;
  PrivateData.PpiData.PpiListPtrs =
      (EFI_PEI_PPI_DESCRIPTOR **)AllocateArray(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR *) * PEI_MAX_PPI, TRUE);
  ASSERT (PrivateData.PpiData.PpiListPtrs != NULL);
  PrivateData.Fv = (PEI_FV_RECORD *)AllocateArray(PeiServices, sizeof(PEI_FV_RECORD) * PEI_MAX_FV, TRUE);
  ASSERT (PrivateData.Fv != NULL);
  UINT8 *PeimStates = (UINT8 *)AllocateArray(PeiServices, PEI_MAX_FV * PEI_MAX_PEIM_PER_FV, TRUE);
  EFI_PEI_FILE_HANDLE *FvFileHandles = (EFI_PEI_FILE_HANDLE *)AllocateArray(
      PeiServices, sizeof(EFI_PEI_FILE_HANDLE) * PEI_MAX_FV * PEI_MAX_PEIM_PER_FV, TRUE);
  if (PrivateData.Fv != NULL) {
    for (UINTN Index = 0; Index < PEI_MAX_FV; Index++) {
      PrivateData.Fv[Index].PeimState = PeimStates == NULL ? NULL : PeimStates + PEI_MAX_PEIM_PER_FV * Index;
      PrivateData.Fv[Index].FvFileHandles = FvFileHandles == NULL ? NULL : FvFileHandles + PEI_MAX_PEIM_PER_FV * Index;
    }
    ASSERT (PrivateData.Fv[0].PeimState != NULL);
    ASSERT (PrivateData.Fv[0].FvFileHandles != NULL);
  }
  PrivateData.UnknownFvInfo =
      (PEI_DEFERRED_FV_RECORD *)AllocateArray(PeiServices, sizeof(PEI_DEFERRED_FV_RECORD) * PEI_MAX_FV, TRUE);
  ASSERT (PrivateData.UnknownFvInfo != NULL);
  PrivateData.CurrentFvFileHandles =
      (EFI_PEI_FILE_HANDLE *)AllocateArray(PeiServices, sizeof(EFI_PEI_FILE_HANDLE) * PEI_MAX_PEIM_PER_FV, TRUE);
  ASSERT (PrivateData.CurrentFvFileHandles != NULL);
  PrivateData.FileGuid = (EFI_GUID *)AllocateArray(PeiServices, sizeof(EFI_GUID) * PEI_MAX_PEIM_PER_FV, FALSE);
  ASSERT (PrivateData.FileGuid != NULL);
  PrivateData.FileHandles =
      (EFI_PEI_FILE_HANDLE *)AllocateArray(PeiServices, sizeof(EFI_PEI_FILE_HANDLE) * (PEI_MAX_PEIM_PER_FV + 1), FALSE);
  ASSERT (PrivateData.FileHandles != NULL);
}

// A pointer into the temporary heap, moved as the heap moved.
template <typename T>
VOID MoveWithHeap(CONST PEI_PRIVATE_DATA &Private, T *&Pointer) {
  if (Pointer != NULL) {
    UINTN Address = (UINTN)Pointer;
    Pointer = (T *)(Private.HeapOffsetPositive ? Address + Private.HeapOffset : Address - Private.HeapOffset);
  }
}

BOOLEAN ShadowsOnThisBoot(EFI_BOOT_MODE BootMode) {
#if QOR_RELEASE_OLDER
  return BootMode != BOOT_ON_S3_RESUME;
#else
  return BootMode == BOOT_ON_S3_RESUME ? FixedPcdGetBool(PcdShadowPeimOnS3Boot) : FixedPcdGetBool(PcdShadowPeimOnBoot);
#endif
}

// The rebase pass: the record the move left (at its new address) gets its heap pointers and the
// hand-off HOB moved, then the shadowed pass is entered on this stack.
[[noreturn]] VOID RebasePass(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                             PEI_PRIVATE_DATA *OldCoreData) {
  PEI_PRIVATE_DATA &Private = *OldCoreData;
  Private.Services = &Private.ServicesTable;
  Private.CpuIoSlot = &Private.ServicesTable.CpuIo;
  MoveWithHeap(Private, Private.HobList);
  MoveWithHeap(Private, Private.UnknownFvInfo);
  MoveWithHeap(Private, Private.CurrentFvFileHandles);
  MoveWithHeap(Private, Private.PpiData.PpiListPtrs);
  MoveWithHeap(Private, Private.Fv);
  for (UINTN Index = 0; Index < PEI_MAX_FV; Index++) {
    MoveWithHeap(Private, Private.Fv[Index].PeimState);
    MoveWithHeap(Private, Private.Fv[Index].FvFileHandles);
  }
  MoveWithHeap(Private, Private.FileGuid);
  MoveWithHeap(Private, Private.FileHandles);

  SetPeiServicesPointer(&Private.Services);
  ProcessLibraryConstructorList(NULL, &Private.Services);

  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = Private.HobList;
  HandOff->EfiEndOfHobList = Private.HeapOffsetPositive ? HandOff->EfiEndOfHobList + Private.HeapOffset
                                                        : HandOff->EfiEndOfHobList - Private.HeapOffset;
  HandOff->EfiMemoryTop = Private.PhysicalMemoryBegin + Private.PhysicalMemoryLength;
  HandOff->EfiMemoryBottom = Private.PhysicalMemoryBegin;
  HandOff->EfiFreeMemoryTop = Private.FreePhysicalMemoryTop;
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);

#if !QOR_RELEASE_OLDER
  RebaseAllocationHobs(&Private);
#endif
  RebasePpiPointers(SecCoreData, &Private);
  Private.PeiMemoryInstalled = TRUE;
  Private.DispatcherReentered = TRUE;

  Private.ShadowedEntry = PeiFoundationMain;
  if (ShadowsOnThisBoot(HandOff->BootMode)) {
    Private.ShadowedEntry = ShadowFoundation(&Private);
  }
  Private.ShadowedEntry(SecCoreData, PpiList, OldCoreData);
  ASSERT (FALSE);
  StopHere();
}

// What the first and the shadowed pass share: the services pointer, the parts of the foundation,
// SEC's list (first pass) or the end of temporary RAM (shadowed pass), dispatch, and the DXE IPL.
[[noreturn]] VOID CommonSetUp(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                              PEI_PRIVATE_DATA *OldCoreData, PEI_PRIVATE_DATA &PrivateData) {
  PrivateData.Services = &PrivateData.ServicesTable;
  PrivateData.CpuIoSlot = &PrivateData.ServicesTable.CpuIo;
  CONST EFI_PEI_SERVICES **PeiServices = &PrivateData.Services;
  SetPeiServicesPointer(PeiServices);
  ProcessLibraryConstructorList(NULL, PeiServices);

  SetUpMemoryServices(&PrivateData, SecCoreData, OldCoreData);
  if (OldCoreData == NULL) {
    AllocateFirstPassArrays(PrivateData);
  }
  SetUpPpiDatabase(&PrivateData, OldCoreData);
  SetUpSecurity(PeiServices, OldCoreData);
  SetUpDispatcher(&PrivateData, OldCoreData, SecCoreData);
  SetUpImageServices(&PrivateData, OldCoreData);

  if (OldCoreData == NULL) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, PEI_CORE_PROGRESS_ENTRY);
    if (PpiList != NULL) {
      InstallSecPpiList(PeiServices, PpiList);
    }
  } else {
    EFI_PEI_TEMPORARY_RAM_DONE_PPI *TemporaryRamDone = NULL;
    if (!EFI_ERROR(PeiLocatePpi(PeiServices, &gEfiTemporaryRamDonePpiGuid, 0, NULL, (VOID **)&TemporaryRamDone))) {
      TemporaryRamDone->TemporaryRamDone();
    }
    EFI_STATUS Status = PeiInstallPpi(PeiServices, &mMemoryDiscoveredPpi);
    ASSERT_EFI_ERROR (Status);
    RunDispatchNotifications(&PrivateData);
  }

  DispatchModules(SecCoreData, &PrivateData);

  if (PrivateData.HobList->BootMode != BOOT_ON_S3_RESUME) {
    ASSERT (PrivateData.PeiMemoryInstalled == TRUE);
  }
  EFI_DXE_IPL_PPI *DxeIpl = NULL;
  EFI_STATUS Status = PeiLocatePpi(PeiServices, &gEfiDxeIplPpiGuid, 0, NULL, (VOID **)&DxeIpl);
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR (Status);
    ReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, PEI_CORE_ERROR_DXE_IPL_NOT_FOUND);
    StopHere();
  }
  DEBUG ((DEBUG_INFO, "DXE IPL Entry\n"));
  EFI_PEI_HOB_POINTERS HobList;
  HobList.Raw = (UINT8 *)PrivateData.HobList;
  Status = DxeIpl->Entry(DxeIpl, (EFI_PEI_SERVICES **)PeiServices, HobList);
  ASSERT_EFI_ERROR (Status);
  StopHere();
}

}  // namespace

VOID EFIAPI PeiFoundationImageEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PeiFoundationMain(SecCoreData, PpiList, NULL);
  PeiFoundationEntryReturned();
}

VOID EFIAPI PeiFoundationMain(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                              PEI_PRIVATE_DATA *OldCoreData) {
  // The first and the shadowed pass keep their record and hand-off record in this frame.
  PEI_PRIVATE_DATA PrivateData;
  EFI_SEC_PEI_HAND_OFF NewSecCoreData;
  if (OldCoreData == NULL) {
    ZeroMem(&PrivateData, sizeof(PrivateData));
    PrivateData.Signature = PEI_CORE_SIGNATURE;
    CopyServicesTemplate(&PrivateData);
  } else if (OldCoreData->ShadowedEntry == NULL) {
    RebasePass(SecCoreData, PpiList, OldCoreData);
  } else {
    CopyMem(&NewSecCoreData, SecCoreData, sizeof(NewSecCoreData));
    SecCoreData = &NewSecCoreData;
    CopyMem(&PrivateData, OldCoreData, sizeof(PrivateData));
    // Every service now points into the image that runs; a module's own CPU I/O and PCI
    // configuration accessors stay.
    CopyServicesTemplate(&PrivateData);
    PrivateData.ServicesTable.CpuIo = OldCoreData->ServicesTable.CpuIo;
    PrivateData.ServicesTable.PciCfg = OldCoreData->ServicesTable.PciCfg;
  }
  CommonSetUp(SecCoreData, PpiList, OldCoreData, PrivateData);
}

PEI_MAIN_ENTRY ShadowFoundation(PEI_PRIVATE_DATA *Private) {
  CONST auto *FvPpi = (CONST EFI_PEI_FIRMWARE_VOLUME_PPI *)Private->Fv[0].FvPpi;
  EFI_PEI_FILE_HANDLE FileHandle = NULL;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (FvPpi != NULL) {
    Status = FvPpi->FindFileByType(FvPpi, EFI_FV_FILETYPE_PEI_CORE, Private->Fv[0].FvHandle, &FileHandle);
  }
  ASSERT_EFI_ERROR (Status);
  EFI_PHYSICAL_ADDRESS EntryPoint = 0;
  UINT32 AuthenticationState = 0;
  if (!EFI_ERROR(Status)) {
    Status = LoadModuleImage(&Private->Services, FileHandle, kPeimStateRegisteredForShadow, &EntryPoint,
                             &AuthenticationState);
    ASSERT_EFI_ERROR (Status);
  }
  if (EFI_ERROR(Status)) {
    // No copy to go to: the running image goes on.
    return PeiFoundationMain;
  }
  return (PEI_MAIN_ENTRY)(UINTN)(EntryPoint + ((UINTN)PeiFoundationMain - PeiFoundationEntryPointAddress()));
}

// The DXE IPL stand-in of the current release (kind peim): what a loader outside the system
// would install for the foundation's last call. On S3 resume it hands over to the resume PPI;
// otherwise it loads the first DXE-foundation file (type 5) through the load-file PPI, gives it
// a 128 KiB stack and identity page tables, announces the end of the early phase and jumps to it
// with the HOB list.
#include <PiPei.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/LoadFile.h>
#include <Ppi/S3Resume2.h>

#include "DxeIplStandIn.h"

namespace {

EFI_STATUS EFIAPI DxeIplStandInEntry(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                     EFI_PEI_HOB_POINTERS HobList);

CONST EFI_DXE_IPL_PPI mDxeIplPpi = {DxeIplStandInEntry};
CONST EFI_PEI_PPI_DESCRIPTOR mDxeIplDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                  &gEfiDxeIplPpiGuid, (VOID *) &mDxeIplPpi};
CONST EFI_PEI_PPI_DESCRIPTOR mEndOfPeiDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiEndOfPeiSignalPpiGuid, NULL};

// The boot cannot go on: the processor stops here (CpuDeadLoop does not come back on a machine).
EFI_STATUS Stop(CONST CHAR8 *Why, EFI_STATUS Status) {
  DEBUG((DEBUG_ERROR, "DXE IPL stand-in: %a\n", Why));
  CpuDeadLoop();
  return Status;
}

// The first file of type 5 in any volume.
EFI_PEI_FILE_HANDLE FindDxeCoreFile(VOID) {
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_FV_HANDLE Volume = NULL;
    if (EFI_ERROR(PeiServicesFfsFindNextVolume(Instance, &Volume))) {
      return NULL;
    }
    EFI_PEI_FILE_HANDLE File = NULL;
    if (!EFI_ERROR(PeiServicesFfsFindNextFile(EFI_FV_FILETYPE_DXE_CORE, Volume, &File))) {
      return File;
    }
  }
}

// The old stack's range stays described as boot-services data; the stack HOB names the new one.
VOID ReplaceStackHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  EFI_PEI_HOB_POINTERS Hob;
  for (Hob.Raw = (UINT8 *) GetHobList();
       (Hob.Raw = (UINT8 *) FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw)) != NULL;
       Hob.Raw = GET_NEXT_HOB(Hob.Raw)) {
    if (CompareGuid(&gEfiHobMemoryAllocStackGuid, &Hob.MemoryAllocationStack->AllocDescriptor.Name)) {
      AddMemoryAllocationHob(Hob.MemoryAllocationStack->AllocDescriptor.MemoryBaseAddress,
                             Hob.MemoryAllocationStack->AllocDescriptor.MemoryLength, EfiBootServicesData);
      Hob.MemoryAllocationStack->AllocDescriptor.MemoryBaseAddress = Base;
      Hob.MemoryAllocationStack->AllocDescriptor.MemoryLength = Length;
      return;
    }
  }
}

EFI_STATUS EFIAPI DxeIplStandInEntry(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                     EFI_PEI_HOB_POINTERS HobList) {
  if (GetBootMode() == BOOT_ON_S3_RESUME) {
    EFI_PEI_S3_RESUME2_PPI *Resume = NULL;
    if (EFI_ERROR(PeiServicesLocatePpi(&gEfiPeiS3Resume2PpiGuid, 0, NULL, (VOID **) &Resume))) {
      return Stop("no S3 resume PPI", EFI_NOT_FOUND);
    }
    EFI_STATUS Status = Resume->S3RestoreConfig2(Resume);
    // A resume that comes back has failed: the normal boot goes on.
    DEBUG((DEBUG_ERROR, "DXE IPL stand-in: S3 resume returned %r\n", Status));
  }

  EFI_PEI_FILE_HANDLE File = FindDxeCoreFile();
  if (File == NULL) {
    return Stop("no DXE foundation file", EFI_NOT_FOUND);
  }
  EFI_PHYSICAL_ADDRESS ImageAddress = 0, EntryPoint = 0;
  UINT64 ImageSize = 0;
  BOOLEAN Loaded = FALSE;
  for (UINTN Instance = 0; !Loaded; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = NULL;
    if (EFI_ERROR(PeiServicesLocatePpi(&gEfiPeiLoadFilePpiGuid, Instance, NULL, (VOID **) &LoadFile))) {
      return Stop("the DXE foundation cannot be loaded", EFI_LOAD_ERROR);
    }
    UINT32 AuthenticationState = 0;
    Loaded = !EFI_ERROR(LoadFile->LoadFile(LoadFile, File, &ImageAddress, &ImageSize, &EntryPoint, &AuthenticationState));
  }
  // A file handle is the file's header.
  AddModuleHob(&((EFI_FFS_FILE_HEADER *) File)->Name, ImageAddress, ALIGN_VALUE(ImageSize, EFI_PAGE_SIZE), EntryPoint);
  DEBUG((DEBUG_INFO, "DXE IPL stand-in: DXE foundation at 0x%lx, entry 0x%lx\n", ImageAddress, EntryPoint));

  EFI_PHYSICAL_ADDRESS StackBase = 0;
  if (EFI_ERROR(PeiServicesAllocatePages(EfiBootServicesData, EFI_SIZE_TO_PAGES(DXE_IPL_STAND_IN_STACK_SIZE), &StackBase))) {
    return Stop("no pages for the DXE stack", EFI_OUT_OF_RESOURCES);
  }
  UINTN PageTables = BuildIdentityPageTables(StackBase, DXE_IPL_STAND_IN_STACK_SIZE);
  if (PageTables == 0) {
    return Stop("no pages for the page tables", EFI_OUT_OF_RESOURCES);
  }
  ReplaceStackHob(StackBase, DXE_IPL_STAND_IN_STACK_SIZE);
  // The end of the early phase: its notifications run now, on the old page tables.
  PeiServicesInstallPpi(&mEndOfPeiDescriptor);
  WriteCr3(PageTables);
  SwitchStack((SWITCH_STACK_ENTRY_POINT) (UINTN) EntryPoint, HobList.Raw, NULL,
              (VOID *) (UINTN) (StackBase + DXE_IPL_STAND_IN_STACK_SIZE - 0x10));
  return Stop("the DXE foundation returned", EFI_LOAD_ERROR);
}

}  // namespace

EFI_STATUS EFIAPI DxeIplStandInModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  return PeiServicesInstallPpi(&mDxeIplDescriptor);
}

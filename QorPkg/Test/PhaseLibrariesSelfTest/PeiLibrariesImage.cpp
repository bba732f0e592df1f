// An early-phase module that links the early-phase libraries, so that they are built and checked
// inside a real image that runs in place. Its entry reports progress, reads a configuration value
// and records a GUID HOB; its table of library entry points keeps every library in the image.
#include <PiPei.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>

namespace {
EFI_GUID mPeiLibrariesHobGuid = {0x2f0a51c4, 0x7b3e, 0x4d21, {0x8a, 0x15, 0x6c, 0x90, 0x3e, 0x47, 0xb2, 0x0d}};
}  // namespace

// Relocated pointers, as real modules' PPI tables are.
struct PEI_LIBRARIES_ENTRIES {
  VOID(EFIAPI *Migrate)(VOID);
  RETURN_STATUS(EFIAPI *Publish)(EFI_PHYSICAL_ADDRESS, UINT64);
  VOID(EFIAPI *InstallFvInfo2)(CONST EFI_GUID *, CONST VOID *, UINT32, CONST EFI_GUID *, CONST EFI_GUID *, UINT32);
  VOID *(EFIAPI *AlignedPages)(UINTN, UINTN);
  VOID *(EFIAPI *Fv2Hob)(EFI_PHYSICAL_ADDRESS, UINT64, CONST EFI_GUID *, CONST EFI_GUID *);
  RETURN_STATUS(EFIAPI *SetBool)(UINTN, BOOLEAN);
};
PEI_LIBRARIES_ENTRIES mPeiLibrariesEntries = {MigratePeiServicesPointer, PublishPeiMemoryRange,
                                              PeiServicesInstallFvInfo2Ppi, AllocateAlignedPageRange,
                                              AddFv2Hob, LibPcdSetBool};

EFI_STATUS EFIAPI PeiLibrariesImageEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  if (IsProgressCodeEnabled()) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, 0x03020000);
  }
  UINT32 Value = LibPcdGet32(1);
  return AddGuidDataHob(&mPeiLibrariesHobGuid, &Value, sizeof(Value)) != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The hand-off to the DXE foundation: SEC's vector table in a HOB, the new stack and page
// tables, the end of the early phase, and the jump.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/VectorHandoffInfo.h>

#include "DxeIpl.h"

namespace {

const EFI_PEI_PPI_DESCRIPTOR mEndOfPeiSignalPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   &gEfiEndOfPeiSignalPpiGuid, NULL};

// SEC's vector hand-off table, up to and including its last entry (256 entries at most).
VOID BuildVectorHandoffHob(VOID) {
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI *Vectors = NULL;
  if (EFI_ERROR(PeiServicesLocatePpi(&gEfiVectorHandoffInfoPpiGuid, 0, NULL, (VOID **) &Vectors)) ||
      Vectors->Info == NULL) {
    return;
  }
  UINTN Count = 0;
  while (Count < DXE_IPL_MAX_VECTOR_HANDOFF_ENTRIES) {
    if (Vectors->Info[Count++].Attribute == EFI_VECTOR_HANDOFF_LAST_ENTRY) {
      break;
    }
  }
  AddGuidDataHob(&gEfiVectorHandoffInfoPpiGuid, Vectors->Info, Count * sizeof(EFI_VECTOR_HANDOFF_INFO));
}

}  // namespace

VOID ReplaceStackHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  EFI_PEI_HOB_POINTERS Hob;
  for (Hob.Raw = (UINT8 *) GetHobList(); (Hob.Raw = (UINT8 *) FindNextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw)) != NULL;
       Hob.Raw = GET_NEXT_HOB(Hob.Raw)) {
    if (CompareGuid(&gEfiHobMemoryAllocStackGuid, &Hob.MemoryAllocationStack->AllocDescriptor.Name)) {
      // The old stack stays described, as boot-services data.
      AddMemoryAllocationHob(Hob.MemoryAllocationStack->AllocDescriptor.MemoryBaseAddress,
                             Hob.MemoryAllocationStack->AllocDescriptor.MemoryLength, EfiBootServicesData);
      Hob.MemoryAllocationStack->AllocDescriptor.MemoryBaseAddress = Base;
      Hob.MemoryAllocationStack->AllocDescriptor.MemoryLength = Length;
      return;
    }
  }
}

VOID HandOffToDxeCore(EFI_PHYSICAL_ADDRESS EntryPoint, EFI_PEI_HOB_POINTERS HobList) {
  BuildVectorHandoffHob();

  EFI_PHYSICAL_ADDRESS BaseOfStack = 0;
  if (EFI_ERROR(PeiServicesAllocatePages(EfiBootServicesData, EFI_SIZE_TO_PAGES(DXE_IPL_STACK_SIZE), &BaseOfStack))) {
    DEBUG ((DEBUG_ERROR, "DXE IPL: no pages for the DXE foundation's stack\n"));
    DxeIplStop(DXE_IPL_ERROR_CODE, DXE_IPL_OUT_OF_RESOURCES);
    return;
  }
  VOID *TopOfStack = (VOID *) (UINTN) (BaseOfStack + DXE_IPL_STACK_SIZE - 0x10);

  UINTN PageTables = 0;
  if (FixedPcdGetBool(PcdDxeIplBuildPageTables)) {
    PageTables = CreateIdentityPageTables(BaseOfStack, DXE_IPL_STACK_SIZE);
    if (PageTables == 0) {
      return;
    }
  }
  // The end of the early phase: its notifications run now, on the old page tables.
  EFI_STATUS Status = PeiServicesInstallPpi(&mEndOfPeiSignalPpi);
  ASSERT_EFI_ERROR (Status);
  if (FixedPcdGetBool(PcdDxeIplBuildPageTables)) {
    WriteCr3(PageTables);
  }
  ReplaceStackHob(BaseOfStack, DXE_IPL_STACK_SIZE);
  SwitchStack((SWITCH_STACK_ENTRY_POINT) (UINTN) EntryPoint, HobList.Raw, NULL, TopOfStack);
  // The DXE foundation never returns.
  CpuDeadLoop();
}

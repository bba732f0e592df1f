// A small foundation stand-in (kind pei_core) for the early-phase host's tests: it uses the
// services slot below the IDT (through sidt in an image), moves the IDT with lidt, writes CR3,
// builds a hand-off HOB in the temporary heap (boot mode S3 resume when CMOS 0x0F holds 0xFE)
// and calls the DXE IPL PPI from SEC's list. The
// same source is the host-compiled entry of the native test. A failed check writes its text to
// the debug port and stops in a breakpoint.
#include <PiPei.h>

#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ProcessorLayerLib.h>
#include <Ppi/DxeIpl.h>

namespace {

struct PEI_CORE_IMAGE_PRIVATE {
  CONST EFI_PEI_SERVICES *Services;  // the slot's pointer points here
  EFI_PEI_SERVICES Table;
  CONST EFI_PEI_PPI_DESCRIPTOR *SecList;
};

VOID Fail(CONST CHAR8 *What) {
  for (CONST CHAR8 *At = "PeiCoreImage failed: "; *At != 0; At++) {
    IoWrite8(0x402, (UINT8)*At);
  }
  for (; *What != 0; What++) {
    IoWrite8(0x402, (UINT8)*What);
  }
  IoWrite8(0x402, '\n');
  ProcessorBreakpoint();
}

BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT64 *X = (CONST UINT64 *)A, *Y = (CONST UINT64 *)B;
  return X[0] == Y[0] && X[1] == Y[1];
}

// LocatePpi over SEC's list only: enough for the DXE IPL stand-in's S3 path.
EFI_STATUS EFIAPI LocateInSecList(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN Instance,
                                  EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  CONST auto *Private = (CONST PEI_CORE_IMAGE_PRIVATE *)PeiServices;
  for (CONST EFI_PEI_PPI_DESCRIPTOR *At = Private->SecList; At != NULL; At++) {
    if (SameGuid(At->Guid, Guid) && Instance-- == 0) {
      if (Descriptor != NULL) {
        *Descriptor = (EFI_PEI_PPI_DESCRIPTOR *)At;
      }
      if (Ppi != NULL) {
        *Ppi = At->Ppi;
      }
      return EFI_SUCCESS;
    }
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

VOID EFIAPI PeiCoreImageMain(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  UINT8 *Heap = (UINT8 *)SecCoreData->PeiTemporaryRamBase;
  auto *Private = (PEI_CORE_IMAGE_PRIVATE *)Heap;
  for (UINTN Index = 0; Index < sizeof(*Private); Index++) {
    Heap[Index] = 0;
  }
  Private->Services = &Private->Table;
  Private->Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Private->Table.Hdr.Revision = PEI_SERVICES_REVISION;
  Private->Table.LocatePpi = LocateInSecList;
  Private->SecList = PpiList;

  // The services slot: written and read back through the IDT register.
  SetPeiServicesPointer(&Private->Services);
  if (GetPeiServicesPointer() != &Private->Services) {
    Fail("the services slot did not keep its pointer");
  }
  // The IDT and its slot move into the heap; lidt points the register at the copy.
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  UINT64 *Copy = (UINT64 *)(Heap + 0x400);
  volatile CONST UINT64 *From = (volatile CONST UINT64 *)(Idtr.Base - 8);
  for (UINTN Index = 0; Index < (8 + (UINTN)Idtr.Limit + 1) / 8; Index++) {
    Copy[Index] = From[Index];
  }
  IA32_DESCRIPTOR Moved;
  Moved.Base = (UINTN)(Copy + 1);
  Moved.Limit = Idtr.Limit;
  WriteIdtr(&Moved);
  if (GetPeiServicesPointer() != &Private->Services) {
    Fail("the services slot did not move with the IDT");
  }
  // CR3: SEC's page tables.
  WriteCr3(0x800000);
  if (ReadCr3() != 0x800000) {
    Fail("CR3 did not keep its value");
  }
  // The hand-off HOB and the end HOB, after the IDT copy.
  UINT8 *HobStart = Heap + 0x800;
  UINT64 HeapEnd = (UINT64)(UINTN)Heap + SecCoreData->PeiTemporaryRamSize;
  auto *HandOff = (EFI_HOB_HANDOFF_INFO_TABLE *)HobStart;
  HandOff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  HandOff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  HandOff->Header.Reserved = 0;
  HandOff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  // CMOS 0x0F holds 0xFE on an S3 resume, as the platform module reads it.
  IoWrite8(0x70, 0x0F);
  HandOff->BootMode = IoRead8(0x71) == 0xFE ? BOOT_ON_S3_RESUME : BOOT_WITH_FULL_CONFIGURATION;
  HandOff->EfiMemoryTop = HeapEnd;
  HandOff->EfiMemoryBottom = (UINT64)(UINTN)HobStart;
  HandOff->EfiFreeMemoryTop = HeapEnd;
  HandOff->EfiEndOfHobList = (UINT64)(UINTN)HobStart + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + 8;
  auto *End = (EFI_HOB_GENERIC_HEADER *)(UINTN)HandOff->EfiEndOfHobList;
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;

  EFI_DXE_IPL_PPI *Ipl = NULL;
  if (EFI_ERROR(LocateInSecList(&Private->Services, &gEfiDxeIplPpiGuid, 0, NULL, (VOID **)&Ipl))) {
    Fail("SEC's list has no DXE IPL PPI");
  }
  EFI_PEI_HOB_POINTERS HobList;
  HobList.Raw = HobStart;
  Ipl->Entry(Ipl, (EFI_PEI_SERVICES **)&Private->Services, HobList);
  Fail("the DXE IPL returned");
}
